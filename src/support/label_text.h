#pragma once

// A short label text built on the stack, so that a tick writes its labels without allocating.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmo {

class LabelText {
 public:
  static constexpr std::size_t capacity = 127;

  LabelText& append(std::string_view text) {
    std::size_t n = text.size() < capacity - length_ ? text.size() : capacity - length_;
    for (std::size_t i = 0; i < n; ++i)
      buffer_[length_ + i] = text[i];
    length_ += n;
    buffer_[length_] = '\0';
    return *this;
  }

  // Fixed-point with one decimal, rounded to nearest from the exact binary value, ties to even.
  LabelText& append_one_decimal(double value) {
    if (value == 0.0)
      value = 0.0;  // no "-0.0"
    return append_chars(std::chars_format::fixed, value, 1);
  }

  // A percentage as the window writes it: one decimal, then "%" ("37.5%").
  LabelText& append_percent(double percent) { return append_one_decimal(percent).append("%"); }

  // The shortest text that reads back as the same float, never with an exponent.
  LabelText& append_shortest(float value) {
    if (value == 0.0f)
      value = 0.0f;
    auto [end, error] =
        std::to_chars(buffer_ + length_, buffer_ + capacity, value, std::chars_format::fixed);
    if (error == std::errc())
      commit(end);
    return *this;
  }

  // pretty_bytes's text: a byte count in decimal units, chosen on the integer count ("1.5 KB",
  // "999.0 B"). The panels and graphs write it here, so that a tick allocates nothing.
  LabelText& append_pretty_bytes(std::uint64_t bytes) {
    struct Band {
      std::uint64_t divisor;
      const char* unit;
    };
    static constexpr Band bands[] = {
        {1'000'000'000, " GB"}, {1'000'000, " MB"}, {1'000, " KB"}, {1, " B"}};
    for (const Band& band : bands) {
      if (bytes >= band.divisor || band.divisor == 1) {
        // The band is never revised after rounding: 999,950 bytes are "1000.0 KB".
        return append_one_decimal(static_cast<double>(bytes) / static_cast<double>(band.divisor))
            .append(band.unit);
      }
    }
    return *this;
  }

  LabelText& append_unsigned(std::uint64_t value) {
    auto [end, error] = std::to_chars(buffer_ + length_, buffer_ + capacity, value);
    if (error == std::errc())
      commit(end);
    return *this;
  }

  LabelText& append_signed(std::int64_t value) {
    auto [end, error] = std::to_chars(buffer_ + length_, buffer_ + capacity, value);
    if (error == std::errc())
      commit(end);
    return *this;
  }

  const char* c_str() const { return buffer_; }
  std::string_view view() const { return {buffer_, length_}; }

 private:
  LabelText& append_chars(std::chars_format format, double value, int precision) {
    auto [end, error] =
        std::to_chars(buffer_ + length_, buffer_ + capacity, value, format, precision);
    if (error == std::errc())
      commit(end);
    return *this;
  }
  void commit(char* end) {
    length_ = static_cast<std::size_t>(end - buffer_);
    buffer_[length_] = '\0';
  }

  char buffer_[capacity + 1] = {};
  std::size_t length_ = 0;
};

}  // namespace velmo
