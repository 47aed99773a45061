/*
 * Checks the amounts, the used share and the graph value that the memory panel derives from
 * /proc/meminfo. A test writes a fake meminfo, and constructing the local Panel runs a single
 * update over it, so labels and probes can be read right away. Text is rounded to nearest while
 * the graph value is rounded down.
 */
#include "memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel_probe.h"
#include "fake_root.h"
#include "labels.h"

namespace velmo::memory {
namespace {

using system_stats::SystemStats;
using testing_support::ChannelProbe;
using testing_support::FakeRoot;
using testing_support::new_label;
using testing_support::text_of;

struct Panel {
  // The labels and probes have default initializers, which run before this body, so the update
  // finds them ready.
  explicit Panel(const FakeRoot& root) {
    MemoryState state{SystemStats::for_memory(root.c_str()),
                      used,
                      total,
                      free,
                      percent,
                      bar.sender(),
                      graph.sender()};
    update(state);
  }
  GRefPtr<GtkLabel> used = new_label(), total = new_label(), free = new_label(),
                    percent = new_label();
  ChannelProbe<double> bar;
  ChannelProbe<std::uint64_t> graph;
};

// Amounts are in kB. MemAvailable and SwapCached hold odd values that would visibly change the
// result if they were used or if SwapCached were taken for Cached.
std::string meminfo(int total, int free, int buffers, int cached, int reclaimable) {
  return "MemTotal:       " + std::to_string(total) +
         " kB\nMemFree:        " + std::to_string(free) +
         " kB\nMemAvailable:   1 kB\nBuffers:        " + std::to_string(buffers) +
         " kB\nCached:         " + std::to_string(cached) +
         " kB\nSwapCached:     999 kB\nSReclaimable:   " + std::to_string(reclaimable) + " kB\n";
}

TEST(MemoryPanel, ShowsAmountsInGigabytesAndTheUsedShare) {
  FakeRoot root;
  // Used is what remains after free, buffers, cached and reclaimable: 16 - 2 - 0.5 - 4 - 0.5 = 9
  // GB, and 9 / 16 = 0.5625.
  root.write("proc/meminfo", meminfo(16'000'000, 2'000'000, 500'000, 4'000'000, 500'000));
  Panel panel(root);
  EXPECT_EQ(text_of(panel.used), "9.0 GB");
  EXPECT_EQ(text_of(panel.total), "16.0 GB");
  EXPECT_EQ(text_of(panel.free), "2.0 GB");
  EXPECT_EQ(text_of(panel.percent), "56.2%");  // 56.25, a tie to even
  EXPECT_EQ(panel.bar.values(), std::vector<double>{0.5625});
  EXPECT_EQ(panel.graph.values(), std::vector<std::uint64_t>{56});
}

TEST(MemoryPanel, SmallMachinesAndAlmostFullMemory) {
  FakeRoot small;
  small.write("proc/meminfo", meminfo(500'000, 250'000, 0, 0, 0));
  EXPECT_EQ(text_of(Panel(small).total), "0.5 GB");

  // 0.99990234375 of the memory in use: the graph rounds down, the text to nearest.
  FakeRoot full;
  full.write("proc/meminfo", meminfo(1'024'000, 100, 0, 0, 0));
  Panel panel(full);
  EXPECT_EQ(text_of(panel.percent), "100.0%");
  EXPECT_EQ(panel.graph.values(), std::vector<std::uint64_t>{99});
}

TEST(MemoryPanel, NoTotalShowsZeroShare) {
  FakeRoot root;
  // An empty file leaves the total at zero, and the share must then be 0 and not the result of 0 /
  // 0.
  root.write("proc/meminfo", "");
  Panel panel(root);
  EXPECT_EQ(text_of(panel.percent), "0.0%");
  EXPECT_EQ(text_of(panel.total), "0.0 GB");
  EXPECT_EQ(panel.bar.values(), std::vector<double>{0.0});
  EXPECT_EQ(panel.graph.values(), std::vector<std::uint64_t>{0});
}

}  // namespace
}  // namespace velmo::memory
