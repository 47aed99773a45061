#include "system_stats/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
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

// "<pid>/stat" or "<pid>/comm", below /proc.
void stat_path(std::int32_t pid, char (&path)[16], const char (&file)[6] = "/stat") {
  char* end = std::to_chars(path, path + 10, pid).ptr;
  std::memcpy(end, file, sizeof file);
}

// The name a comm file tells: the stat file's, unescaped as there, and a newline.
std::optional<std::string_view> comm_name(std::optional<std::span<char>> bytes) {
  if (!bytes)
    return std::nullopt;
  std::string_view text = as_text(*bytes);
  if (!text.ends_with('\n'))
    return std::nullopt;
  text.remove_suffix(1);
  return text;
}

bool has_ended(int pidfd) {
  pollfd watch{pidfd, POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0;
}

// Where procfs puts the entry of a pid in the listing of /proc: the pid plus 258, after the
// positions of /proc's other entries, "self" and "thread-self" (fs/proc/base.c, TGID_OFFSET).
constexpr std::uint64_t pid_entry_offset = 258;

// The most a pid's entry takes in a listing: a dirent64 of a name of up to ten digits.
constexpr std::uint64_t pid_entry_bytes = 32;

// The first of `processes`, in pid order, whose pid is `pid` or above.
std::size_t first_from(std::span<const Process> processes, std::uint64_t pid) {
  auto at = std::lower_bound(
      processes.begin(), processes.end(), pid,
      [](const Process& p, std::uint64_t key) { return static_cast<std::uint64_t>(p.pid) < key; });
  return static_cast<std::size_t>(at - processes.begin());
}

// The name of the first entry that a listing of `fd` gives from `pid`'s entry on; empty when
// there is none or the listing fails.
std::string_view first_entry_from(int fd, std::uint64_t pid, std::span<char> buffer) {
  if (!seek_to_pid(fd, pid))
    return {};
  ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
  if (got <= 0)
    return {};
  return reinterpret_cast<const struct dirent64*>(buffer.data())->d_name;
}

// What an epoll event of a pidfd carries: whose it is, and which descriptor.
std::uint64_t event_data(std::int32_t pid, int fd) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid)) << 32 |
         static_cast<std::uint32_t>(fd);
}

}  // namespace

ProcessTable::ProcessTable() : max_held_(stat_file_budget()) {
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks > 0)
    ticks_per_second_ = static_cast<std::uint64_t>(ticks);
}

ProcessTable::~ProcessTable() {
  for (Process& process : processes_) {
    close_stat(process);
    close_comm(process);
    close_clock(process);
  }
}

void ProcessTable::close_held(int& fd) {
  if (fd < 0)
    return;
  ::close(fd);
  fd = -1;
  --held_;
}

void ProcessTable::close_stat(Process& process) {
  close_held(process.stat_fd_);
}

void ProcessTable::close_comm(Process& process) {
  close_held(process.comm_fd_);
}

void ProcessTable::close_clock(Process& process) {
  // Closing the only descriptor of the pidfd also takes it out of the epoll set.
  close_held(process.pidfd_);
}

std::optional<std::span<char>> ProcessTable::read_held(int proc_fd, const char* path, int& held,
                                                       KernelFile& file, bool keep) {
  if (held >= 0) {
    std::optional<std::span<char>> bytes = file.read_again(held);
    if (bytes && !bytes->empty())
      return bytes;
    close_held(held);
  }
  int fd = ::openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::optional<std::span<char>> bytes = file.read_again(fd);
  if (keep && held_ < max_held_) {
    held = move_high(fd);
    ++held_;
  } else {
    ::close(fd);
  }
  return bytes;
}

bool ProcessTable::start_clock(Process& process, int pidfd) {
  clockid_t clock;
  timespec now;
  // Refused (EPERM under a restrictive policy) or gone: the stat file goes on telling.
  if (::clock_getcpuclockid(process.pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0) {
    ::close(pidfd);
    return false;
  }
  // Registered only once moved: epoll knows a descriptor by its number.
  pidfd = move_high(pidfd);
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.u64 = event_data(process.pid, pidfd);
  if (::epoll_ctl(exits_.get(), EPOLL_CTL_ADD, pidfd, &watch) != 0) {
    ::close(pidfd);
    return false;
  }
  close_stat(process);
  process.pidfd_ = pidfd;
  process.clock_ = clock;
  ++held_;
  process.times_ = clock_ticks(now);
  process.had_times_ = process.times_ != 0;
  return true;
}

std::uint64_t ProcessTable::clock_ticks(const timespec& run_time) const {
  // Nanoseconds of run time in the ticks of the stat file, into which the kernel converts them.
  return static_cast<std::uint64_t>(run_time.tv_sec) * ticks_per_second_ +
         static_cast<std::uint64_t>(run_time.tv_nsec) * ticks_per_second_ / 1'000'000'000;
}

float ProcessTable::share_of(const Process& process, std::uint64_t times, float ticks) const {
  // Read by a part of its refresh that began earlier or later than the one before it.
  std::int64_t interval = began_ - began_before_;
  std::int64_t own = part_at_ - process.read_at_;
  if (interval > 0 && own > 0 && own != interval)
    ticks = static_cast<float>(static_cast<double>(ticks) * static_cast<double>(own) /
                               static_cast<double>(interval));
  if (ticks <= 0)
    return 0;
  std::uint64_t delta = times > process.times_ ? times - process.times_ : 0;
  float cap = static_cast<float>(processor_count_) * 100.0f;
  return std::min(static_cast<float>(delta) / ticks * 100.0f, cap);
}

Process* ProcessTable::find(std::int32_t pid) {
  auto found = std::lower_bound(processes_.begin(), processes_.end(), pid,
                                [](const Process& p, std::int32_t key) { return p.pid < key; });
  return found != processes_.end() && found->pid == pid ? &*found : nullptr;
}

template <typename Ended>
void ProcessTable::take_exits(Ended&& ended) {
  if (exits_.get() < 0)
    return;
  epoll_event events[64];
  for (;;) {
    int count = ::epoll_wait(exits_.get(), events, static_cast<int>(std::size(events)), 0);
    if (count < 0 && errno == EINTR)
      continue;
    bool handled = false;
    for (int i = 0; i < count; ++i) {
      auto pid = static_cast<std::int32_t>(events[i].data.u64 >> 32);
      auto fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
      Process* process = find(pid);
      if (process && process->pidfd_ == fd) {
        close_clock(*process);
        ended(*process);
        handled = true;
      }
    }
    // A full batch may have more behind it; one that names no pidfd of ours would come back.
    if (count < static_cast<int>(std::size(events)) || !handled)
      return;
  }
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

float ProcessTable::ticks_per_processor(const ProcStat* stat) {
  std::optional<CpuTimes> before = std::exchange(machine_, std::nullopt);
  if (!stat || !stat->machine)
    return 0;
  machine_ = stat->machine;
  processor_count_ = stat->processors.size();
  if (!before)
    return 0;
  return static_cast<float>(cpu_delta(*machine_, *before).all) /
         static_cast<float>(processor_count_);
}

int ProcessTable::proc_directory(int root_fd, UniqueFd& fresh) {
  if (proc_.get() >= 0) {
    if (::lseek(proc_.get(), 0, SEEK_SET) == 0)
      return proc_.get();
    proc_ = UniqueFd();
  }
  fresh = open_directory(root_fd, "proc");
  if (fresh.get() < 0 || max_held_ == 0 || proc_elsewhere_)
    return fresh.get();
  // A test's tree may be removed or replaced under a kept descriptor; the real /proc can't.
  proc_elsewhere_ = !on_procfs(fresh.get());
  if (!proc_elsewhere_)
    proc_ = UniqueFd(move_high(fresh.release()));
  return proc_elsewhere_ ? fresh.get() : proc_.get();
}

bool seek_to_pid(int proc_fd, std::uint64_t pid) {
  if (pid > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return false;
  auto offset = static_cast<off_t>(pid + pid_entry_offset);
  return ::lseek(proc_fd, offset, SEEK_SET) == offset;
}

bool seeks_by_pid(int proc_fd, std::int32_t pid) {
  alignas(struct dirent64) char buffer[512];
  char name[16];
  std::string_view own(name,
                       static_cast<std::size_t>(std::to_chars(name, name + 10, pid).ptr - name));
  // The pid's own entry, and from the next pid on a later one or none: a directory that kept
  // no position would give the same entry twice.
  bool at = first_entry_from(proc_fd, static_cast<std::uint64_t>(pid), buffer) == own;
  std::string_view next = first_entry_from(proc_fd, static_cast<std::uint64_t>(pid) + 1, buffer);
  std::optional<std::int32_t> later = parse_pid(next);
  bool seeks = at && (next.empty() || (later && *later > pid));
  return ::lseek(proc_fd, 0, SEEK_SET) == 0 && seeks;
}

bool ProcessTable::decide_clocks(int proc_fd, bool system_root) {
  if (!system_root || max_held_ == 0)
    return false;
  // A /proc of another PID namespace names other processes than the clocks would.
  char self[16];
  ssize_t length = ::readlinkat(proc_fd, "self", self, sizeof self);
  if (length <= 0 || length == sizeof self)
    return false;
  std::optional<std::int32_t> pid = parse_pid({self, static_cast<std::size_t>(length)});
  if (!pid || *pid != ::getpid())
    return false;
  int exits = ::epoll_create1(EPOLL_CLOEXEC);
  if (exits < 0)
    return false;
  exits_ = UniqueFd(move_high(exits));
  // Checked once: an older kernel, or another procfs-like directory, may place entries
  // otherwise.
  seeks_ = seeks_by_pid(proc_fd, *pid);
  return true;
}

std::optional<std::uint64_t> ProcessTable::unlisted_from(
    std::optional<std::uint64_t> newest) const {
  // A pid is handed out a moment before its process shows in /proc, so a listing is sure to find
  // a process only at a refresh after its pid was handed out: the ones handed out since the
  // refresh before the last may be missing still, and pids go up until they wrap. A step down
  // (a wrap, or a restore tool setting the pid back) may have put a new process anywhere.
  if (!caught_up_ || !newest || !newest_pid_ || !newest_pid_before_ ||
      *newest_pid_before_ > *newest_pid_ || *newest_pid_ > *newest)
    return 0;
  if (*newest_pid_before_ == *newest)
    return std::nullopt;
  return seeks_ ? *newest_pid_before_ + 1 : 0;
}

bool ProcessTable::refresh_part(int root_fd, bool system_root, KernelFile& file,
                                DirectoryReader& directories, ProcStatSource& proc_stat,
                                std::uint64_t& proc_stat_taken, bool first, std::size_t count) {
  if (pass_)
    part_at_ = clock_();
  else if (!begin(root_fd, system_root, file, proc_stat, proc_stat_taken, first))
    return true;
  if (!advance(file, directories, std::max<std::size_t>(count, 1)))
    return false;
  finish();
  return true;
}

bool ProcessTable::begin(int root_fd, bool system_root, KernelFile& file, ProcStatSource& proc_stat,
                         std::uint64_t& proc_stat_taken, bool first) {
  Pass pass;
  pass.proc = proc_directory(root_fd, pass.fresh);
  if (pass.proc < 0)
    return false;
  pass.ticks = ticks_per_processor(proc_stat.take(root_fd, file, proc_stat_taken));
  pass.first = first;
  ++generation_;
  began_before_ = std::exchange(began_, clock_());
  part_at_ = began_;
  if (!clocks_)
    clocks_ = decide_clocks(pass.proc, system_root);
  // Ended since the refresh before: a zombie, or its pid already another process's; its stat
  // file tells which.
  take_exits([](Process& process) { process.stat_only_ = true; });
  pass.listed = processes_.size();
  // Only the entries of /proc from the first pid a process not yet found may have are listed,
  // none when there is no such pid; the known processes below it are read by themselves (ended
  // ones still leave by their pidfds).
  std::optional<std::uint64_t> newest = *clocks_ ? newest_pid(pass.proc, file) : std::nullopt;
  std::optional<std::uint64_t> from = unlisted_from(newest);
  newest_pid_before_ = std::exchange(newest_pid_, newest);
  // A seek that fails leaves the directory at its start, where proc_directory put it.
  if (from && *from > 0 && !seek_to_pid(pass.proc, *from))
    from = 0;
  pass.end = !from ? pass.listed : first_from(processes_, *from);
  pass.above = pass.listed;
  pass.read_bytes = std::numeric_limits<std::size_t>::max();
  // Only the pids handed out since can be new. After a wrap they lie among processes that have
  // run all along: those above them are read by themselves, not listed again at every tick.
  if (from && *from > 0 &&
      *newest <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    pass.until = static_cast<std::int32_t>(*newest);
    pass.above = first_from(processes_, *newest + 1);
    pass.read_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(
        (*newest - *from + 1) * pid_entry_bytes, std::numeric_limits<std::size_t>::max()));
  }
  pass.lists = from.has_value();
  pass_.emplace(std::move(pass));
  return true;
}

bool ProcessTable::advance(KernelFile& file, DirectoryReader& directories, std::size_t count) {
  Pass& pass = *pass_;
  if (!read_known(file, count))
    return false;
  if (pass.lists) {
    if (count == 0)
      return false;
    bool past_range = false;
    DirectoryReader::Listing listing = directories.list_until(
        pass.proc,
        [&](std::string_view name, unsigned char type) {
          std::optional<std::int32_t> pid = parse_pid(name);
          if (pid && pass.until && *pid > *pass.until) {
            past_range = true;
            return false;
          }
          if (pid && (type == DT_DIR || type == DT_UNKNOWN))
            visit(pass.proc, *pid, file, pass.listed, pass.ticks, pass.first);
          return --count > 0;
        },
        pass.read_bytes);
    if (listing == DirectoryReader::Listing::stopped && !past_range)
      return false;
    pass.lists = false;
    pass.listing_failed = listing == DirectoryReader::Listing::failed;
    pass.next = pass.above;
    pass.end = pass.listed;
    if (!read_known(file, count))
      return false;
  }
  caught_up_ = !pass.listing_failed;
  return true;
}

bool ProcessTable::read_known(KernelFile& file, std::size_t& count) {
  Pass& pass = *pass_;
  for (; pass.next < pass.end && count > 0; ++pass.next, --count)
    read_times(pass.proc, processes_[pass.next], true, file, pass.ticks, pass.first);
  return pass.next == pass.end;
}

void ProcessTable::finish() {
  if (processes_.size() > pass_->listed ||
      !std::is_sorted(processes_.begin(), processes_.end(),
                      [](const Process& a, const Process& b) { return a.pid < b.pid; }))
    std::sort(processes_.begin(), processes_.end(),
              [](const Process& a, const Process& b) { return a.pid < b.pid; });
  // Ended during the listing: its clock may already have been a new process's of the same pid.
  // It is not listed; whatever runs under its pid now is a new process at the next refresh.
  take_exits([](Process& process) { process.seen_ = 0; });
  for (Process& process : processes_) {
    if (process.seen_ != generation_) {
      close_stat(process);
      close_comm(process);
      close_clock(process);
    }
  }
  std::erase_if(processes_, [&](const Process& process) { return process.seen_ != generation_; });
  pass_.reset();
}

void ProcessTable::visit(int proc_fd, std::int32_t pid, KernelFile& file, std::size_t listed,
                         float ticks, bool first) {
  auto end = processes_.begin() + static_cast<std::ptrdiff_t>(listed);
  auto found = std::lower_bound(processes_.begin(), end, pid,
                                [](const Process& p, std::int32_t key) { return p.pid < key; });
  bool known = found != end && found->pid == pid;
  Process* process = nullptr;
  if (known) {
    process = &*found;
  } else {
    process = &processes_.emplace_back();
    process->pid = pid;
  }
  read_times(proc_fd, *process, known, file, ticks, first);
}

void ProcessTable::read_times(int proc_fd, Process& process, bool known, KernelFile& file,
                              float ticks, bool first) {
  if (process.pidfd_ >= 0) {
    timespec now;
    // Refused only once the process is gone: left unseen, and so dropped.
    if (::clock_gettime(process.clock_, &now) != 0) {
      close_clock(process);
      return;
    }
    std::uint64_t times = clock_ticks(now);
    process.cpu_usage = process.had_times_ ? share_of(process, times, ticks) : 0;
    process.times_ = times;
    process.had_times_ = times != 0;
    process.seen_ = generation_;
    process.read_at_ = part_at_;
    return;
  }

  // Opened before the stat file is read, so that the pidfd is of the process read or of one
  // that ended before, which the next refresh learns.
  int pidfd = -1;
  bool ended = false;
  if (*clocks_ && !first && !process.stat_only_ && held_ < max_held_) {
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
    if (pidfd < 0 && errno == ENOSYS) {
      clocks_ = false;
    } else if (pidfd >= 0 && has_ended(pidfd)) {
      ::close(pidfd);
      pidfd = -1;
      ended = true;
    }
  }

  char path[16];
  stat_path(process.pid, path);
  // None is kept at the first listing, which start-up makes before GTK and the other panels
  // have opened what they need.
  std::optional<std::span<char>> bytes =
      read_held(proc_fd, path, process.stat_fd_, file, !first && pidfd < 0);
  ProcessStat stat;
  // Gone (ENOENT, ESRCH, an empty read) or garbled: not listed. A known one is left unseen, and
  // so dropped with the others that ended.
  if (!bytes || !parse_process_stat(as_text(*bytes), stat)) {
    if (pidfd >= 0)
      ::close(pidfd);
    close_stat(process);
    if (!known)
      processes_.pop_back();
    return;
  }

  std::uint64_t times = saturating_add(stat.utime, stat.stime);
  // A pid that started at another time is a new process: its times are no delta of the old.
  bool same = process.seen_ != 0 && process.start_time_ == stat.start_time;
  float share = !first && same && process.had_times_ ? share_of(process, times, ticks) : 0;
  // The old process's comm file can't tell the new one's name.
  if (!same)
    close_comm(process);
  // A new process under a known pid may have a clock where the old one had none.
  process.stat_only_ = (same && process.stat_only_) || ended;
  process.cpu_usage = share;
  process.name_.assign(stat.name);
  process.times_ = times;
  process.had_times_ = stat.utime != 0 || stat.stime != 0;
  process.start_time_ = stat.start_time;
  process.seen_ = generation_;
  process.read_at_ = part_at_;
  if (pidfd >= 0 && !start_clock(process, pidfd))
    process.stat_only_ = true;
}

std::optional<std::uint64_t> ProcessTable::newest_pid(int proc_fd, KernelFile& file) {
  // "0.30 1.22 1.60 2/345 12345": the last pid handed out in the reader's PID namespace. Only
  // the kernel's own file tells: a container's stand-in (lxcfs) may not follow every pid.
  if (loadavg_.elsewhere())
    return std::nullopt;
  std::optional<std::span<char>> bytes = loadavg_.read(proc_fd, file);
  if (!bytes || loadavg_.elsewhere())
    return std::nullopt;
  std::string_view text = as_text(*bytes);
  std::string_view last;
  for (std::string_view token = take_token(text); !token.empty(); token = take_token(text))
    last = token;
  return parse_u64(last);
}

bool ProcessTable::read_comm(int proc_fd, Process& process, KernelFile& file) {
  char path[16];
  stat_path(process.pid, path, "/comm");
  std::optional<std::string_view> name =
      comm_name(read_held(proc_fd, path, process.comm_fd_, file, true));
  if (!name) {
    close_comm(process);
    return false;
  }
  // A kept file answers for its own process only (under a new one of its pid it fails), but one
  // opened by path is of whatever process has the pid now: ours only while it has not ended.
  if (!has_ended(process.pidfd_))
    process.name_.assign(*name);
  return true;
}

void ProcessTable::refresh_names(int root_fd, KernelFile& file,
                                 std::span<const std::int32_t> pids) {
  UniqueFd fresh;
  for (std::int32_t pid : pids) {
    Process* process = find(pid);
    // A name read by stat file is this refresh's already.
    if (!process || process->pidfd_ < 0)
      continue;
    int proc = proc_.get();
    if (proc < 0) {
      if (fresh.get() < 0)
        fresh = open_directory(root_fd, "proc");
      proc = fresh.get();
    }
    // The comm file costs the kernel a fraction of the stat file, which sums up every thread.
    if (read_comm(proc, *process, file))
      continue;
    char path[16];
    stat_path(pid, path);
    std::optional<std::span<char>> bytes = file.read(proc, path);
    ProcessStat stat;
    if (bytes && parse_process_stat(as_text(*bytes), stat) &&
        stat.start_time == process->start_time_)
      process->name_.assign(stat.name);
  }
}

}  // namespace velmo::system_stats::detail
