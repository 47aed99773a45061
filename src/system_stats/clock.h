#pragma once

#include <time.h>

#include <cstdint>
#include <functional>

namespace velmo::system_stats {

// Nanoseconds of a clock that only goes forward: CLOCK_MONOTONIC in the program, a clock the
// test moves in tests.
using MonotonicClock = std::function<std::int64_t()>;

inline std::int64_t monotonic_nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace velmo::system_stats
