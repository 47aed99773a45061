/*
 * Turns each processor reading into one bar, one graph and one label for the whole machine, plus a
 * bar and a graph per slot. The state built from the builder's widgets holds the channel senders,
 * and the repeating timer passes it to the update step. Bars receive fractions and graphs whole
 * percents through channels, so they change on a later main-loop turn, while the label is set
 * directly.
 */
#include "cpu.h"

#include <span>
#include <string>

#include "support/label_text.h"
#include "support/timeout.h"
#include "util.h"

namespace velmo::cpu {
namespace {

constexpr guint interval_seconds = 1;

}  // namespace

CpuState build_state(GtkBuilder* builder, const char* root) {
  CpuState state{system_stats::SystemStats::for_cpu(proc_stat_share(builder, root)),
                 get_widget<GtkLabel>("label_cpu_percent", builder),
                 bar_on(builder, "drawing_area_cpu_percent_bar", 500, 6, "CPU load"),
                 graph_on(builder, "cpu_graph", 500, 100, 100, "CPU load history"),
                 {},
                 {}};
  // Slots are named by the captions the window shows, which count from 1.
  for (std::size_t i = 0; i < core_slots; ++i) {
    // Widget ids count from 0, so slot 0 pairs "cpu0_bar" with the caption "Core 1 load".
    std::string id = "cpu" + std::to_string(i) + "_bar";
    std::string name = "Core " + std::to_string(i + 1) + " load";
    state.core_bars[i] = bar_on(builder, id.c_str(), 120, 6, name.c_str());
  }
  for (std::size_t i = 0; i < core_slots; ++i) {
    std::string id = "cpu" + std::to_string(i) + "_graph";
    std::string name = "Core " + std::to_string(i + 1) + " load history";
    state.core_graphs[i] = graph_on(builder, id.c_str(), 120, 50, 100, name.c_str());
  }
  return state;
}

void setup(GtkBuilder* builder) {
  run_now_and_every(interval_seconds, build_state(builder), update);
}

void update(CpuState& state) {
  state.stats.refresh_cpu();

  // Slots show the first eight processors; the totals are the mean over all of them, which on
  // an eight-processor machine is the sum over eight.
  std::span<const system_stats::Cpu> cpus = state.stats.cpus();
  float sum = 0.0f;
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    float usage = cpus[i].usage;
    // Processors past the last slot still count towards the sum; slots without a processor are
    // sent nothing.
    if (i < core_slots) {
      state.core_bars[i].send(static_cast<double>(usage) / 100.0);
      state.core_graphs[i].send(whole_percent(usage));
    }
    sum += usage;
  }

  const std::size_t count = cpus.size();
  double bar = 0.0;
  std::uint64_t graph = 0;
  float mean = 0.0f;
  // With no processors the zeros above are sent, which avoids an integer division by zero.
  if (count > 0) {
    bar = static_cast<double>(sum) / (100.0 * static_cast<double>(count));
    // Integer division drops the fraction: a sum of 350 over 8 processors graphs 43, while the bar
    // gets 0.4375.
    graph = whole_percent(sum) / count;
    mean = sum / static_cast<float>(count);
  }
  state.total_bar.send(bar);
  state.total_graph.send(graph);

  LabelText text;
  text.append_percent(mean);
  set_label_text(state.percent_label.get(), text.c_str());
}

}  // namespace velmo::cpu
