/*
 * Gathers the machine's CPU, memory, network, disk, process and sensor figures behind one movable
 * handle. Each factory builds a handle for a root directory and, apart from the CPU ones, takes a
 * first reading or builds its list; the refresh methods then read again, and the accessors hand
 * out what the tables hold. A handle's readings go through one root descriptor, one file reader
 * and one directory reader in its State. Readings of /proc/stat come from a source shared between
 * handles or from the handle's own. ProcessListing does the first process listings on a thread,
 * for a later handle to take over.
 */
#include "system_stats/system_stats.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <limits>
#include <utility>

#include "system_stats/cpu_times.h"
#include "system_stats/directory.h"
#include "system_stats/disks.h"
#include "system_stats/kernel_file.h"
#include "system_stats/meminfo.h"
#include "system_stats/network.h"
#include "system_stats/parse.h"
#include "system_stats/processes.h"
#include "system_stats/sensors.h"

namespace velmo::system_stats {

using namespace detail;

namespace {
// As a part's `count`, a number no table reaches, so that a single call carries the refresh to its
// end.
constexpr std::size_t all = std::numeric_limits<std::size_t>::max();
}  // namespace

// Held through a pointer, so moving a handle leaves the tables and descriptors where they are.
struct SystemStats::State {
  RootDirectory root;
  KernelFile file;
  DirectoryReader directories;
  // Readings shared with other handles, or else the handle's own, made at the first use: most
  // kinds never read /proc/stat.
  std::shared_ptr<ProcStatSource> shared_proc_stat;
  std::optional<ProcStatSource> own_proc_stat;
  std::uint64_t proc_stat_taken = 0;  // the number of the reading this handle last measured with

  // The own source is built from the root's path, so `root` must be set before the first call.
  ProcStatSource& proc_stat_source() {
    if (shared_proc_stat)
      return *shared_proc_stat;
    if (!own_proc_stat)
      own_proc_stat.emplace(root.path().c_str());
    return *own_proc_stat;
  }
  CpuTable cpu;
  KeptFile meminfo{"proc/meminfo"};
  Meminfo memory;
  NetworkTable networks;
  DiskTable disks;
  ProcessTable processes;
  SensorTable sensors;
};

// On failure `out` is left as it was. `f_bavail` counts the blocks open to unprivileged users,
// which can be fewer than all the free ones.
bool statvfs_query(const char* mount_point, Space& out) {
  struct statvfs status;
  if (::statvfs(mount_point, &status) != 0)
    return false;
  out = Space{status.f_bsize, status.f_blocks, status.f_bavail};
  return true;
}

ProcStatShare::ProcStatShare(const char* root) : source_(std::make_shared<ProcStatSource>(root)) {}

const std::string& ProcStatShare::root() const {
  return source_->root();
}

SystemStats::SystemStats(const char* root) : SystemStats(root, nullptr) {}

// A null `proc_stat` means that the handle makes its own source when it first needs one.
SystemStats::SystemStats(const char* root, std::shared_ptr<ProcStatSource> proc_stat)
    : state_(std::make_unique<State>()) {
  state_->root = RootDirectory(root);
  state_->shared_proc_stat = std::move(proc_stat);
}

// Defaulted here, where State is complete and its deletion can be compiled. A handle moved from
// has no State left: it may only be destroyed or assigned to.
SystemStats::SystemStats(SystemStats&&) noexcept = default;
SystemStats& SystemStats::operator=(SystemStats&&) noexcept = default;
SystemStats::~SystemStats() = default;

// Reads nothing yet: the first refresh_cpu() does.
SystemStats SystemStats::for_cpu(const char* root) {
  return SystemStats(root);
}

SystemStats SystemStats::for_cpu(const ProcStatShare& proc_stat) {
  return SystemStats(proc_stat.root().c_str(), proc_stat.source_);
}

SystemStats SystemStats::for_memory(const char* root) {
  SystemStats stats(root);
  stats.refresh_memory();
  return stats;
}

SystemStats SystemStats::for_networks(std::span<const std::string_view> watched, const char* root,
                                      MonotonicClock clock) {
  SystemStats stats(root);
  State& s = *stats.state_;
  s.networks.list(s.root.get(), s.file, s.directories, watched, std::move(clock));
  return stats;
}

SystemStats SystemStats::for_networks(const char* root) {
  return for_networks({}, root);
}

SystemStats SystemStats::for_disks(std::span<const std::string_view> mount_points,
                                   const char* root) {
  SystemStats stats(root);
  State& s = *stats.state_;
  // Without a readable mount table the disks are listed from empty text.
  std::optional<std::span<char>> mounts = s.file.read_to_end(s.root.get(), "proc/mounts");
  s.disks.list(mounts ? as_text(*mounts) : std::string_view(), mount_points);
  return stats;
}

SystemStats SystemStats::for_processes(const char* root, MonotonicClock clock) {
  SystemStats stats(root);
  // The clock has to be in place before the first listing, which already measures time by it.
  stats.state_->processes.use_clock(std::move(clock));
  stats.refresh_process_table(true, all);
  return stats;
}

SystemStats SystemStats::for_processes(const ProcStatShare& proc_stat) {
  SystemStats stats(proc_stat.root().c_str(), proc_stat.source_);
  stats.refresh_process_table(true, all);
  return stats;
}

// Waits for the listing's thread if that still runs. With another root, or when the listing was
// taken before, the processes are listed here instead.
SystemStats SystemStats::for_processes(const ProcStatShare& proc_stat, ProcessListing& listing) {
  std::unique_ptr<SystemStats> found =
      listing.root() == proc_stat.root() ? listing.take() : nullptr;
  if (!found)
    return for_processes(proc_stat);
  // From here on the readings of /proc/stat are the share's.
  State& s = *found->state_;
  s.shared_proc_stat = proc_stat.source_;
  s.own_proc_stat.reset();
  // The old number counted readings of the handle's own source and says nothing about the share's.
  s.proc_stat_taken = 0;
  // `*found` is no local variable, so without the move this would ask for a copy.
  return std::move(*found);
}

// The thread works on `this`, so the object must stay at its address until the thread is joined.
ProcessListing::ProcessListing(const char* root) : root_(root) {
  // The second listing opens what the clocks need; the first panel update then only reads them.
  thread_ = std::thread([this] {
    auto stats = std::make_unique<SystemStats>(SystemStats::for_processes(root_.c_str()));
    stats->refresh_processes();
    stats_ = std::move(stats);
  });
}

ProcessListing::~ProcessListing() {
  // Destroying a thread that is still joinable would end the program.
  if (thread_.joinable())
    thread_.join();
}

// `stats_` may be read only after the join, as the thread writes it last. A second call gives
// null.
std::unique_ptr<SystemStats> ProcessListing::take() {
  if (thread_.joinable())
    thread_.join();
  return std::move(stats_);
}

SystemStats SystemStats::for_sensors(const char* root) {
  SystemStats stats(root);
  State& s = *stats.state_;
  s.sensors.list(s.root.get(), s.file, s.directories);
  return stats;
}

void SystemStats::refresh_cpu() {
  State& s = *state_;
  s.cpu.update(s.proc_stat_source().take(s.root.get(), s.file, s.proc_stat_taken));
}

std::span<const Cpu> SystemStats::cpus() const {
  return state_->cpu.cpus();
}

void SystemStats::refresh_memory() {
  State& s = *state_;
  // When the file can't be read, the figures of the last reading stay.
  if (std::optional<std::span<char>> bytes = s.meminfo.read(s.root.get(), s.file))
    s.memory.update(as_text(*bytes));
}

std::uint64_t SystemStats::used_memory() const {
  return state_->memory.used();
}

std::uint64_t SystemStats::total_memory() const {
  return state_->memory.total();
}

std::uint64_t SystemStats::free_memory() const {
  return state_->memory.free();
}

void SystemStats::refresh_networks() {
  State& s = *state_;
  s.networks.refresh(s.root.get(), s.file, s.directories);
}

std::span<const NetworkInterface> SystemStats::networks() const {
  return state_->networks.interfaces();
}

std::span<const Disk> SystemStats::disks() const {
  return state_->disks.disks();
}

// If a refresh begun by refresh_some_processes() is still under way, this completes that one
// rather than starting another.
void SystemStats::refresh_processes() {
  refresh_process_table(false, all);
}

bool SystemStats::refresh_some_processes(std::size_t count) {
  return refresh_process_table(false, count);
}

bool SystemStats::refresh_process_table(bool first, std::size_t count) {
  State& s = *state_;
  int root_fd = s.root.get();
  // The clocks know pids only of this program's own view, which the real /proc shows.
  bool system_root = s.root.path() == "/";
  return s.processes.refresh_part(root_fd, system_root, s.file, s.directories, s.proc_stat_source(),
                                  s.proc_stat_taken, first, count);
}

void SystemStats::refresh_names(std::span<const std::int32_t> pids) {
  State& s = *state_;
  s.processes.refresh_names(s.root.get(), s.file, pids);
}

std::span<const Process> SystemStats::processes() const {
  return state_->processes.processes();
}

void SystemStats::refresh_sensors() {
  State& s = *state_;
  s.sensors.refresh(s.root.get(), s.file, s.directories);
}

std::span<const Sensor> SystemStats::sensors() const {
  return state_->sensors.sensors();
}

// Although const, this reads through the State's shared file reader, so it must not run alongside
// another call on the same handle.
std::uint64_t SystemStats::uptime() const {
  State& s = *state_;
  std::optional<std::span<char>> bytes = s.file.read(s.root.get(), "proc/uptime");
  if (!bytes)
    return 0;
  // "12345.67 54321.00\n": seconds since boot, then idle seconds.
  std::string_view text = as_text(*bytes);
  std::optional<std::uint64_t> seconds = take_u64(text);
  // Only whole seconds count: "12345.67" leaves ".67" after the number and gives 12345, while
  // "123x" is refused and gives 0.
  if (!seconds ||
      !(text.empty() || text.front() == '.' || is_blank(text.front()) || text.front() == '\n'))
    return 0;
  return *seconds;
}

// Asks the running kernel itself, so no handle's root has a say in it.
std::optional<std::string> SystemStats::kernel_version() {
  struct utsname names;
  if (::uname(&names) != 0)
    return std::nullopt;
  return std::string(names.release);
}

}  // namespace velmo::system_stats
