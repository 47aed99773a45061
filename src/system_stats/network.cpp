#include "system_stats/network.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "system_stats/descriptors.h"
#include "system_stats/parse.h"

namespace velmo::system_stats {

namespace {

// The step an interval is counted in, nanoseconds: a tenth of a second. A tick that a busy
// machine holds up by a few tens of milliseconds still shows its second's bytes as they are,
// and a gap its mean within 5 %.
constexpr std::int64_t step = 100'000'000;
constexpr std::uint64_t steps_a_second = 10;

}  // namespace

std::uint64_t bytes_per_second(std::uint64_t bytes, std::int64_t nanoseconds) {
  if (nanoseconds <= 0)
    return 0;
  std::uint64_t steps = (static_cast<std::uint64_t>(nanoseconds) + step / 2) / step;
  if (steps == 0)
    return 0;
  // bytes × 10 / steps without overflow: an interval has fewer than 2^37 steps.
  std::uint64_t whole = bytes / steps;
  std::uint64_t share = (bytes % steps * steps_a_second + steps / 2) / steps;
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  if (whole > (largest - share) / steps_a_second)
    return largest;
  return whole * steps_a_second + share;
}

}  // namespace velmo::system_stats

namespace velmo::system_stats::detail {

namespace {

constexpr char net_directory[] = "sys/class/net";

std::string counter_path(std::string_view name, std::string_view counter) {
  std::string path(net_directory);
  path.append("/").append(name).append("/statistics/").append(counter);
  return path;
}

UniqueFd open_counter(int root_fd, const std::string& path) {
  int fd = ::openat(root_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
  return UniqueFd(fd < 0 ? fd : move_high(fd));
}

// A counter is "%llu\n"; anything else is unreadable.
std::optional<std::uint64_t> read_counter(int fd, KernelFile& file) {
  if (fd < 0)
    return std::nullopt;
  std::optional<std::span<char>> bytes = file.read_again(fd);
  if (!bytes)
    return std::nullopt;
  std::string_view text = as_text(*bytes);
  if (text.ends_with('\n'))
    text.remove_suffix(1);
  return parse_u64(text);
}

// One that can't be read reads as 0; one read again after a refresh it could not be read at
// starts afresh, since the interval before it is unknown.
void take(std::optional<std::uint64_t> value, std::uint64_t& current, std::uint64_t& previous,
          bool& read) {
  previous = current;
  current = value.value_or(0);
  if (value && !read)
    previous = current;
  read = value.has_value();
}

using stat_t = struct stat;

bool same_file(const stat_t& a, const stat_t& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void NetworkTable::list(int root_fd, KernelFile& file, DirectoryReader& directories,
                        std::span<const std::string_view> watched, MonotonicClock clock) {
  watched_.assign(watched.begin(), watched.end());
  clock_ = std::move(clock);
  list_now(root_fd, file, directories);
}

void NetworkTable::list_now(int root_fd, KernelFile& file, DirectoryReader& directories) {
  interfaces_.clear();
  sources_.clear();
  keep_open_ = may_keep_descriptors();
  UniqueFd net = open_directory(root_fd, net_directory);
  listed_ = net.get() >= 0 || !is_transient(errno);
  if (net.get() >= 0) {
    // Symbolic links included: that is what every interface of sysfs is. Given names to watch,
    // only those: the counters of the others (lo, bridges, a container's veths) would be read
    // every second for nothing.
    directories.for_each(net.get(), [&](std::string_view name, unsigned char) {
      if (watched_.empty() || std::find(watched_.begin(), watched_.end(), name) != watched_.end())
        add(name);
    });
  }
  missing_.clear();
  for (const std::string& name : watched_) {
    if (std::none_of(interfaces_.begin(), interfaces_.end(),
                     [&](const NetworkInterface& interface) { return interface.name == name; }))
      missing_.push_back(Missing{name, counter_path(name, "rx_bytes")});
  }
  read_counters(root_fd, file);
}

void NetworkTable::add(std::string_view name) {
  auto at = std::lower_bound(
      interfaces_.begin(), interfaces_.end(), name,
      [](const NetworkInterface& interface, std::string_view key) { return interface.name < key; });
  auto index = at - interfaces_.begin();
  interfaces_.insert(at, NetworkInterface{.name = std::string(name)});
  Source source;
  source.rx.path = counter_path(name, "rx_bytes");
  source.tx.path = counter_path(name, "tx_bytes");
  sources_.insert(sources_.begin() + index, std::move(source));
}

void NetworkTable::refresh(int root_fd, KernelFile& file, DirectoryReader& directories) {
  if (!listed_) {
    list_now(root_fd, file, directories);
    return;
  }
  // Found now, read now: this interval shows nothing of it, the next one its traffic.
  look_for_missing(root_fd);
  read_counters(root_fd, file);
}

void NetworkTable::read_counters(int root_fd, KernelFile& file) {
  std::int64_t now = clock_();
  std::int64_t interval = now - read_at_;
  read_at_ = now;
  for (std::size_t i = 0; i < interfaces_.size(); ++i) {
    Source& source = sources_[i];
    bool known = source.opened.st_ino != 0;
    struct stat now;
    if (!keep_open_ || !known || ::fstatat(root_fd, source.rx.path.c_str(), &now, 0) != 0 ||
        !same_file(now, source.opened)) {
      source.rx.fd = open_counter(root_fd, source.rx.path);
      source.tx.fd = open_counter(root_fd, source.tx.path);
      bool identified = source.rx.fd.get() >= 0 && ::fstat(source.rx.fd.get(), &now) == 0;
      // Renamed away, gone, or another interface under the name: what was counted before is
      // not this name's.
      if (known && (!identified || !same_file(now, source.opened)))
        source.rx.read = source.tx.read = false;
      source.opened = identified ? now : stat_t{};
    } else if (source.tx.fd.get() < 0) {
      source.tx.fd = open_counter(root_fd, source.tx.path);
    }
    NetworkInterface& interface = interfaces_[i];
    take(read_counter(source.rx.fd.get(), file), interface.rx_bytes, interface.rx_bytes_previous,
         source.rx.read);
    take(read_counter(source.tx.fd.get(), file), interface.tx_bytes, interface.tx_bytes_previous,
         source.tx.read);
    interface.interval = interval;
    if (!keep_open_) {
      source.rx.fd = UniqueFd();
      source.tx.fd = UniqueFd();
    }
  }
}

void NetworkTable::look_for_missing(int root_fd) {
  for (auto missing = missing_.begin(); missing != missing_.end();) {
    if (::faccessat(root_fd, missing->rx_path.c_str(), F_OK, 0) != 0) {
      ++missing;
      continue;
    }
    add(missing->name);
    missing = missing_.erase(missing);
  }
}

}  // namespace velmo::system_stats::detail
