// Steady-state refresh of each kind over a synthetic kernel tree, each beside a floor that only
// opens, reads and closes the same files: the floor runs as its own benchmark and again inside
// the refresh's, for the ratio_to_floor counter. Heap allocations per refresh are counted.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "system_stats/system_stats.h"

namespace {

using velmo::system_stats::SystemStats;
namespace fs = std::filesystem;

constexpr int processor_count = 16;
constexpr int interface_count = 4;
constexpr int channel_count = 8;

void write(const fs::path& file, const std::string& contents) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << contents;
}

// A kernel tree under the temporary directory, removed at exit.
class Tree {
 public:
  explicit Tree(int processes) {
    std::string pattern = (fs::temp_directory_path() / "velmo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      std::abort();
    root_ = pattern;
    std::string stat = "cpu  10132153 290696 3084719 46828483 16683 0 25195 0 175628 0\n";
    for (int i = 0; i < processor_count; ++i)
      stat += "cpu" + std::to_string(i) + " 633259 18168 192794 2926780 1042 0 1574 0 10976 0\n";
    stat += "intr 199292";
    for (int i = 0; i < 1500; ++i)
      stat += " 0";
    stat += "\nctxt 1990473\n";
    write(root_ / "proc/stat", stat);
    std::string meminfo;
    for (const char* name :
         {"MemTotal",     "MemFree",        "MemAvailable", "Buffers",      "Cached",
          "SwapCached",   "Active",         "Inactive",     "Active(anon)", "Inactive(anon)",
          "Active(file)", "Inactive(file)", "Unevictable",  "Mlocked",      "SwapTotal",
          "SwapFree",     "Dirty",          "Writeback",    "AnonPages",    "Mapped",
          "Shmem",        "KReclaimable",   "Slab",         "SReclaimable", "SUnreclaim",
          "KernelStack",  "PageTables",     "CommitLimit",  "Committed_AS", "VmallocTotal"})
      meminfo += std::string(name) + ":" + std::string(16 - std::string(name).size(), ' ') +
                 "16316360 kB\n";
    write(root_ / "proc/meminfo", meminfo);
    write(root_ / "proc/uptime", "12345.67 54321.00\n");
    write(root_ / "proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
    for (int i = 0; i < interface_count; ++i) {
      fs::path statistics = root_ / "sys/class/net" / ("eth" + std::to_string(i)) / "statistics";
      write(statistics / "rx_bytes", "123456789012\n");
      write(statistics / "tx_bytes", "98765432101\n");
    }
    for (int i = 1; i <= channel_count; ++i) {
      fs::path hwmon = root_ / "sys/class/hwmon/hwmon0";
      write(hwmon / ("temp" + std::to_string(i) + "_label"), "Core " + std::to_string(i) + "\n");
      write(hwmon / ("temp" + std::to_string(i) + "_input"), "41250\n");
    }
    write(root_ / "sys/class/thermal/thermal_zone0/temp", "45500\n");
    for (int pid = 1; pid <= processes; ++pid) {
      write(root_ / "proc" / std::to_string(pid) / "stat",
            std::to_string(pid) +
                " (kworker/u16:3) S 2 0 0 0 -1 69238880 0 0 0 0 1234 567 0 0 20 0 1 0 " +
                std::to_string(1000 + pid) +
                " 0 0 18446744073709551615 0 0 0 0 0 0 0 2147483647 0 0 0 0 17 3 0 0 0 0 0\n");
    }
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const char* c_str() const { return root_.c_str(); }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

 private:
  fs::path root_;
};

const Tree& tree(int processes = 0) {
  static std::map<int, std::unique_ptr<Tree>> trees;
  std::unique_ptr<Tree>& slot = trees[processes];
  if (!slot)
    slot = std::make_unique<Tree>(processes);
  return *slot;
}

using velmo::testing_support::allocations;

// Times the refresh in the loop, then the floor for as many iterations, and reports the ratio.
template <typename Refresh, typename Floor>
void measure(benchmark::State& state, Refresh&& refresh, Floor&& floor) {
  // Past the first refreshes, which may grow buffers.
  refresh();
  refresh();
  std::size_t before = allocations.load();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    refresh();
  auto refreshed = std::chrono::steady_clock::now() - start;
  state.counters["allocs_per_refresh"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
  floor();
  start = std::chrono::steady_clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    floor();
  auto floored = std::chrono::steady_clock::now() - start;
  state.counters["ratio_to_floor"] =
      std::chrono::duration<double>(refreshed) / std::chrono::duration<double>(floored);
}

void read_file(const std::string& path) {
  static char buffer[65536];
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
  ::close(fd);
}

void cpu_floor() {
  static const std::string path = tree().path("proc/stat");
  read_file(path);
}
void memory_floor() {
  static const std::string path = tree().path("proc/meminfo");
  read_file(path);
}
void networks_floor() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> all;
    for (int i = 0; i < interface_count; ++i) {
      std::string statistics = "sys/class/net/eth" + std::to_string(i) + "/statistics/";
      all.push_back(tree().path(statistics + "rx_bytes"));
      all.push_back(tree().path(statistics + "tx_bytes"));
    }
    return all;
  }();
  for (const std::string& path : paths)
    read_file(path);
}
void disk_floor() {
  struct statvfs status;
  benchmark::DoNotOptimize(::statvfs("/", &status));
}
void sensors_floor() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> all;
    for (int i = 1; i <= channel_count; ++i)
      all.push_back(tree().path("sys/class/hwmon/hwmon0/temp" + std::to_string(i) + "_input"));
    all.push_back(tree().path("sys/class/thermal/thermal_zone0/temp"));
    return all;
  }();
  for (const std::string& path : paths)
    read_file(path);
}
void uptime_floor() {
  static const std::string path = tree().path("proc/uptime");
  read_file(path);
}

void BM_Cpu(benchmark::State& state) {
  SystemStats stats = SystemStats::for_cpu(tree().c_str());
  measure(
      state, [&] { stats.refresh_cpu(); }, cpu_floor);
}
void BM_CpuFloor(benchmark::State& state) {
  for (auto _ : state)
    cpu_floor();
}

void BM_Memory(benchmark::State& state) {
  SystemStats stats = SystemStats::for_memory(tree().c_str());
  measure(
      state, [&] { stats.refresh_memory(); }, memory_floor);
}
void BM_MemoryFloor(benchmark::State& state) {
  for (auto _ : state)
    memory_floor();
}

void BM_Networks(benchmark::State& state) {
  SystemStats stats = SystemStats::for_networks(tree().c_str());
  measure(
      state, [&] { stats.refresh_networks(); }, networks_floor);
}
void BM_NetworksFloor(benchmark::State& state) {
  for (auto _ : state)
    networks_floor();
}

void BM_Disk(benchmark::State& state) {
  measure(
      state, [] { benchmark::DoNotOptimize(velmo::system_stats::disk_space("/")); }, disk_floor);
}
void BM_DiskFloor(benchmark::State& state) {
  for (auto _ : state)
    disk_floor();
}

void BM_Sensors(benchmark::State& state) {
  SystemStats stats = SystemStats::for_sensors(tree().c_str());
  measure(
      state, [&] { stats.refresh_sensors(); }, sensors_floor);
}
void BM_SensorsFloor(benchmark::State& state) {
  for (auto _ : state)
    sensors_floor();
}

void BM_Uptime(benchmark::State& state) {
  SystemStats stats = SystemStats::for_cpu(tree().c_str());
  measure(
      state, [&] { benchmark::DoNotOptimize(stats.uptime()); }, uptime_floor);
}

struct LiveProc {
  std::string path(const std::string& relative) const { return "/" + relative; }
};
const LiveProc& live_proc() {
  static const LiveProc live;
  return live;
}

// What a scan of /proc must do at least: /proc/stat, the listing, and each pid's stat read once.
template <typename Root>
void processes_floor(const Root& processes) {
  static char entries[32768];
  static char buffer[4096];
  read_file(processes.path("proc/stat"));
  int directory = ::open(processes.path("proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (;;) {
    ssize_t got = ::getdents64(directory, entries, sizeof entries);
    if (got <= 0)
      break;
    for (ssize_t offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + offset);
      offset += entry->d_reclen;
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
        continue;
      std::string_view name(entry->d_name);
      char path[32];
      name.copy(path, name.size());
      std::char_traits<char>::copy(path + name.size(), "/stat", sizeof "/stat");
      int fd = ::openat(directory, path, O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        continue;
      benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
      ::close(fd);
    }
  }
  ::close(directory);
}

void per_process(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // Time per process of one scan.
  state.counters["per_process"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Processes(benchmark::State& state) {
  const Tree& processes = tree(static_cast<int>(state.range(0)));
  SystemStats stats = SystemStats::for_processes(processes.c_str());
  measure(
      state, [&] { stats.refresh_processes(); }, [&] { processes_floor(processes); });
  per_process(state);
}
void BM_ProcessesFloor(benchmark::State& state) {
  const Tree& processes = tree(static_cast<int>(state.range(0)));
  for (auto _ : state)
    processes_floor(processes);
  per_process(state);
}

// A steady stream of processes coming and going: one exits and one starts before each scan, so
// allocs_per_refresh is what a new process costs.
void BM_ProcessesChurn(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Tree churn(count);
  SystemStats stats = SystemStats::for_processes(churn.c_str());
  int oldest = 1;
  int next = count + 1;
  std::size_t allocated = 0;
  auto refresh = [&] {
    std::string from = churn.path("proc/" + std::to_string(oldest++));
    std::string to = churn.path("proc/" + std::to_string(next++));
    fs::rename(from, to);
    // Only the scan's own allocations: the fixture's path strings are not the collector's.
    std::size_t mark = allocations.load();
    stats.refresh_processes();
    allocated += allocations.load() - mark;
  };
  refresh();
  refresh();
  allocated = 0;
  for (auto _ : state)
    refresh();
  state.counters["allocs_per_refresh"] =
      benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
  per_process(state);
}

// Sleeping children that bring the machine to more processes, the same set for every benchmark
// of one count; each dies with the benchmark, by its death signal if not before.
class Sleepers {
 public:
  explicit Sleepers(int count) {
    pid_t parent = ::getpid();
    for (int i = 0; i < count; ++i) {
      pid_t child = ::fork();
      if (child < 0)
        break;
      if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
          ::_exit(0);
        for (;;)
          ::pause();
      }
      pids_.push_back(child);
    }
  }
  ~Sleepers() {
    for (pid_t pid : pids_)
      ::kill(pid, SIGKILL);
    for (pid_t pid : pids_)
      ::waitpid(pid, nullptr, 0);
  }
  Sleepers(const Sleepers&) = delete;
  Sleepers& operator=(const Sleepers&) = delete;

 private:
  std::vector<pid_t> pids_;
};

void with_sleepers(int count) {
  static std::unique_ptr<Sleepers> current;
  static int current_count = 0;
  if (current && current_count == count)
    return;
  current.reset();
  current = std::make_unique<Sleepers>(count);
  current_count = count;
}

// The pids of the machine's processes now.
std::vector<pid_t> live_pids() {
  std::vector<pid_t> pids;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name[0] >= '1' && name[0] <= '9')
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

void per_listed_process(benchmark::State& state, std::size_t listed) {
  state.counters["processes"] = static_cast<double>(listed);
  state.counters["per_process"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(listed),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The machine's own /proc, with range(0) sleepers more: the refresh (CPU-time clocks), and its
// ratio to the floor of opening, reading and closing every stat file.
void BM_LiveProcesses(benchmark::State& state) {
  with_sleepers(static_cast<int>(state.range(0)));
  SystemStats stats = SystemStats::for_processes("/");
  stats.refresh_processes();
  std::size_t listed = stats.processes().size();
  measure(
      state, [&] { stats.refresh_processes(); }, [] { processes_floor(live_proc()); });
  per_listed_process(state, listed);
}

// A process that, at each call of next(), ends the process it started the time before and starts
// a new one, as a desktop does (a shell prompt, a cron job, a browser's helper): a pid is handed
// out each time. It forks in place of the benchmark, whose pages would otherwise become
// copy-on-write and fault at the refresh after each fork.
class Churn {
 public:
  Churn() {
    int requests[2], answers[2];
    if (::pipe(requests) != 0 || ::pipe(answers) != 0)
      std::abort();
    pid_t parent = ::getpid();
    helper_ = ::fork();
    if (helper_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent)
        ::_exit(0);
      ::close(requests[1]);
      ::close(answers[0]);
      pid_t child = -1;
      char byte;
      while (::read(requests[0], &byte, 1) == 1) {
        if (child > 0) {
          ::kill(child, SIGKILL);
          ::waitpid(child, nullptr, 0);
        }
        child = ::fork();
        if (child == 0) {
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          for (;;)
            ::pause();
        }
        if (::write(answers[1], &byte, 1) != 1)
          break;
      }
      if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
      }
      ::_exit(0);
    }
    ::close(requests[0]);
    ::close(answers[1]);
    requests_ = requests[1];
    answers_ = answers[0];
  }
  ~Churn() {
    // The helper ends its last process and itself once it reads the end of its requests.
    ::close(requests_);
    ::close(answers_);
    ::waitpid(helper_, nullptr, 0);
  }
  Churn(const Churn&) = delete;
  Churn& operator=(const Churn&) = delete;

  // Returns once the new process runs.
  void next() {
    char byte = 1;
    if (::write(requests_, &byte, 1) != 1 || ::read(answers_, &byte, 1) != 1)
      std::abort();
  }

 private:
  pid_t helper_ = -1;
  int requests_ = -1;
  int answers_ = -1;
};

// The machine's own /proc with range(0) sleepers more, and one process ending and one starting
// before each refresh. Their end and start are not timed.
void BM_LiveProcessesNewPid(benchmark::State& state) {
  with_sleepers(static_cast<int>(state.range(0)));
  Churn churn;
  SystemStats stats = SystemStats::for_processes("/");
  for (int i = 0; i < 3; ++i) {
    churn.next();
    stats.refresh_processes();
  }
  std::size_t listed = stats.processes().size();
  for (auto _ : state) {
    state.PauseTiming();
    churn.next();
    state.ResumeTiming();
    stats.refresh_processes();
  }
  per_listed_process(state, listed);
}

// The same processes through their stat files, kept open and read again (pread at 0): the path
// before the clocks, and still the one below any root but "/".
void BM_LiveProcessesByStatFiles(benchmark::State& state) {
  with_sleepers(static_cast<int>(state.range(0)));
  std::string pattern = (fs::temp_directory_path() / "velmo-bench-proc-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    std::abort();
  fs::create_directory_symlink("/proc", fs::path(pattern) / "proc");
  {
    SystemStats stats = SystemStats::for_processes(pattern.c_str());
    stats.refresh_processes();
    std::size_t listed = stats.processes().size();
    measure(
        state, [&] { stats.refresh_processes(); }, [] { processes_floor(live_proc()); });
    per_listed_process(state, listed);
  }
  fs::remove_all(pattern);
}

// The floor of every stat file read through a descriptor held from scan to scan (pread at 0).
void BM_LiveProcessesHeldDescriptors(benchmark::State& state) {
  with_sleepers(static_cast<int>(state.range(0)));
  std::vector<int> held;
  for (pid_t pid : live_pids()) {
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
      held.push_back(fd);
  }
  static char buffer[4096];
  for (auto _ : state) {
    read_file("/proc/stat");
    for (int fd : held)
      benchmark::DoNotOptimize(::pread(fd, buffer, sizeof buffer, 0));
  }
  for (int fd : held)
    ::close(fd);
  per_listed_process(state, held.size());
}

// What the clock path costs each process a tick, part by part: the clock read alone (its
// clockid kept), the clockid looked up as well, and two ways of telling that a process ended.
void BM_LiveClockReads(benchmark::State& state) {
  with_sleepers(static_cast<int>(state.range(0)));
  std::vector<clockid_t> clocks;
  for (pid_t pid : live_pids()) {
    clockid_t clock;
    if (::clock_getcpuclockid(pid, &clock) == 0)
      clocks.push_back(clock);
  }
  for (auto _ : state) {
    for (clockid_t clock : clocks) {
      timespec now;
      benchmark::DoNotOptimize(::clock_gettime(clock, &now));
    }
  }
  per_listed_process(state, clocks.size());
}

void BM_LiveClockIdAndRead(benchmark::State& state) {
  with_sleepers(static_cast<int>(state.range(0)));
  std::vector<pid_t> pids = live_pids();
  for (auto _ : state) {
    for (pid_t pid : pids) {
      clockid_t clock;
      timespec now;
      if (::clock_getcpuclockid(pid, &clock) == 0)
        benchmark::DoNotOptimize(::clock_gettime(clock, &now));
    }
  }
  per_listed_process(state, pids.size());
}

std::vector<int> open_pidfds() {
  std::vector<int> pidfds;
  for (pid_t pid : live_pids()) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
      pidfds.push_back(fd);
  }
  return pidfds;
}

// A signal 0 through each pidfd: ESRCH once that process has ended. One call a process a tick.
void BM_LivePidfdSignalChecks(benchmark::State& state) {
  with_sleepers(static_cast<int>(state.range(0)));
  std::vector<int> pidfds = open_pidfds();
  for (auto _ : state) {
    for (int fd : pidfds)
      benchmark::DoNotOptimize(::syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0));
  }
  for (int fd : pidfds)
    ::close(fd);
  per_listed_process(state, pidfds.size());
}

// The collector's way: every pidfd in one epoll set, which names only the ended ones. One call a
// tick, whatever the number of processes; shown per process for comparison.
void BM_LivePidfdExitWatch(benchmark::State& state) {
  with_sleepers(static_cast<int>(state.range(0)));
  std::vector<int> pidfds = open_pidfds();
  int exits = ::epoll_create1(EPOLL_CLOEXEC);
  for (int fd : pidfds) {
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = fd;
    ::epoll_ctl(exits, EPOLL_CTL_ADD, fd, &watch);
  }
  epoll_event events[64];
  for (auto _ : state)
    benchmark::DoNotOptimize(::epoll_wait(exits, events, 64, 0));
  ::close(exits);
  for (int fd : pidfds)
    ::close(fd);
  per_listed_process(state, pidfds.size());
}

// What a process first seen costs the clock path beyond its stat file: pidfd_open, the check
// that it has not ended yet, the clockid and the first clock reading, the epoll registration.
void BM_LiveFirstSight(benchmark::State& state) {
  with_sleepers(static_cast<int>(state.range(0)));
  std::vector<pid_t> pids = live_pids();
  int exits = ::epoll_create1(EPOLL_CLOEXEC);
  for (auto _ : state) {
    for (pid_t pid : pids) {
      int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (fd < 0)
        continue;
      pollfd watch{fd, POLLIN, 0};
      benchmark::DoNotOptimize(::poll(&watch, 1, 0));
      clockid_t clock;
      timespec now;
      if (::clock_getcpuclockid(pid, &clock) == 0)
        benchmark::DoNotOptimize(::clock_gettime(clock, &now));
      epoll_event event{};
      event.events = EPOLLIN;
      ::epoll_ctl(exits, EPOLL_CTL_ADD, fd, &event);
      ::close(fd);
    }
  }
  ::close(exits);
  per_listed_process(state, pids.size());
}

BENCHMARK(BM_Cpu);
BENCHMARK(BM_CpuFloor);
BENCHMARK(BM_Memory);
BENCHMARK(BM_MemoryFloor);
BENCHMARK(BM_Networks);
BENCHMARK(BM_NetworksFloor);
BENCHMARK(BM_Disk);
BENCHMARK(BM_DiskFloor);
BENCHMARK(BM_Sensors);
BENCHMARK(BM_SensorsFloor);
BENCHMARK(BM_Uptime);
BENCHMARK(BM_Processes)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ProcessesFloor)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ProcessesChurn)->Arg(1000);
// Each with 0, 1,000 and 10,000 sleepers beside the machine's own processes.
#define LIVE(name) BENCHMARK(name)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
LIVE(BM_LiveProcesses);
BENCHMARK(BM_LiveProcessesNewPid)->Arg(300)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
LIVE(BM_LiveProcessesByStatFiles);
LIVE(BM_LiveProcessesHeldDescriptors);
LIVE(BM_LiveClockReads);
LIVE(BM_LiveClockIdAndRead);
LIVE(BM_LivePidfdSignalChecks);
LIVE(BM_LivePidfdExitWatch);
LIVE(BM_LiveFirstSight);

}  // namespace

// As the program does: the collector keeps a descriptor a process within the soft limit.
int main(int argc, char** argv) {
  velmo::system_stats::raise_descriptor_limit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
