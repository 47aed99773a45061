/*
 * Holds the collectors to a steady state in which a refresh makes no heap allocation. The included
 * counter replaces malloc and its relatives for the whole binary, and allocations_of() takes the
 * difference around a call. Each test first refreshes a few times so that buffers reach their
 * size, then measures one more round. The same check runs on a made-up tree, on the running system
 * and on real processes in their own PID namespace.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "allocation_counter.h"
#include "fake_root.h"
#include "pid_namespace.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::allocations;
using testing_support::FakeRoot;

// The counter is shared by the whole process, so allocations of other threads during the call
// count as well. Wrapping the lambda in a std::function happens before the first reading and stays
// out of the result.
std::size_t allocations_of(const std::function<void()>& refresh) {
  std::size_t before = allocations.load();
  refresh();
  return allocations.load() - before;
}

void write_tree(const FakeRoot& root) {
  std::string stat = "cpu  100 0 100 800 0 0 0 0 0 0\n";
  for (int i = 0; i < 64; ++i)
    stat += "cpu" + std::to_string(i) + " 10 0 10 80 0 0 0 0 0 0\n";
  root.write("proc/stat", stat + "intr 1 2 3\nctxt 4\n");
  root.write("proc/meminfo",
             "MemTotal: 16000000 kB\nMemFree: 2000000 kB\nBuffers: 500000 kB\n"
             "Cached: 4000000 kB\nSReclaimable: 500000 kB\n");
  root.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
  for (const char* name : {"eth0", "wlan0", "lo"}) {
    root.write(std::string("sys/class/net/") + name + "/statistics/rx_bytes", "123456789\n");
    root.write(std::string("sys/class/net/") + name + "/statistics/tx_bytes", "987654321\n");
  }
  // Eight labelled channels here and the thermal zone below give the 9 sensors expected later.
  for (int i = 1; i <= 8; ++i) {
    std::string channel = "sys/class/hwmon/hwmon0/temp" + std::to_string(i);
    root.write(channel + "_label", "Core " + std::to_string(i) + "\n");
    root.write(channel + "_input", "41250\n");
  }
  root.write("sys/class/thermal/thermal_zone0/temp", "45500\n");
}

// The test tree, then the running system's own files.
class SteadyState : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { write_tree(tree); }
  const char* root() const { return GetParam() ? "/" : tree.c_str(); }
  FakeRoot tree;
};

TEST_P(SteadyState, RefreshAllocatesNothing) {
  SystemStats cpu = SystemStats::for_cpu(root());
  SystemStats memory = SystemStats::for_memory(root());
  // One watched interface listed, one looked for at every refresh.
  const std::string_view watched[] = {"eth0", "absent0"};
  SystemStats networks = SystemStats::for_networks(watched, root());
  SystemStats sensors = SystemStats::for_sensors(root());
  // The wrappers are built once up front, so the measured calls do nothing but refresh.
  const std::function<void()> refreshes[] = {
      [&] { cpu.refresh_cpu(); },           [&] { memory.refresh_memory(); },
      [&] { networks.refresh_networks(); }, [&] { (void)disk_space("/"); },
      [&] { sensors.refresh_sensors(); },   [&] { (void)cpu.uptime(); }};
  // The first refreshes may still grow buffers to the files' sizes.
  for (int i = 0; i < 2; ++i) {
    for (const auto& refresh : refreshes)
      refresh();
  }
  for (std::size_t i = 0; i < std::size(refreshes); ++i)
    EXPECT_EQ(allocations_of(refreshes[i]), 0u) << "refresh " << i;
  // Counts are known for the made-up tree but not for the running system. They show that the
  // refreshes really read the files, since reading nothing would allocate nothing too. One network
  // remains: absent0 has no files and lo is not watched.
  if (!GetParam()) {
    EXPECT_EQ(cpu.cpus().size(), 64u);
    EXPECT_EQ(networks.networks().size(), 1u);
    EXPECT_EQ(sensors.sensors().size(), 9u);
  }
}

INSTANTIATE_TEST_SUITE_P(Roots, SteadyState, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "system" : "tree"; });

TEST(SteadyStateProcesses, RefreshOfAnUnchangedListAllocatesNothing) {
  FakeRoot root;
  root.write("proc/stat", "cpu  100 0 0 0\ncpu0 100 0 0 0\n");
  for (int pid = 1; pid <= 200; ++pid) {
    // The name contains spaces and the start time stays at 77, so each refresh meets the same 200
    // processes.
    root.write("proc/" + std::to_string(pid) + "/stat",
               std::to_string(pid) + " (process " + std::to_string(pid) +
                   " long name) S 1 1 1 0 -1 0 0 0 0 0 5 5 0 0 20 0 1 0 77 0 0\n");
  }
  SystemStats stats = SystemStats::for_processes(root.c_str());
  stats.refresh_processes();
  EXPECT_EQ(allocations_of([&] { stats.refresh_processes(); }), 0u);
  EXPECT_EQ(stats.processes().size(), 200u);
}

// Real processes timed by their clocks, in a PID namespace where none come or go: neither the
// refresh nor reading the shown rows' names again allocates. Needs root.
TEST(SteadyStateProcesses, RefreshByClocksAllocatesNothing) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "PID namespaces need root";
  // The body runs in a forked child, where a failed expectation would not reach this process. It
  // prints its numbers to `out` instead, and they are checked here afterwards.
  testing_support::Report report = testing_support::in_pid_namespace([](FILE* out) {
    std::int32_t shown[3];
    int row = 0;
    for (const char* name : {"one", "two", "three"})
      shown[row++] = testing_support::start_process(name, 1, false);
    // The plain root works here because the namespace has its own /proc mounted, which lists its
    // own processes alone.
    SystemStats stats = SystemStats::for_processes("/");
    stats.refresh_processes();
    stats.refresh_processes();
    std::size_t allocated = allocations_of([&] {
      stats.refresh_processes();
      stats.refresh_names(shown);
    });
    // Printing stays outside the counted part, because stdio may allocate a buffer of its own.
    std::fprintf(out, "allocations %zu\nlisted %zu\n", allocated, stats.processes().size());
  });
  ASSERT_EQ(report.count("error"), 0u) << ::testing::PrintToString(report["error"]);
  // The three started processes and process 1, which runs the body, make 4.
  EXPECT_EQ(report["listed"], std::vector<std::string>{"4"});
  EXPECT_EQ(report["allocations"], std::vector<std::string>{"0"});
}

// The control for the tests above: if the replaced malloc were not in effect, their zeros would
// mean nothing. A string of 100 characters does not fit inside the string object, so its text
// needs the heap.
TEST(AllocationCounter, SeesAllocations) {
  EXPECT_GT(allocations_of([] { delete new std::string(100, 'x'); }), 0u);
}

}  // namespace
}  // namespace velmo::system_stats
