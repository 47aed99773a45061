/*
 * Checks the uptime read from proc/uptime under a fake root, and the kernel version against uname.
 * The table test writes one text per case into a fresh root. A separate test keeps one SystemStats
 * while the file changes beneath it.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdint>

#include "fake_root.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::FakeRoot;

struct UptimeCase {
  const char* text;
  std::uint64_t seconds;
};

class Uptime : public ::testing::TestWithParam<UptimeCase> {};

TEST_P(Uptime, WholeSecondsOfTheFirstNumber) {
  FakeRoot root;
  root.write("proc/uptime", GetParam().text);
  EXPECT_EQ(SystemStats::for_cpu(root.c_str()).uptime(), GetParam().seconds);
}

// The fraction is cut, not rounded, so 0.99 gives 0. Digits must end at a dot, whitespace or the
// end of the text: 12x gives 0, not 12. A number too large for 64 bits also gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, Uptime,
                         ::testing::Values(UptimeCase{"12345.67 54321.00\n", 12345},
                                           UptimeCase{"0.99 0.50\n", 0}, UptimeCase{"42", 42},
                                           UptimeCase{"7 8\n", 7}, UptimeCase{"7\n", 7},
                                           UptimeCase{"", 0}, UptimeCase{"\n", 0},
                                           UptimeCase{"abc 1.0\n", 0}, UptimeCase{"-5.0 1\n", 0},
                                           UptimeCase{".5 1\n", 0}, UptimeCase{"12x 1\n", 0},
                                           UptimeCase{"99999999999999999999999.00 1\n", 0}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(UptimeFile, ReadAfreshEachCall) {
  FakeRoot root;
  SystemStats stats = SystemStats::for_cpu(root.c_str());
  EXPECT_EQ(stats.uptime(), 0u);
  root.write("proc/uptime", "100.5 1\n");
  EXPECT_EQ(stats.uptime(), 100u);
  // The same object must now answer 101; a value kept from the earlier read would still be 100.
  root.write("proc/uptime", "101.5 1\n");
  EXPECT_EQ(stats.uptime(), 101u);
}

TEST(KernelVersion, IsTheUnameRelease) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(SystemStats::kernel_version(), std::string(names.release));
}

}  // namespace
}  // namespace velmo::system_stats
