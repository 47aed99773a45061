/*
 * Converts text to a float, accepting it only if every character belongs to one finite number.
 */
#include "system_stats/parse.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace velmo::system_stats::detail {

std::optional<float> parse_float(std::string_view text) {
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "45x" parses as 45 but stops short of the end.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace velmo::system_stats::detail
