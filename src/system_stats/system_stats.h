#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "system_stats/clock.h"
#include "system_stats/descriptors.h"
#include "system_stats/disks.h"
#include "system_stats/figures.h"

namespace velmo::system_stats {

namespace detail {
class ProcStatSource;
}  // namespace detail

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

class SystemStats;

// The processes below `root` listed and read on a thread of the collector's own from the moment
// this is made, so that a program can do its own start meanwhile. SystemStats::for_processes
// takes what it found, waiting for the thread if it is still at work; a listing never taken is
// waited for when it is destroyed.
class ProcessListing {
 public:
  explicit ProcessListing(const char* root = "/");
  ~ProcessListing();
  ProcessListing(const ProcessListing&) = delete;
  ProcessListing& operator=(const ProcessListing&) = delete;

  const std::string& root() const { return root_; }

 private:
  friend class SystemStats;
  // What the thread found, once; absent after that.
  std::unique_ptr<SystemStats> take();

  std::string root_;
  std::unique_ptr<SystemStats> stats_;
  std::thread thread_;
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
  // With `watched`, only its names are listed; one missing is looked for again at each refresh,
  // and listed from the refresh it is found at. Each reading of the counters takes its time
  // from `clock`.
  static SystemStats for_networks(std::span<const std::string_view> watched, const char* root = "/",
                                  MonotonicClock clock = monotonic_nanoseconds);
  static SystemStats for_networks(const char* root = "/");
  // The file systems of /proc/mounts mounted at one of `mount_points`, byte for byte, in the
  // order of /proc/mounts. None is queried: disk_space does that, where a hung one holds up
  // nothing else.
  static SystemStats for_disks(std::span<const std::string_view> mount_points,
                               const char* root = "/");
  // Processes are listed and their CPU times recorded; every share is 0. A refresh in parts
  // takes the time of each part from `clock`.
  static SystemStats for_processes(const char* root = "/",
                                   MonotonicClock clock = monotonic_nanoseconds);
  static SystemStats for_processes(const ProcStatShare& proc_stat);
  // The same from what `listing` found below the same root: listed twice already, so that the
  // next refresh reads only the clocks of the processes known.
  static SystemStats for_processes(const ProcStatShare& proc_stat, ProcessListing& listing);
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
  // The same refresh in parts, for a caller that must not be held up by a large process table:
  // starts one unless one is under way, then reads at most `count` processes; true once the
  // refresh is complete, and the list is whole again. The list is incomplete until then.
  bool refresh_some_processes(std::size_t count);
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
  bool refresh_process_table(bool first, std::size_t count);
  std::unique_ptr<State> state_;
};

}  // namespace velmo::system_stats
