/*
 * Feeds malformed, oversized and binary text to the collectors through a fake root and checks that
 * they neither crash nor report figures out of range. A single parameterized test writes one text
 * to all the paths, creates the six kinds of SystemStats, refreshes all but the disks twice and
 * then checks limits rather than exact values. What a given text parses to is left open on
 * purpose, so a new case needs just a name and a text.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "fake_root.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::FakeRoot;

struct HostileCase {
  const char* what;
  // A std::string rather than a C string, so that a text can contain NUL bytes.
  std::string text;
};

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

// The same text in every file we read: each kind must survive it, twice, with figures in range.
TEST_P(HostileInput, EveryKindSurvives) {
  FakeRoot root;
  for (const char* path :
       {"proc/stat", "proc/meminfo", "proc/mounts", "proc/uptime", "proc/1/stat", "proc/2/stat",
        "sys/class/net/eth0/statistics/rx_bytes", "sys/class/net/eth0/statistics/tx_bytes",
        "sys/class/hwmon/hwmon0/temp1_label", "sys/class/hwmon/hwmon0/temp1_input",
        "sys/class/thermal/thermal_zone0/temp"})
    root.write(path, GetParam().text);

  const std::array<std::string_view, 1> wanted{"/"};
  SystemStats cpu = SystemStats::for_cpu(root.c_str());
  SystemStats memory = SystemStats::for_memory(root.c_str());
  SystemStats networks = SystemStats::for_networks(root.c_str());
  SystemStats disks = SystemStats::for_disks(wanted, root.c_str());
  SystemStats processes = SystemStats::for_processes(root.c_str());
  SystemStats sensors = SystemStats::for_sensors(root.c_str());
  // The files stay the same between the rounds, so the counters show no time passing. A NaN from
  // dividing by that zero would fail the range checks below, since its comparisons are false.
  for (int i = 0; i < 2; ++i) {
    cpu.refresh_cpu();
    memory.refresh_memory();
    networks.refresh_networks();
    processes.refresh_processes();
    sensors.refresh_sensors();
    (void)cpu.uptime();
  }
  // May run zero times: a text without a usable CPU line is allowed to give an empty list.
  for (const Cpu& c : cpu.cpus()) {
    EXPECT_GE(c.usage, 0);
    EXPECT_LE(c.usage, 100);
  }
  // Must hold for absurd inputs too, such as free memory at the top of 64 bits, where a plain
  // subtraction could wrap.
  EXPECT_LE(memory.used_memory(), memory.total_memory());
  for (const Process& p : processes.processes())
    EXPECT_GE(p.cpu_usage, 0);
  // One sensor from hwmon and one from the thermal zone. They are listed because their files
  // exist, whatever the content, so the count is the same for all texts.
  EXPECT_EQ(sensors.sensors().size(), 2u);
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i)
    text += piece;
  return text;
}

// The explicit length of 13 keeps the text after the first NUL, where the constructor taking just
// a pointer would stop. The enormous numbers do not fit 64 bits at all; those in top_of_64_bits do
// fit, one by one, but overflow as soon as they are added up.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileInput,
    ::testing::Values(
        HostileCase{"empty", ""}, HostileCase{"newlines", "\n\n\n"},
        HostileCase{"nul_bytes", std::string("cpu0 1\0 2\n(\0)", 13)},
        HostileCase{"truncated_cpu_line", "cpu  1 2 3\ncpu0 4 5"},
        HostileCase{"label_only", "cpu0"}, HostileCase{"truncated_process", "1 (bash) S 1 1"},
        HostileCase{"parentheses_reversed", "1 )bash( S 1 1 1 0 -1 0 0 0 0 0 5 5 0 0 20 0 1 0 1"},
        HostileCase{"enormous_numbers",
                    "cpu  99999999999999999999999 1\ncpu0 99999999999999999999999\n"
                    "MemTotal: 99999999999999999999999 kB\n99999999999999999999999\n"},
        HostileCase{"top_of_64_bits",
                    "cpu  18446744073709551615 18446744073709551615 18446744073709551615\n"
                    "cpu0 18446744073709551615 18446744073709551615 18446744073709551615\n"
                    "MemTotal: 18446744073709551615 kB\nMemFree: 18446744073709551615 kB\n"},
        HostileCase{"negative", "cpu  -1 -2\ncpu0 -1\nMemTotal: -5 kB\n-1 (x) S -1\n"},
        HostileCase{"colons_and_escapes", ":::\n\\\\\\ \\040 \\\n: : :\n"},
        HostileCase{"binary", std::string("\xff\xfe\x01\x02\x80(\x90)\xc3", 9)},
        // Larger than any buffer starts out: 1 MB of digits on one line, then of lines.
        HostileCase{"one_huge_line", "cpu0 " + repeated("1234567890", 100000)},
        HostileCase{"many_lines", repeated("cpu0 1 2 3 4 5 6 7 8 9 10\n", 40000)}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace velmo::system_stats
