#include <gtest/gtest.h>

#include <cstdint>

#include "util.h"

namespace velmo {
namespace {

TEST(PrettyBytes, ChoosesTheBandOnTheCountAndRoundsTiesToEven) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.0 B"},
      {999, "999.0 B"},
      {1'000, "1.0 KB"},
      {1'050, "1.1 KB"},  // nearest double to 1.05 lies above it
      {1'250, "1.2 KB"},  // exact tie
      {1'450, "1.4 KB"},  // nearest double to 1.45 lies below it
      {1'536, "1.5 KB"},
      {999'949, "999.9 KB"},
      {999'950, "1000.0 KB"},  // the band is never revised after rounding
      {1'000'000, "1.0 MB"},
      {999'999'999, "1000.0 MB"},
      {1'000'000'000, "1.0 GB"},
      {2'500'000'000, "2.5 GB"},
      {5'000'000'000'000, "5000.0 GB"},
      {18'446'744'073'709'551'615u, "18446744073.7 GB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pretty_bytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace velmo
