#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "system_stats/clock.h"
#include "system_stats/cpu_times.h"
#include "system_stats/directory.h"
#include "system_stats/figures.h"
#include "system_stats/kernel_file.h"

namespace velmo::system_stats::detail {

struct ProcessStat {
  std::string_view name;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::uint64_t start_time = 0;
};

// /proc/<pid>/stat text. The name runs from the first "(" to the last ")", so that no name can
// shift the fields after it. False when a field we need is missing or no number.
bool parse_process_stat(std::string_view text, ProcessStat& out);

// Whether a listing of the directory open at `proc_fd` can start at the entry of a given pid, as
// procfs's can: tried on `pid`, which must be a live process of that /proc. Leaves the
// directory at its start.
bool seeks_by_pid(int proc_fd, std::int32_t pid);
// Puts the directory open at `proc_fd` at the entry of the lowest pid from `pid` on; false,
// and the directory left where it was, when it can't.
bool seek_to_pid(int proc_fd, std::uint64_t pid);

// The processes of /proc, kept in a vector sorted by pid whose entries are reused from listing to
// listing: only a new process allocates, and only when its name or the vector outgrows what
// is there.
//
// Below the system's root a process's times come from its CPU-time clock, one system call, and
// its stat file is read only when it is first seen. The clock goes by pid alone, so each such
// process is held by a pidfd, watched in one epoll set: an ended process's pidfd becomes
// readable, and a pid taken over by a new process is thus never mistaken for the old one.
// While no pid is handed out, /proc is not listed again: the clocks of the processes known are
// all there is to read. Pids are handed out upwards until they wrap, so after a new one only the
// entries of /proc from the pids handed out since are listed, where /proc can be read from a
// given pid on; all of it after a wrap.
class ProcessTable {
 public:
  ProcessTable();
  ~ProcessTable();
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  // Lists the processes and reads their CPU times, clocks only if `system_root`. Shares are
  // computed against the previous listing unless `first`. Nothing changes when /proc can't be
  // listed. A refresh goes in parts, so that a large table never holds its caller up for long:
  // this starts one unless one is under way, then reads at most `count` processes or entries of
  // /proc; true once the refresh is complete. A part taken later or earlier than at the refresh
  // before measures its processes over their own interval, from `clock`.
  bool refresh_part(int root_fd, bool system_root, KernelFile& file, DirectoryReader& directories,
                    ProcStatSource& proc_stat, std::uint64_t& proc_stat_taken, bool first,
                    std::size_t count);
  void use_clock(MonotonicClock clock) { clock_ = std::move(clock); }
  // Reads the names of the listed processes of `pids` that are timed by their clocks again.
  void refresh_names(int root_fd, KernelFile& file, std::span<const std::int32_t> pids);
  std::span<const Process> processes() const { return processes_; }

 private:
  // A processor's worth of ticks since the refresh before: Δall of /proc/stat's machine-wide
  // line over the processors. 0 when nothing can be measured, /proc/stat being unreadable now or
  // then, or no tick having passed: every share is 0 then, not the cap.
  float ticks_per_processor(const ProcStat* stat);
  // Opens a refresh: false, with nothing changed, when /proc can't be opened.
  bool begin(int root_fd, bool system_root, KernelFile& file, ProcStatSource& proc_stat,
             std::uint64_t& proc_stat_taken, bool first);
  // Reads the next `count` processes or entries of the refresh under way: true once all are.
  bool advance(KernelFile& file, DirectoryReader& directories, std::size_t count);
  // Drops what the refresh did not find, and closes it.
  void finish();
  // /proc opened for listing from its start: the kept descriptor where there is one.
  int proc_directory(int root_fd, UniqueFd& fresh);
  bool decide_clocks(int proc_fd, bool system_root);
  // The lowest pid a process missing from the table may have now that `newest` is the last pid
  // handed out: 0 for all of /proc, none when no process can be missing.
  std::optional<std::uint64_t> unlisted_from(std::optional<std::uint64_t> newest) const;
  // Reads the known processes of the run under way, at most `count`: true once all are.
  bool read_known(KernelFile& file, std::size_t& count);
  void visit(int proc_fd, std::int32_t pid, KernelFile& file, std::size_t listed, float ticks,
             bool first);
  // The times of `process`, the listed entry of a known pid or a new one at the end.
  void read_times(int proc_fd, Process& process, bool known, KernelFile& file, float ticks,
                  bool first);
  // The name of a clock-timed `process` from its comm file, kept open for the next time; false
  // when that can't be read, for the stat file to tell.
  bool read_comm(int proc_fd, Process& process, KernelFile& file);
  // The last pid handed out in this PID namespace, from /proc/loadavg.
  std::optional<std::uint64_t> newest_pid(int proc_fd, KernelFile& file);
  // The text of a process's file at `path`: through its descriptor `held` while that still
  // answers, else opened afresh (a pid reused by a new process answers only by path), and then
  // kept in `held` if `keep` and the budget allow.
  std::optional<std::span<char>> read_held(int proc_fd, const char* path, int& held,
                                           KernelFile& file, bool keep);
  // Closes a descriptor counted in `held_`, if open.
  void close_held(int& fd);
  void close_stat(Process& process);
  void close_comm(Process& process);
  // Starts timing `process` by its clock, with a pidfd opened before its stat file was read;
  // false (and the pidfd closed) when the clock is refused.
  bool start_clock(Process& process, int pidfd);
  void close_clock(Process& process);
  // The processes whose pidfds report an end: each is told to `ended` and loses its clock.
  template <typename Ended>
  void take_exits(Ended&& ended);
  Process* find(std::int32_t pid);
  std::uint64_t clock_ticks(const timespec& run_time) const;
  // The share of `times` against the process's times at the refresh before, over `ticks` a
  // processor (none when 0), capped at every processor busy.
  float share_of(const Process& process, std::uint64_t times, float ticks) const;

  // A refresh under way.
  struct Pass {
    UniqueFd fresh;  // /proc opened for this refresh alone, where it is not kept
    int proc = -1;
    float ticks = 0;
    bool first = false;
    std::size_t listed = 0;  // the processes known at its start, in pid order
    // Those read by themselves: from `next` to `end`, first those below the pids listed, then
    // after the listing those from `above` on.
    std::size_t next = 0;
    std::size_t end = 0;
    std::size_t above = 0;
    bool lists = false;                 // whether /proc is listed, from where it stands
    std::optional<std::int32_t> until;  // the last pid listed, where only a range is
    std::size_t read_bytes = 0;         // what each reading of the listing asks for
    bool listing_failed = false;
  };

  std::vector<Process> processes_;
  std::optional<Pass> pass_;
  MonotonicClock clock_ = monotonic_nanoseconds;
  std::int64_t began_ = 0;         // when the last refresh began
  std::int64_t began_before_ = 0;  // when the one before began
  std::int64_t part_at_ = 0;       // when the part being read began
  std::uint32_t generation_ = 0;
  std::optional<CpuTimes> machine_;  // the machine-wide line at the refresh before
  std::size_t processor_count_ = 1;
  // Descriptors kept open, at most `max_held_` (stat_file_budget()), so that a large process
  // table can't starve the rest of the program; beyond that a stat file is opened, read and
  // closed each time. Stat and comm files and pidfds count alike.
  std::size_t held_ = 0;
  std::size_t max_held_ = 0;
  UniqueFd proc_;                            // the real /proc, kept and listed again from its start
  bool proc_elsewhere_ = false;              // /proc found not to be procfs, and so never kept
  UniqueFd exits_;                           // the epoll set of the pidfds
  std::optional<bool> clocks_;               // decided at the first listing
  KeptFile loadavg_{"loadavg"};              // below /proc; trusted only on procfs
  bool seeks_ = false;                       // /proc lists from a given pid on
  std::optional<std::uint64_t> newest_pid_;  // at the refresh before
  std::optional<std::uint64_t> newest_pid_before_;  // at the refresh before that
  // Every process whose pid was handed out before the refresh before the last has been found:
  // the last refresh listed all it had to, or had nothing to list.
  bool caught_up_ = false;
  std::uint64_t ticks_per_second_ = 100;
};

}  // namespace velmo::system_stats::detail
