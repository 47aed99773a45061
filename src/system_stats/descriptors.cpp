#include "system_stats/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <limits>

namespace velmo::system_stats {

namespace {

// The kernel grows a process's descriptor table with a wait for every CPU to pass a quiescent
// point once threads share it: 10-40 ms when the collectors first move a descriptor high after
// GTK has started its threads. Grown here, while the process has one thread, it costs nothing.
void grow_descriptor_table() {
  int probe = ::open("/", O_PATH | O_CLOEXEC);
  if (probe >= 0)
    ::close(detail::move_high(probe));
}

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // An unlimited hard limit is refused for open files; what the soft limit was then stands.
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  grow_descriptor_table();
}

std::optional<std::uint64_t> descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

namespace detail {

std::size_t stat_file_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  if (limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<std::size_t>::max();
  if (limit.rlim_cur < 2 * reserved_descriptors)
    return 0;
  return static_cast<std::size_t>(limit.rlim_cur - reserved_descriptors);
}

int move_high(int fd) {
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, FD_SETSIZE);
  if (high < 0)
    return fd;
  ::close(fd);
  return high;
}

}  // namespace detail
}  // namespace velmo::system_stats
