#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/gref_ptr.h"
#include "system_stats/system_stats.h"

// The three processes that used the most CPU over the last second.
namespace velmo::processes {

inline constexpr std::size_t rows = 3;

struct Process {
  std::string name;
  float cpu_usage = 0;  // percent of one processor; may exceed 100
  std::int32_t pid = 0;
};

struct ProcessState {
  system_stats::SystemStats stats;
  std::array<GRefPtr<GtkLabel>, rows> percent_labels;
  std::array<GRefPtr<GtkLabel>, rows> pid_labels;
  std::array<GRefPtr<GtkLabel>, rows> name_labels;
};

// How much of a refresh a turn of the main loop reads: parts of `processes` until
// `microseconds` have passed (at least one part).
struct TurnBudget {
  std::size_t processes;
  gint64 microseconds;
};

// The panel over the widgets of `builder`, measuring the kernel files below `root`.
ProcessState build_state(GtkBuilder* builder, const char* root = "/");
// Shows the panel now and every second from then on.
void setup(GtkBuilder* builder);
// The same, reading the process table a budget a turn of the main loop: a large one is read
// over several turns, and the rows change once it is read whole.
void run(ProcessState state, TurnBudget budget);
// Refreshes and shows the panel.
void update(ProcessState& state);
// The next turn's reading of a refresh: shows the panel and returns true once the refresh is
// complete.
bool update_in_turn(ProcessState& state, TurnBudget budget);

}  // namespace velmo::processes
