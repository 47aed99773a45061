#include "util.h"

#include "support/label_text.h"

namespace velmo {

std::string pretty_bytes(std::uint64_t bytes) {
  struct Band {
    std::uint64_t divisor;
    const char* unit;
  };
  // The band is chosen on the integer count and never revised after rounding.
  static constexpr Band bands[] = {
      {1'000'000'000, " GB"}, {1'000'000, " MB"}, {1'000, " KB"}, {1, " B"}};
  for (const Band& band : bands) {
    if (bytes >= band.divisor || band.divisor == 1) {
      LabelText text;
      text.append_one_decimal(static_cast<double>(bytes) / static_cast<double>(band.divisor))
          .append(band.unit);
      return std::string(text.view());
    }
  }
  return {};
}

}  // namespace velmo
