#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "fake_root.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::FakeRoot;

// /proc/stat with the given per-processor fields; the machine-wide line is of no concern here.
std::string proc_stat(const std::vector<std::string>& processors) {
  std::string text = "cpu  1 2 3 4 5 6 7 8 9 10\n";
  for (std::size_t i = 0; i < processors.size(); ++i)
    text += "cpu" + std::to_string(i) + " " + processors[i] + "\n";
  return text + "intr 12345 1 2 3\nctxt 999\nbtime 1700000000\n";
}

std::vector<float> usages(const SystemStats& stats) {
  std::vector<float> result;
  for (const Cpu& cpu : stats.cpus())
    result.push_back(cpu.usage);
  return result;
}

struct DeltaCase {
  const char* what;
  const char* before;
  const char* after;
  float usage;
};

class CpuDelta : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(CpuDelta, UsageBetweenTwoReadings) {
  const DeltaCase& c = GetParam();
  FakeRoot root;
  root.write("proc/stat", proc_stat({c.before}));
  SystemStats stats = SystemStats::for_cpu(root.c_str());
  stats.refresh_cpu();
  root.write("proc/stat", proc_stat({c.after}));
  stats.refresh_cpu();
  ASSERT_EQ(stats.cpus().size(), 1u);
  EXPECT_FLOAT_EQ(stats.cpus()[0].usage, c.usage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CpuDelta,
    ::testing::Values(
        DeltaCase{"half busy", "100 0 100 200 0 0 0 0 0 0", "150 0 150 300 0 0 0 0 0 0", 50},
        // irq, softirq and steal are work; iowait is not.
        DeltaCase{"irq softirq steal", "0 0 0 0 0 0 0 0", "10 5 5 50 20 4 4 2", 30},
        // guest is already counted in user: adding it would count it twice.
        DeltaCase{"guest left out", "0 0 0 0 0 0 0 0 0 0", "10 0 0 90 0 0 0 0 1000 1000", 10},
        DeltaCase{"missing trailing fields", "10 0 0 10", "20 0 0 20", 50},
        // Δwork 0 counts as 1.
        DeltaCase{"idle over 100 ticks", "0 0 0 1000", "0 0 0 1100", 1},
        DeltaCase{"nothing moved", "5 5 5 5", "5 5 5 5", 100},
        DeltaCase{"counters went backwards", "500 0 0 500", "100 0 0 100", 100},
        // A field that went down contributes 0, the others count as they moved.
        DeltaCase{"idle went backwards while work moved on", "0 0 0 500", "300 0 0 300", 100},
        // iowait is no reliable counter: 19 ticks of work and 20 idle while it fell by 40.
        DeltaCase{"iowait fell below the work done", "100 0 50 1000 500 0 0 0",
                  "115 0 54 1020 460 0 0 0", 19 / 39.0f * 100},
        DeltaCase{"iowait fell over a second", "100 0 50 1000 500", "110 0 59 1081 460", 19},
        // Accounting moved steal back: user and system still did 60 ticks of 160.
        DeltaCase{"steal fell while work was done", "100 0 100 800 0 0 0 50",
                  "150 0 110 900 0 0 0 20", 37.5},
        DeltaCase{"counters near the top of 64 bits", "18446744073709551000 0 0 0",
                  "18446744073709551100 0 0 100", 50}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(Cpu, FirstRefreshBuildsTheListAtZeroInFileOrder) {
  FakeRoot root;
  root.write("proc/stat", "cpu  0 0 0 0\ncpu1 10 0 0 10\ncpu0 20 0 0 0\ncpu3 0 0 0 30\nintr 1\n");
  SystemStats stats = SystemStats::for_cpu(root.c_str());
  EXPECT_TRUE(stats.cpus().empty()) << "nothing is read at creation";
  stats.refresh_cpu();
  EXPECT_EQ(usages(stats), (std::vector<float>{0, 0, 0}));

  root.write("proc/stat", "cpu  0 0 0 0\ncpu1 20 0 0 20\ncpu0 30 0 0 0\ncpu3 0 0 0 40\nintr 1\n");
  stats.refresh_cpu();
  EXPECT_EQ(usages(stats), (std::vector<float>{50, 100, 10}));
}

TEST(Cpu, UnreadableCountersKeepThePreviousUsages) {
  FakeRoot root;
  root.write("proc/stat", proc_stat({"0 0 0 0", "0 0 0 0"}));
  SystemStats stats = SystemStats::for_cpu(root.c_str());
  stats.refresh_cpu();
  root.write("proc/stat", proc_stat({"25 0 0 75", "50 0 0 50"}));
  stats.refresh_cpu();
  const std::vector<float> expected{25, 50};
  ASSERT_EQ(usages(stats), expected);

  for (const char* broken :
       {"", "cpu  1 2 3\n", "cpu  1 2\ncpu0 1 2\ncpu1\n", "cpu  1\ncpu0 abc 1\ncpu1 1 1\n",
        "cpu  1\ncpu0 99999999999999999999999 1\ncpu1 1 1\n"}) {
    root.write("proc/stat", broken);
    stats.refresh_cpu();
    EXPECT_EQ(usages(stats), expected) << "after " << ::testing::PrintToString(broken);
  }
  root.remove("proc/stat");
  stats.refresh_cpu();
  EXPECT_EQ(usages(stats), expected);

  // Deltas resume from the last good reading.
  root.write("proc/stat", proc_stat({"50 0 0 150", "100 0 0 100"}));
  stats.refresh_cpu();
  EXPECT_EQ(usages(stats), expected);
}

// /proc/stat with the given processors, each as its number and fields.
std::string labelled_stat(const std::vector<std::pair<int, std::string>>& processors) {
  std::string text = "cpu  1 2 3 4 5 6 7 8 9 10\n";
  for (const auto& [number, fields] : processors)
    text += "cpu" + std::to_string(number) + " " + fields + "\n";
  return text + "intr 12345 1 2 3\n";
}

struct PairingCase {
  const char* what;
  std::vector<std::pair<int, std::string>> before, after;
  std::vector<float> usages;
};

class CpuPairing : public ::testing::TestWithParam<PairingCase> {};

// Each processor is measured against its own earlier reading, found by its label; one seen for
// the first time reports 0, one that went away is dropped.
TEST_P(CpuPairing, ProcessorsArePairedByLabel) {
  const PairingCase& c = GetParam();
  FakeRoot root;
  root.write("proc/stat", labelled_stat(c.before));
  SystemStats stats = SystemStats::for_cpu(root.c_str());
  stats.refresh_cpu();
  root.write("proc/stat", labelled_stat(c.after));
  stats.refresh_cpu();
  std::vector<float> measured = usages(stats);
  ASSERT_EQ(measured.size(), c.usages.size());
  for (std::size_t i = 0; i < measured.size(); ++i)
    EXPECT_FLOAT_EQ(measured[i], c.usages[i]) << "processor at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CpuPairing,
    ::testing::Values(
        // cpu6 went offline and cpu8 came online: by position cpu7 would be measured against
        // cpu6's far larger counters, and cpu8 against cpu7's.
        PairingCase{"renumbered with the same count",
                    {{0, "0 0 0 0"}, {6, "5000 0 0 5000"}, {7, "0 0 0 0"}},
                    {{0, "10 0 0 90"}, {7, "30 0 0 70"}, {8, "50 0 0 50"}},
                    {10, 30, 0}},
        PairingCase{"one more at the end",
                    {{0, "0 0 0 0"}, {1, "0 0 0 0"}},
                    {{0, "10 0 0 90"}, {1, "20 0 0 80"}, {2, "90 0 0 10"}},
                    {10, 20, 0}},
        PairingCase{"one more in the middle",
                    {{0, "0 0 0 0"}, {2, "0 0 0 0"}},
                    {{0, "10 0 0 90"}, {1, "90 0 0 10"}, {2, "20 0 0 80"}},
                    {10, 0, 20}},
        PairingCase{"one fewer",
                    {{0, "0 0 0 0"}, {1, "700 0 0 700"}, {2, "0 0 0 0"}},
                    {{0, "10 0 0 90"}, {2, "40 0 0 60"}},
                    {10, 40}},
        // Not the kernel's order: found all the same.
        PairingCase{"out of order",
                    {{3, "0 0 0 0"}, {1, "0 0 0 0"}, {2, "0 0 0 0"}},
                    {{2, "30 0 0 70"}, {3, "10 0 0 90"}, {1, "20 0 0 80"}},
                    {30, 10, 20}}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The handles of one share refreshed in the same tick measure with one reading of /proc/stat,
// the first one's; a handle refreshed again reads afresh, never measuring against itself.
TEST(SharedProcStat, HandlesOfOneTickTakeOneReading) {
  FakeRoot root;
  root.write("proc/stat", proc_stat({"0 0 0 0"}));
  ProcStatShare share(root.c_str());
  SystemStats processes = SystemStats::for_processes(share);
  SystemStats cpu = SystemStats::for_cpu(share);
  cpu.refresh_cpu();
  EXPECT_EQ(usages(cpu), std::vector<float>{0});

  root.write("proc/stat", proc_stat({"50 0 0 50"}));
  processes.refresh_processes();
  // Written after the tick's one reading: not seen in this tick.
  root.write("proc/stat", proc_stat({"150 0 0 50"}));
  cpu.refresh_cpu();
  EXPECT_EQ(usages(cpu), std::vector<float>{50});
  cpu.refresh_cpu();
  EXPECT_EQ(usages(cpu), std::vector<float>{100});
}

TEST(Cpu, MissingRootReadsNothing) {
  SystemStats stats = SystemStats::for_cpu("/nonexistent/velmo-root");
  stats.refresh_cpu();
  EXPECT_TRUE(stats.cpus().empty());
}

}  // namespace
}  // namespace velmo::system_stats
