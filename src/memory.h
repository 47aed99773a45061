#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "channel/main_loop_channel.h"
#include "support/gref_ptr.h"
#include "system_stats/system_stats.h"

// Used, total and free memory in GB, and the used share as text, bar and graph.
namespace velmo::memory {

struct MemoryState {
  system_stats::SystemStats stats;
  GRefPtr<GtkLabel> used_label;
  GRefPtr<GtkLabel> total_label;
  GRefPtr<GtkLabel> free_label;
  GRefPtr<GtkLabel> percent_label;
  MainLoopSender<double> usage_bar;
  MainLoopSender<std::uint64_t> usage_graph;
};

// The panel over the widgets of `builder`, measuring the kernel files below `root`.
MemoryState build_state(GtkBuilder* builder, const char* root = "/");
// Shows the panel now and every second from then on.
void setup(GtkBuilder* builder);
void update(MemoryState& state);

}  // namespace velmo::memory
