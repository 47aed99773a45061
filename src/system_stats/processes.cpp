#include "system_stats/processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "system_stats/descriptors.h"
#include "system_stats/parse.h"

namespace velmo::system_stats::detail {

namespace {

// A canonical decimal that fits a pid, so that each pid has one directory name.
std::optional<std::int32_t> parse_pid(std::string_view name) {
  if (name.empty() || name.size() > 10 || name.front() == '0')
    return std::nullopt;
  std::optional<std::uint64_t> value = parse_u64(name);
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

}  // namespace

ProcessTable::ProcessTable() : max_held_(stat_file_budget()) {}

ProcessTable::~ProcessTable() {
  for (Process& process : processes_)
    close_stat(process);
}

void ProcessTable::close_stat(Process& process) {
  if (process.stat_fd_ < 0)
    return;
  ::close(process.stat_fd_);
  process.stat_fd_ = -1;
  --held_;
}

std::optional<std::span<char>> ProcessTable::read_stat(int proc_fd, const char* path,
                                                       Process& process, KernelFile& file,
                                                       bool keep) {
  if (process.stat_fd_ >= 0) {
    std::optional<std::span<char>> bytes = file.read_again(process.stat_fd_);
    if (bytes && !bytes->empty())
      return bytes;
    close_stat(process);
  }
  int fd = ::openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::optional<std::span<char>> bytes = file.read_again(fd);
  if (keep && held_ < max_held_) {
    process.stat_fd_ = move_high(fd);
    ++held_;
  } else {
    ::close(fd);
  }
  return bytes;
}

bool parse_process_stat(std::string_view text, ProcessStat& out) {
  std::size_t open = text.find('(');
  std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return false;
  out.name = text.substr(open + 1, close - open - 1);
  std::string_view fields = text.substr(close + 1);
  // Fields numbered as proc(5) numbers them; the first after ")" is (3) state.
  for (int number = 3; number <= 22; ++number) {
    std::string_view token = take_token(fields);
    if (token.empty())
      return false;
    std::uint64_t* target = number == 14   ? &out.utime
                            : number == 15 ? &out.stime
                            : number == 22 ? &out.start_time
                                           : nullptr;
    if (!target)
      continue;
    std::optional<std::uint64_t> value = parse_u64(token);
    if (!value)
      return false;
    *target = *value;
  }
  return true;
}

float ProcessTable::ticks_per_processor(int root_fd, KernelFile& file) {
  std::optional<CpuTimes> before = std::exchange(machine_, std::nullopt);
  std::optional<std::span<char>> bytes = file.read(root_fd, "proc/stat");
  if (!bytes || !parse_proc_stat(as_text(*bytes), stat_) || !stat_.machine)
    return 0;
  machine_ = stat_.machine;
  processor_count_ = stat_.processors.size();
  if (!before)
    return 0;
  return static_cast<float>(cpu_delta(*machine_, *before).all) /
         static_cast<float>(processor_count_);
}

void ProcessTable::refresh(int root_fd, KernelFile& file, DirectoryReader& directories,
                           bool first) {
  UniqueFd proc = open_directory(root_fd, "proc");
  if (proc.get() < 0)
    return;
  float ticks = ticks_per_processor(root_fd, file);
  ++generation_;
  std::size_t listed = processes_.size();
  directories.for_each(proc.get(), [&](std::string_view name, unsigned char type) {
    if (type == DT_DIR || type == DT_UNKNOWN)
      visit(proc.get(), name, file, listed, ticks, first);
  });
  for (Process& process : processes_)
    if (process.seen_ != generation_)
      close_stat(process);
  std::erase_if(processes_, [&](const Process& process) { return process.seen_ != generation_; });
  if (processes_.size() > listed ||
      !std::is_sorted(processes_.begin(), processes_.end(),
                      [](const Process& a, const Process& b) { return a.pid < b.pid; }))
    std::sort(processes_.begin(), processes_.end(),
              [](const Process& a, const Process& b) { return a.pid < b.pid; });
}

void ProcessTable::visit(int proc_fd, std::string_view entry, KernelFile& file, std::size_t listed,
                         float ticks, bool first) {
  std::optional<std::int32_t> pid = parse_pid(entry);
  if (!pid)
    return;
  char path[16];
  std::memcpy(path, entry.data(), entry.size());
  std::memcpy(path + entry.size(), "/stat", sizeof("/stat"));
  auto end = processes_.begin() + static_cast<std::ptrdiff_t>(listed);
  auto found = std::lower_bound(processes_.begin(), end, *pid,
                                [](const Process& p, std::int32_t key) { return p.pid < key; });
  bool known = found != end && found->pid == *pid;
  Process* process = nullptr;
  if (known) {
    process = &*found;
  } else {
    process = &processes_.emplace_back();
    process->pid = *pid;
  }

  // None is kept at the first listing, which start-up makes before GTK and the other panels
  // have opened what they need.
  std::optional<std::span<char>> bytes = read_stat(proc_fd, path, *process, file, !first);
  ProcessStat stat;
  // Gone (ENOENT, ESRCH, an empty read) or garbled: not listed. A known one is left unseen, and
  // so dropped with the others that ended.
  if (!bytes || !parse_process_stat(as_text(*bytes), stat)) {
    close_stat(*process);
    if (!known)
      processes_.pop_back();
    return;
  }

  std::uint64_t times = saturating_add(stat.utime, stat.stime);
  // A pid that started at another time is a new process: its times are no delta of the old.
  bool same = process->seen_ != 0 && process->start_time_ == stat.start_time;
  float share = 0;
  if (!first && same && process->had_times_ && ticks > 0) {
    std::uint64_t delta = times > process->times_ ? times - process->times_ : 0;
    float cap = static_cast<float>(processor_count_) * 100.0f;
    share = std::min(static_cast<float>(delta) / ticks * 100.0f, cap);
  }
  process->cpu_usage = share;
  process->name_.assign(stat.name);
  process->times_ = times;
  process->had_times_ = stat.utime != 0 || stat.stime != 0;
  process->start_time_ = stat.start_time;
  process->seen_ = generation_;
}

}  // namespace velmo::system_stats::detail
