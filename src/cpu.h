#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstdint>

#include "channel/main_loop_channel.h"
#include "support/gref_ptr.h"
#include "system_stats/system_stats.h"

// Mean CPU load as text, bar and graph, and a bar and a graph for each of eight core slots.
namespace velmo::cpu {

inline constexpr std::size_t core_slots = 8;

struct CpuState {
  system_stats::SystemStats stats;
  GRefPtr<GtkLabel> percent_label;
  MainLoopSender<double> total_bar;
  MainLoopSender<std::uint64_t> total_graph;
  std::array<MainLoopSender<double>, core_slots> core_bars;
  std::array<MainLoopSender<std::uint64_t>, core_slots> core_graphs;
};

// The panel over the widgets of `builder`, measuring the kernel files below `root`.
CpuState build_state(GtkBuilder* builder, const char* root = "/");
// Shows the panel now and every second from then on.
void setup(GtkBuilder* builder);
void update(CpuState& state);

}  // namespace velmo::cpu
