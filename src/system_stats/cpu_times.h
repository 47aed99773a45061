#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "system_stats/system_stats.h"

namespace velmo::system_stats::detail {

// Clock ticks of one `cpu` line of /proc/stat, guest time left out: the kernel already counts it
// in user and nice.
struct CpuTimes {
  std::uint64_t work = 0;  // user + nice + system + irq + softirq + steal
  std::uint64_t all = 0;   // work + idle + iowait
};

struct ProcStat {
  std::optional<CpuTimes> machine;   // the `cpu` line
  std::vector<CpuTimes> processors;  // the `cpuN` lines, in file order; storage is reused
};

// The cpu lines of /proc/stat text. False when one of them doesn't parse, or there is no `cpuN`
// line: that text is as good as unreadable. Missing trailing fields count as 0.
bool parse_proc_stat(std::string_view text, ProcStat& out);

// Usage per processor between two readings of /proc/stat.
class CpuTable {
 public:
  // Nothing changes when `stat` is absent (unreadable).
  void update(const ProcStat* stat);
  std::span<const Cpu> cpus() const { return cpus_; }

 private:
  std::vector<CpuTimes> previous_;
  std::vector<Cpu> cpus_;
};

}  // namespace velmo::system_stats::detail
