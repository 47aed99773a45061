#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo::system_stats {

namespace detail {
class ProcessTable;
class ProcStatSource;
}  // namespace detail

struct Cpu {
  float usage = 0;  // percent, 0..100
};

struct NetworkInterface {
  std::string name;  // the directory entry's bytes as they are

  // Bytes since the refresh before; 0 when a counter went backwards (a driver reset).
  std::uint64_t transmitted() const {
    return tx_bytes >= tx_bytes_previous ? tx_bytes - tx_bytes_previous : 0;
  }
  std::uint64_t received() const {
    return rx_bytes >= rx_bytes_previous ? rx_bytes - rx_bytes_previous : 0;
  }

  // Counters as read at the last two refreshes; one that can't be read counts as 0.
  std::uint64_t rx_bytes = 0;
  std::uint64_t rx_bytes_previous = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t tx_bytes_previous = 0;
};

struct Disk {
  std::string mount_point;
};

struct DiskSpace {
  std::uint64_t total = 0;      // bytes
  std::uint64_t available = 0;  // bytes, never above total
};

struct Process {
  std::int32_t pid = 0;
  // The kernel's raw bytes: may hold spaces, parentheses, newlines and invalid UTF-8. As read at
  // the last refresh where times come from the stat file; where they come from the clock, as
  // first seen or as SystemStats::refresh_names last read it.
  std::string_view name() const { return name_; }
  float cpu_usage = 0;  // percent of one processor, up to 100 × processors

 private:
  friend class detail::ProcessTable;
  std::string name_;
  // Clock ticks of CPU time, all threads: (14) utime + (15) stime, or the process's CPU-time
  // clock, which the kernel splits into those two.
  std::uint64_t times_ = 0;
  bool had_times_ = false;  // utime or stime was not 0 at the last refresh
  bool stat_only_ = false;  // ended (a zombie) or refused its clock: only its stat file tells
  std::uint64_t start_time_ = 0;
  std::uint32_t seen_ = 0;  // generation of the last listing it was in
  int stat_fd_ = -1;        // /proc/<pid>/stat kept open; the table closes it
  // While open, this very process is alive and its times come from `clock_`: a pid taken over
  // by a new process has another pidfd. The table closes it.
  int pidfd_ = -1;
  clockid_t clock_ = 0;
};

struct Sensor {
  std::string label;
  float temperature = 0;  // degrees Celsius
};

struct Space {
  std::uint64_t block_size = 0;
  std::uint64_t blocks = 0;
  std::uint64_t blocks_available = 0;
};

// Fills `out` for the file system mounted at `mount_point`; false when that can't be done.
using SpaceQuery = bool (*)(const char* mount_point, Space& out);
// statvfs(3): f_bsize, f_blocks, f_bavail.
bool statvfs_query(const char* mount_point, Space& out);
// The space of the file system mounted at `mount_point`; absent when the query fails or the file
// system has no size. Waits for as long as that file system takes to answer, which a dead mount
// makes forever: call it where nothing else waits on it. Safe on any thread.
std::optional<DiskSpace> disk_space(const char* mount_point, SpaceQuery query = statvfs_query);

// Raises the soft limit of open files to the hard limit, as a program that keeps many files open
// should: the process scan keeps a stat file open for every process it can. Once, at start,
// before any handle is made. Children started later inherit the raised limit.
void raise_descriptor_limit();

// The readings of /proc/stat below `root`, for the handles made with it: of those refreshed in
// the same tick only the first reads the file. A copy shares the same readings; the handles that
// share them are used on one thread.
class ProcStatShare {
 public:
  explicit ProcStatShare(const char* root = "/");
  const std::string& root() const;

 private:
  friend class SystemStats;
  std::shared_ptr<detail::ProcStatSource> source_;
};

// One handle per kind of figure. Every kernel path is read below `root` ("/" in the program, a
// fake tree in tests). Nothing the kernel returns is fatal: what can't be read or parsed is
// missing, and the figures fall back as each refresh describes. Single-threaded; a moved-from
// handle may only be destroyed or assigned to.
class SystemStats {
 public:
  // Nothing is read at creation: the first refresh_cpu() builds the list, all at 0.
  static SystemStats for_cpu(const char* root = "/");
  static SystemStats for_cpu(const ProcStatShare& proc_stat);
  // /proc/meminfo is read once.
  static SystemStats for_memory(const char* root = "/");
  // /sys/class/net is listed once, for good; counters are read, so nothing is transmitted yet.
  // A name of `watched` missing from the list is looked for again at each refresh, and listed
  // from the refresh it is found at.
  static SystemStats for_networks(std::span<const std::string_view> watched,
                                  const char* root = "/");
  static SystemStats for_networks(const char* root = "/");
  // The file systems of /proc/mounts mounted at one of `mount_points`, byte for byte, in the
  // order of /proc/mounts. None is queried: disk_space does that, where a hung one holds up
  // nothing else.
  static SystemStats for_disks(std::span<const std::string_view> mount_points,
                               const char* root = "/");
  // Processes are listed and their CPU times recorded; every share is 0.
  static SystemStats for_processes(const char* root = "/");
  static SystemStats for_processes(const ProcStatShare& proc_stat);
  // The sensor list is built once, for good, and read once.
  static SystemStats for_sensors(const char* root = "/");

  SystemStats(SystemStats&&) noexcept;
  SystemStats& operator=(SystemStats&&) noexcept;
  ~SystemStats();

  // Usage of each processor since the refresh before, in /proc/stat order; a processor not
  // listed at the refresh before reports 0. When /proc/stat can't be read nothing changes.
  void refresh_cpu();
  std::span<const Cpu> cpus() const;

  // kB of 1000 bytes. A field missing from /proc/meminfo keeps its previous value (0 at first).
  void refresh_memory();
  std::uint64_t used_memory() const;
  std::uint64_t total_memory() const;
  std::uint64_t free_memory() const;

  // A counter that can't be read (its interface gone or renamed away) reads as 0. Nothing is
  // transmitted at the refresh that reads it again, nor at the one that lists an interface late
  // or finds another interface under its name: the interval before is unknown.
  void refresh_networks();
  std::span<const NetworkInterface> networks() const;

  std::span<const Disk> disks() const;

  // Ordered by pid. Every share is 0 for an interval that /proc/stat can't measure. Below "/"
  // CPU times come from each process's CPU-time clock and a name is read when the process is
  // first seen; elsewhere, and for a process whose clock can't be had, from /proc/<pid>/stat.
  void refresh_processes();
  std::span<const Process> processes() const;
  // Reads again the names of the listed processes `pids` (a name changes with exec), as the
  // rows about to be shown need; a pid not listed, or no longer the same process, is left alone.
  void refresh_names(std::span<const std::int32_t> pids);

  // A sensor that can't be read keeps its last reading; one that reads as no number shows 100.
  void refresh_sensors();
  std::span<const Sensor> sensors() const;

  // Whole seconds since boot, read afresh; 0 when that fails.
  std::uint64_t uptime() const;
  // The kernel release, as uname(2) reports it; absent only when uname fails.
  static std::optional<std::string> kernel_version();

 private:
  struct State;
  explicit SystemStats(const char* root);
  SystemStats(const char* root, std::shared_ptr<detail::ProcStatSource> proc_stat);
  void refresh_process_table(bool first);
  std::unique_ptr<State> state_;
};

}  // namespace velmo::system_stats
