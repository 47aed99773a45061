#include "system_stats/descriptors.h"

#include <sys/resource.h>

#include <algorithm>

namespace velmo::system_stats::detail {

namespace {

// More kept descriptors cost the kernel memory for little gain.
constexpr std::size_t kMostKept = 4096;

}  // namespace

std::size_t stat_file_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  if (limit.rlim_cur == RLIM_INFINITY)
    return kMostKept;
  if (limit.rlim_cur < 2 * kReservedDescriptors)
    return 0;
  return std::min<std::size_t>(limit.rlim_cur - kReservedDescriptors, kMostKept);
}

}  // namespace velmo::system_stats::detail
