#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

// Parsing of kernel text. Never locale-dependent: GTK sets the user's locale, and a comma
// decimal separator must not change what a kernel file says.
namespace velmo::system_stats::detail {

inline bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Inline: these run for every field of every file, every tick.

inline void skip_blanks(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i]))
    ++i;
  text.remove_prefix(i);
}

// Up to the next '\n', which is consumed but not returned.
inline std::string_view take_line(std::string_view& text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// Up to the next blank or '\n', after skipping blanks; empty at the end of the line.
inline std::string_view take_token(std::string_view& text) {
  skip_blanks(text);
  std::size_t end = 0;
  while (end < text.size() && !is_blank(text[end]) && text[end] != '\n')
    ++end;
  std::string_view token = text.substr(0, end);
  text.remove_prefix(end);
  return token;
}

// The decimal digits at the front of `text`, consumed. Absent when there are none or the number
// doesn't fit: an out-of-range figure is as good as no figure.
inline std::optional<std::uint64_t> take_u64(std::string_view& text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc())
    return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// `text` when it is a decimal number and nothing else.
inline std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::optional<std::uint64_t> value = take_u64(text);
  if (!text.empty())
    return std::nullopt;
  return value;
}
// `text` when it is a finite decimal number and nothing else.
std::optional<float> parse_float(std::string_view text);

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product))
    return std::numeric_limits<std::uint64_t>::max();
  return product;
}

}  // namespace velmo::system_stats::detail
