#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system_stats/figures.h"
#include "system_stats/kernel_file.h"

namespace velmo::system_stats::detail {

// Clock ticks of one `cpu` line of /proc/stat: (1) user (2) nice (3) system (4) idle (5) iowait
// (6) irq (7) softirq (8) steal. guest and guest_nice are left out: the kernel already counts
// them in user and nice.
struct CpuTimes {
  std::uint64_t number = 0;  // the N of a `cpuN` line
  std::array<std::uint64_t, 8> ticks{};
};

// Ticks between two readings of one line, each field's difference taken on its own: a field
// that went down contributes 0 (iowait may, and hot-plug and VM accounting move others back).
struct CpuDelta {
  std::uint64_t work = 0;  // user + nice + system + irq + softirq + steal
  std::uint64_t all = 0;   // work + idle + iowait
};
CpuDelta cpu_delta(const CpuTimes& now, const CpuTimes& before);

struct ProcStat {
  std::optional<CpuTimes> machine;   // the `cpu` line
  std::vector<CpuTimes> processors;  // the `cpuN` lines, in file order; storage is reused
};

// The cpu lines of /proc/stat text. False when one of them doesn't parse, or there is no `cpuN`
// line: that text is as good as unreadable. Missing trailing fields count as 0.
bool parse_proc_stat(std::string_view text, ProcStat& out);

// The readings of /proc/stat below one root, for every handle that shares them. Panels refreshed
// in the same tick (their timers fire together) thus read the file once between them.
class ProcStatSource {
 public:
  explicit ProcStatSource(const char* root) : root_(root) {}
  const std::string& root() const { return root_; }

  // The latest reading when another handle made it within the last quarter of a second and the
  // caller, who last took reading number `taken`, has not had it yet; else a fresh one. So a
  // handle never measures an interval against the reading it measured the last one with. Absent
  // while /proc/stat can't be read or parsed. `root_fd` is the caller's handle on root(), `file`
  // its buffer.
  const ProcStat* take(int root_fd, KernelFile& file, std::uint64_t& taken);

 private:
  std::string root_;
  KeptFile file_{"proc/stat"};
  ProcStat stat_;
  bool parsed_ = false;
  std::uint64_t number_ = 0;
  std::chrono::steady_clock::time_point read_at_;
};

// Usage per processor between two readings of /proc/stat, each processor paired with its own
// earlier reading by its `cpuN` label, so that processors going offline and online leave the
// others' figures alone.
class CpuTable {
 public:
  // Nothing changes when `stat` is absent (unreadable).
  void update(const ProcStat* stat);
  std::span<const Cpu> cpus() const { return cpus_; }

 private:
  const CpuTimes* earlier(std::uint64_t number, std::size_t& hint) const;

  std::vector<CpuTimes> previous_;
  std::vector<Cpu> cpus_;
};

}  // namespace velmo::system_stats::detail
