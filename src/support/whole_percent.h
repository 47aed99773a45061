#pragma once

#include <cstdint>

namespace velmo {

// The integer part of a percentage for a graph sample; a negative value or one that is not a
// number gives 0.
inline std::uint64_t whole_percent(double percent) {
  if (!(percent > 0.0))
    return 0;
  if (percent >= 18446744073709551615.0)
    return UINT64_MAX;
  return static_cast<std::uint64_t>(percent);
}

}  // namespace velmo
