#include "system_stats/cpu_times.h"

#include <algorithm>

#include "system_stats/parse.h"

namespace velmo::system_stats::detail {

namespace {

// The fields after the label: (1) user (2) nice (3) system (4) idle (5) iowait (6) irq
// (7) softirq (8) steal, then guest and guest_nice which are not added.
bool parse_cpu_fields(std::string_view fields, CpuTimes& out) {
  std::uint64_t value[8] = {};
  std::size_t count = 0;
  for (; count < 8; ++count) {
    skip_blanks(fields);
    if (fields.empty())
      break;
    std::optional<std::uint64_t> number = take_u64(fields);
    if (!number || (!fields.empty() && !is_blank(fields.front())))
      return false;
    value[count] = *number;
  }
  if (count == 0)
    return false;
  constexpr std::size_t kWork[] = {0, 1, 2, 5, 6, 7};
  std::uint64_t work = 0;
  for (std::size_t i : kWork)
    work = saturating_add(work, value[i]);
  out.work = work;
  out.all = saturating_add(saturating_add(work, value[3]), value[4]);
  return true;
}

bool is_processor_label(std::string_view label) {
  if (label.size() <= 3)
    return false;
  for (char c : label.substr(3)) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// Δ of a counter; one that didn't move forward counts as 1, which keeps the quotient finite.
std::uint64_t forward_delta(std::uint64_t now, std::uint64_t before) {
  return now > before ? now - before : 1;
}

}  // namespace

bool parse_proc_stat(std::string_view text, ProcStat& out) {
  out.machine.reset();
  out.processors.clear();
  bool in_cpu_lines = false;
  while (!text.empty()) {
    std::string_view line = take_line(text);
    if (!line.starts_with("cpu")) {
      // The kernel writes all the cpu lines first.
      if (in_cpu_lines)
        break;
      continue;
    }
    in_cpu_lines = true;
    std::string_view label = take_token(line);
    CpuTimes times;
    if (label == "cpu") {
      if (!parse_cpu_fields(line, times))
        return false;
      out.machine = times;
    } else if (is_processor_label(label)) {
      if (!parse_cpu_fields(line, times))
        return false;
      out.processors.push_back(times);
    }
  }
  return !out.processors.empty();
}

void CpuTable::update(const ProcStat* stat) {
  if (!stat)
    return;
  const std::vector<CpuTimes>& now = stat->processors;
  if (now.size() != cpus_.size()) {
    cpus_.assign(now.size(), Cpu{});
    previous_ = now;
    return;
  }
  for (std::size_t i = 0; i < now.size(); ++i) {
    float work = static_cast<float>(forward_delta(now[i].work, previous_[i].work));
    float all = static_cast<float>(forward_delta(now[i].all, previous_[i].all));
    cpus_[i].usage = std::min(work / all * 100.0f, 100.0f);
  }
  std::copy(now.begin(), now.end(), previous_.begin());
}

}  // namespace velmo::system_stats::detail
