/*
 * Checks what the CPU panel writes to its label, its total bar and graph, and its per-core bars
 * and graphs as processor ticks change. A test typically writes a fake /proc/stat, runs the
 * panel's update and reads back the label text and the values the channel probes collected. Usage
 * is the difference between two readings, so a non-zero figure takes one update for the baseline
 * and a second after the file is rewritten. The last test runs the process panel too, because the
 * two panels share one reading.
 */
#include "cpu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "built_interface.h"
#include "channel_probe.h"
#include "fake_root.h"
#include "labels.h"
#include "processes.h"
#include "util.h"

namespace velmo::cpu {
namespace {

using system_stats::SystemStats;
using testing_support::ChannelProbe;
using testing_support::FakeRoot;
using testing_support::new_label;
using testing_support::text_of;

struct Tick {
  int work;  // user ticks
  int idle;
};

// Processors are numbered from 0 in vector order, with work in the first counter and idle in the
// fourth. The aggregate line stays at zero, so the totals the tests expect can come only from the
// numbered lines.
void write_stat(const FakeRoot& root, const std::vector<Tick>& cpus) {
  std::string text = "cpu  0 0 0 0 0 0 0 0 0 0\n";
  for (std::size_t i = 0; i < cpus.size(); ++i)
    text += "cpu" + std::to_string(i) + " " + std::to_string(cpus[i].work) + " 0 0 " +
            std::to_string(cpus[i].idle) + " 0 0 0 0 0 0\n";
  root.write("proc/stat", text);
}

struct Panel {
  explicit Panel(const FakeRoot& root)
      : state{SystemStats::for_cpu(root.c_str()),
              label,
              total_bar.sender(),
              total_graph.sender(),
              {},
              {}} {
    for (std::size_t i = 0; i < core_slots; ++i) {
      state.core_bars[i] = core_bars[i].sender();
      state.core_graphs[i] = core_graphs[i].sender();
    }
  }

  void update_once() { update(state); }

  GRefPtr<GtkLabel> label = new_label();
  ChannelProbe<double> total_bar;
  ChannelProbe<std::uint64_t> total_graph;
  std::array<ChannelProbe<double>, core_slots> core_bars;
  std::array<ChannelProbe<std::uint64_t>, core_slots> core_graphs;
  // Must stay below the label and the probes: members are initialized in declaration order, and
  // the initializer of the state takes the label and the senders from them.
  CpuState state;
};

// Starts from zeroed counters and then lets each processor do `work` of `all` ticks.
Panel after_interval(const FakeRoot& root, const std::vector<Tick>& interval) {
  // The zero baseline has as many processors as the interval, so the difference is the interval
  // itself: {20, 80} is 20 of 100 ticks, or 20%. The first update has to run before the file is
  // rewritten, or the baseline is lost.
  write_stat(root, std::vector<Tick>(interval.size(), {0, 0}));
  Panel panel(root);
  panel.update_once();
  write_stat(root, interval);
  panel.update_once();
  return panel;
}

TEST(CpuPanel, StartsAtZero) {
  FakeRoot root;
  // Counters that are already non-zero show that the first reading is just a baseline: 500 of 1000
  // ticks would otherwise come out as 50%.
  write_stat(root, std::vector<Tick>(8, {500, 500}));
  Panel panel(root);
  panel.update_once();
  EXPECT_EQ(text_of(panel.label), "0.0%");
  EXPECT_EQ(panel.total_bar.values(), std::vector<double>{0.0});
  EXPECT_EQ(panel.total_graph.values(), std::vector<std::uint64_t>{0});
  for (std::size_t i = 0; i < core_slots; ++i) {
    EXPECT_EQ(panel.core_bars[i].values(), std::vector<double>{0.0});
    EXPECT_EQ(panel.core_graphs[i].values(), std::vector<std::uint64_t>{0});
  }
}

TEST(CpuPanel, SendsEachCoreAndTheMean) {
  FakeRoot root;
  std::vector<Tick> interval;
  // The usages 10, 20 and so on up to 80 add up to 360, and 360 / 8 is the mean of 45.
  for (int usage = 10; usage <= 80; usage += 10)
    interval.push_back({usage, 100 - usage});
  Panel panel = after_interval(root, interval);
  EXPECT_EQ(text_of(panel.label), "45.0%");
  EXPECT_DOUBLE_EQ(panel.total_bar.values().back(), 0.45);
  EXPECT_EQ(panel.total_graph.values().back(), 45u);
  for (std::size_t i = 0; i < core_slots; ++i) {
    // Usages are single precision: 0.3 of the time is 30.000002 percent.
    EXPECT_NEAR(panel.core_bars[i].values().back(), (10.0 + 10.0 * i) / 100.0, 1e-6);
    EXPECT_EQ(panel.core_graphs[i].values().back(), 10u + 10u * i);
  }
}

TEST(CpuPanel, LabelRoundsToNearestWhileGraphsRoundDown) {
  struct Case {
    Tick first;   // processor 0
    Tick others;  // processors 1 to 7
    const char* label;
    std::uint64_t total_graph;
    std::uint64_t first_graph;
  };
  // The label rounds the exact mean, while the graph drops the fraction of the sum and then
  // divides as integers. In the second row 99.9 + 7 * 0.1 = 100.6, which gives 12.575 for the
  // label and 100 / 8 = 12 for the graph.
  const Case cases[] = {
      {{1000, 0}, {1000, 0}, "100.0%", 100, 100},
      {{999, 1}, {0, 1000}, "12.6%", 12, 99},  // 99.9 and seven idle 0.1 (no work counts as 1)
      {{72, 928}, {0, 1000}, "1.0%", 0, 7},    // sum 7.9: 7 / 8 for the graph
      {{1, 399}, {1, 399}, "0.2%", 0, 0},      // sum 2: 0.25, a tie to even
      {{3, 397}, {3, 397}, "0.8%", 0, 0},      // sum 6: 0.75
  };
  for (const Case& c : cases) {
    FakeRoot root;
    std::vector<Tick> interval(8, c.others);
    interval[0] = c.first;
    Panel panel = after_interval(root, interval);
    EXPECT_EQ(text_of(panel.label), c.label) << c.label;
    EXPECT_EQ(panel.total_graph.values().back(), c.total_graph) << c.label;
    EXPECT_EQ(panel.core_graphs[0].values().back(), c.first_graph) << c.label;
  }
}

TEST(CpuPanel, OtherProcessorCountsFillTheFirstSlotsAndAverageOverAll) {
  FakeRoot root;
  Panel two = after_interval(root, {{50, 50}, {100, 0}});
  EXPECT_EQ(text_of(two.label), "75.0%");
  EXPECT_DOUBLE_EQ(two.total_bar.values().back(), 0.75);
  EXPECT_EQ(two.total_graph.values().back(), 75u);
  EXPECT_EQ(two.core_graphs[1].values().back(), 100u);
  // A slot without a processor is sent nothing at all, not a zero.
  EXPECT_TRUE(two.core_graphs[2].values().empty());

  FakeRoot root_ten;
  // Processors 8 and 9 have no slot but still count in the mean: (9 * 20 + 100) / 10 = 28.
  std::vector<Tick> ten(10, {20, 80});
  ten[9] = {100, 0};
  Panel many = after_interval(root_ten, ten);
  EXPECT_EQ(text_of(many.label), "28.0%");
  EXPECT_EQ(many.core_graphs[7].values().back(), 20u);
}

TEST(CpuPanel, NoProcessorsReadShowsZero) {
  // No proc/stat is written, so there is nothing to average: the totals still get a zero, the
  // cores get no value.
  FakeRoot root;
  Panel panel(root);
  panel.update_once();
  EXPECT_EQ(text_of(panel.label), "0.0%");
  EXPECT_EQ(panel.total_bar.values(), std::vector<double>{0.0});
  EXPECT_EQ(panel.total_graph.values(), std::vector<std::uint64_t>{0});
  EXPECT_TRUE(panel.core_bars[0].values().empty());
}

// The process and CPU panels of one interface read /proc/stat once a tick between them: the CPU
// panel, updated right after the process panel, measures with the process panel's reading.
TEST(CpuPanel, SharesTheTicksReadingWithTheProcessPanel) {
  FakeRoot root;
  write_stat(root, {{0, 0}, {0, 0}});
  testing_support::BuiltInterface ui;
  processes::ProcessState process_panel = processes::build_state(ui.get(), root.c_str());
  CpuState cpu_panel = build_state(ui.get(), root.c_str());
  processes::update(process_panel);
  update(cpu_panel);

  // The process panel takes this reading, with a mean of (25 + 75) / 2 = 50. The rewrite below
  // would give (50 + 100) / 2 = 75 from the zero baseline, so 50.0% proves that the CPU panel did
  // not read the file again.
  write_stat(root, {{25, 75}, {75, 25}});
  processes::update(process_panel);
  write_stat(root, {{100, 100}, {200, 0}});
  update(cpu_panel);
  EXPECT_EQ(gtk_label_get_text(get_widget<GtkLabel>("label_cpu_percent", ui.get()).get()),
            std::string("50.0%"));
}

}  // namespace
}  // namespace velmo::cpu
