/*
 * Checks how the fields of proc/meminfo become total, free and used memory. The file counts in
 * units of 1024 bytes and the results in units of 1000, so values are scaled by 128/125 and held
 * at the 64-bit maximum. Used memory is the total less free, buffers, cached and reclaimable.
 * Several tests keep one SystemStats over many refreshes, because a field that cannot be read
 * falls back on the value read before it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "fake_root.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::FakeRoot;

constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

// MemAvailable, SwapCached and SUnreclaim are decoys: a parser that matched part of a name, say
// Cached within SwapCached, would pick up their values and get the sums wrong.
std::string meminfo(const std::string& total, const std::string& free, const std::string& buffers,
                    const std::string& cached, const std::string& reclaimable) {
  return "MemTotal:       " + total + " kB\nMemFree:        " + free +
         " kB\nMemAvailable:   1 kB\nBuffers:        " + buffers +
         " kB\nSwapCached:     7777 kB\nCached:         " + cached +
         " kB\nSReclaimable:   " + reclaimable + " kB\nSUnreclaim:     3 kB\n";
}

TEST(Memory, FiguresInKilobytesOfAThousandBytes) {
  FakeRoot root;
  root.write("proc/meminfo", meminfo("16000000", "2000000", "500000", "4000000", "500000"));
  SystemStats stats = SystemStats::for_memory(root.c_str());
  EXPECT_EQ(stats.total_memory(), 16384000u);
  EXPECT_EQ(stats.free_memory(), 2048000u);
  // 16000000 - 2000000 - 500000 - 4000000 - 500000 = 9000000, times 1.024 = 9216000.
  EXPECT_EQ(stats.used_memory(), 9216000u);
}

struct ConversionCase {
  const char* kibibytes;
  std::uint64_t kilobytes;
};

class MemoryConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(MemoryConversion, RemainderDroppedAndNeverWrapped) {
  FakeRoot root;
  root.write("proc/meminfo", meminfo(GetParam().kibibytes, "0", "0", "0", "0"));
  EXPECT_EQ(SystemStats::for_memory(root.c_str()).total_memory(), GetParam().kilobytes);
}

// 124 * 128 / 125 = 126.976 is cut to 126. 144115188075855871 is 2^57 - 1, the largest input whose
// product with 128 still fits 64 bits. The last two straddle the limit of the result:
// 18014398509481984000 would convert to exactly 2^64 and is held at the maximum, while one less
// gives the maximum minus one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryConversion,
    ::testing::Values(ConversionCase{"0", 0}, ConversionCase{"1", 1}, ConversionCase{"124", 126},
                      ConversionCase{"125", 128}, ConversionCase{"1000", 1024},
                      ConversionCase{"144115188075855871", 144115188075855871u * 128 / 125},
                      ConversionCase{"18446744073709551615", largest},
                      ConversionCase{"18014398509481983999", largest - 1},
                      ConversionCase{"18014398509481984000", largest}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Memory, UsedIsZeroWhenTheSubtractedSumExceedsTheTotal) {
  FakeRoot root;
  // 800 + 500 = 1300 is more than the total of 1000, so the result stops at zero.
  root.write("proc/meminfo", meminfo("1000", "800", "0", "500", "0"));
  EXPECT_EQ(SystemStats::for_memory(root.c_str()).used_memory(), 0u);
  // Here the sum of the four fields would itself overflow, and a wrapped sum could slip below the
  // total.
  root.write("proc/meminfo", meminfo("1000", "18446744073709551615", "18446744073709551615",
                                     "18446744073709551615", "18446744073709551615"));
  EXPECT_EQ(SystemStats::for_memory(root.c_str()).used_memory(), 0u);
}

TEST(Memory, MissingFieldKeepsItsPreviousValue) {
  FakeRoot root;
  // Never read: 0.
  root.write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 125 kB\n");
  SystemStats stats = SystemStats::for_memory(root.c_str());
  // Buffers, Cached and SReclaimable have not been seen yet and count as zero, leaving 1024 - 128.
  EXPECT_EQ(stats.used_memory(), 1024u - 128u);

  root.write("proc/meminfo", meminfo("1000", "125", "125", "125", "125"));
  stats.refresh_memory();
  // 125 converts to 128, and it is now subtracted four times.
  EXPECT_EQ(stats.used_memory(), 1024u - 4 * 128u);

  // Cached absent, its value unparsable, or out of range: the earlier figure stands.
  for (const char* text :
       {"MemTotal: 2000 kB\nMemFree: 250 kB\nBuffers: 125 kB\nSReclaimable: 125 kB\n",
        "MemTotal: 2000 kB\nMemFree: 250 kB\nBuffers: 125 kB\nCached: x kB\nSReclaimable: 125 kB\n",
        "MemTotal: 2000 kB\nMemFree: 250 kB\nBuffers: 125 kB\nCached: 99999999999999999999999 "
        "kB\nSReclaimable: 125 kB\n",
        "MemTotal: 2000 kB\nMemFree: 250 kB\nBuffers: 125 kB\nCached:\nSReclaimable: 125 kB\n"}) {
    root.write("proc/meminfo", text);
    stats.refresh_memory();
    EXPECT_EQ(stats.total_memory(), 2048u) << text;
    EXPECT_EQ(stats.free_memory(), 256u) << text;
    // Total and free are new, 2048 and 256. Cached still contributes the 128 from the complete
    // file above, alongside 128 each for Buffers and SReclaimable. The same object runs through
    // all the texts, so a bad one must not overwrite that figure.
    EXPECT_EQ(stats.used_memory(), 2048u - 256u - 3 * 128u) << text;
  }
}

TEST(Memory, UnreadableFileChangesNothing) {
  FakeRoot root;
  root.write("proc/meminfo", meminfo("16000000", "2000000", "500000", "4000000", "500000"));
  SystemStats stats = SystemStats::for_memory(root.c_str());
  // The same object is refreshed throughout, so a single text that reset a figure would show up in
  // the checks.
  for (const char* text : {"", "MemTotal", "garbage\n\n\n"}) {
    root.write("proc/meminfo", text);
    stats.refresh_memory();
    EXPECT_EQ(stats.total_memory(), 16384000u);
    EXPECT_EQ(stats.used_memory(), 9216000u);
  }
  root.remove("proc/meminfo");
  stats.refresh_memory();
  EXPECT_EQ(stats.free_memory(), 2048000u);
}

}  // namespace
}  // namespace velmo::system_stats
