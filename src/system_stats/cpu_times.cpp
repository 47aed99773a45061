#include "system_stats/cpu_times.h"

#include <algorithm>

#include "system_stats/parse.h"

namespace velmo::system_stats::detail {

namespace {

constexpr std::size_t idle_field = 3, iowait_field = 4;
constexpr std::size_t work_fields[] = {0, 1, 2, 5, 6, 7};

// The fields after the label, up to (8) steal; guest and guest_nice are not read.
bool parse_cpu_fields(std::string_view fields, CpuTimes& out) {
  std::size_t count = 0;
  for (; count < out.ticks.size(); ++count) {
    skip_blanks(fields);
    if (fields.empty())
      break;
    std::optional<std::uint64_t> number = take_u64(fields);
    if (!number || (!fields.empty() && !is_blank(fields.front())))
      return false;
    out.ticks[count] = *number;
  }
  std::fill(out.ticks.begin() + static_cast<std::ptrdiff_t>(count), out.ticks.end(), 0);
  return count > 0;
}

// The N of "cpuN"; absent for any other label.
std::optional<std::uint64_t> processor_number(std::string_view label) {
  if (label.size() <= 3)
    return std::nullopt;
  return parse_u64(label.substr(3));
}

// A field's Δ; one that went down contributes nothing.
std::uint64_t rise(std::uint64_t now, std::uint64_t before) {
  return now > before ? now - before : 0;
}

// Δwork / Δall in percent, where a Δ that is not positive counts as 1, which keeps the quotient
// finite: an interval without any tick reads as a full processor.
float usage(const CpuDelta& delta) {
  auto work = static_cast<float>(std::max<std::uint64_t>(delta.work, 1));
  auto all = static_cast<float>(std::max<std::uint64_t>(delta.all, 1));
  return std::min(work / all * 100.0f, 100.0f);
}

}  // namespace

CpuDelta cpu_delta(const CpuTimes& now, const CpuTimes& before) {
  CpuDelta delta;
  for (std::size_t i : work_fields)
    delta.work = saturating_add(delta.work, rise(now.ticks[i], before.ticks[i]));
  delta.all = saturating_add(delta.work, rise(now.ticks[idle_field], before.ticks[idle_field]));
  delta.all = saturating_add(delta.all, rise(now.ticks[iowait_field], before.ticks[iowait_field]));
  return delta;
}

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
    } else if (std::optional<std::uint64_t> number = processor_number(label)) {
      times.number = *number;
      if (!parse_cpu_fields(line, times))
        return false;
      out.processors.push_back(times);
    }
  }
  return !out.processors.empty();
}

const ProcStat* ProcStatSource::take(int root_fd, KernelFile& file, std::uint64_t& taken) {
  // Timers of whole seconds fire together, so a quarter second only ever joins one tick's
  // refreshes, and a late one reads for itself.
  constexpr std::chrono::milliseconds same_tick(250);
  auto now = std::chrono::steady_clock::now();
  if (number_ == 0 || taken == number_ || now - read_at_ >= same_tick) {
    std::optional<std::span<char>> bytes = file_.read(root_fd, file);
    parsed_ = bytes && parse_proc_stat(as_text(*bytes), stat_);
    ++number_;
    read_at_ = now;
  }
  taken = number_;
  return parsed_ ? &stat_ : nullptr;
}

const CpuTimes* CpuTable::earlier(std::uint64_t number, std::size_t& hint) const {
  // Processors come in the kernel's ascending order, so the next one is most often where the
  // last one was found, one place on.
  if (hint < previous_.size() && previous_[hint].number == number)
    return &previous_[hint++];
  auto found = std::find_if(previous_.begin(), previous_.end(),
                            [number](const CpuTimes& times) { return times.number == number; });
  if (found == previous_.end())
    return nullptr;
  hint = static_cast<std::size_t>(found - previous_.begin()) + 1;
  return &*found;
}

void CpuTable::update(const ProcStat* stat) {
  if (!stat)
    return;
  const std::vector<CpuTimes>& now = stat->processors;
  cpus_.resize(now.size());
  std::size_t hint = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    // One seen for the first time has nothing to be measured against.
    const CpuTimes* before = earlier(now[i].number, hint);
    cpus_[i].usage = before ? usage(cpu_delta(now[i], *before)) : 0;
  }
  previous_ = now;
}

}  // namespace velmo::system_stats::detail
