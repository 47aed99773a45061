// A temperature input file's text: millidegrees, newlines removed.
#include <cmath>

#include "fuzz_support.h"
#include "system_stats/sensors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Its own copy, sized exactly: the parser works in place, and ASan sees every byte past it.
  std::vector<char> text(data, data + size);
  float degrees = velmo::system_stats::detail::parse_millidegrees(text);
  FUZZ_CHECK(std::isfinite(degrees));
  return 0;
}
