#include "processes.h"

#include <span>
#include <utility>

#include "support/display_text.h"
#include "support/label_text.h"
#include "support/timeout.h"
#include "support/turn_by_turn.h"
#include "util.h"

namespace velmo::processes {
namespace {

constexpr guint interval_seconds = 1;
// Up to 12 ms of reading a turn, so that input and drawing never wait longer than that; a table
// of 10,000 processes is read in one. Looked at every 2,048 processes: smaller parts cost more.
constexpr TurnBudget reading_per_turn{2048, 12'000};

// The first `rows` entries of the list stably sorted by share, highest first, found in one pass:
// a process displaces only those with a strictly lower share, so ties keep the listing order.
std::size_t top_processes(std::span<const system_stats::Process> listed,
                          std::array<const system_stats::Process*, rows>& top) {
  std::size_t count = 0;
  for (const system_stats::Process& process : listed) {
    std::size_t place = count;
    while (place > 0 && top[place - 1]->cpu_usage < process.cpu_usage)
      --place;
    if (place >= rows)
      continue;
    for (std::size_t i = (count < rows ? count : rows - 1); i > place; --i)
      top[i] = top[i - 1];
    top[place] = &process;
    if (count < rows)
      ++count;
  }
  return count;
}

// Shows the three busiest processes of the last complete refresh.
void show(ProcessState& state) {
  // Only the three rows shown are copied out of the collector's list.
  std::array<const system_stats::Process*, rows> top{};
  std::size_t count = top_processes(state.stats.processes(), top);
  // Names come from the kernel when a process is first seen; those shown are read again, since
  // exec changes them.
  std::array<std::int32_t, rows> pids{};
  for (std::size_t row = 0; row < count; ++row)
    pids[row] = top[row]->pid;
  state.stats.refresh_names(std::span<const std::int32_t>(pids.data(), count));
  std::array<Process, rows> shown;
  for (std::size_t row = 0; row < count; ++row)
    shown[row] = Process{one_line_text(top[row]->name()), top[row]->cpu_usage, top[row]->pid};

  // A row without a process is emptied rather than left with stale or placeholder figures.
  for (std::size_t row = 0; row < rows; ++row) {
    LabelText text;
    if (row < count)
      text.append_percent(shown[row].cpu_usage);
    set_label_text(state.percent_labels[row].get(), text.c_str());
  }
  for (std::size_t row = 0; row < rows; ++row) {
    LabelText text;
    if (row < count)
      text.append_signed(shown[row].pid);
    set_label_text(state.pid_labels[row].get(), text.c_str());
  }
  for (std::size_t row = 0; row < rows; ++row)
    set_label_text(state.name_labels[row].get(), row < count ? shown[row].name.c_str() : "");
}

}  // namespace

ProcessState build_state(GtkBuilder* builder, const char* root) {
  const char* percent_ids[rows] = {"process_percent1", "process_percent2", "process_percent3"};
  const char* pid_ids[rows] = {"pid1", "pid2", "pid3"};
  const char* name_ids[rows] = {"process_name1", "process_name2", "process_name3"};
  system_stats::ProcStatShare proc_stat = proc_stat_share(builder, root);
  system_stats::ProcessListing* listing = process_listing(G_OBJECT(builder));
  ProcessState state{listing ? system_stats::SystemStats::for_processes(proc_stat, *listing)
                             : system_stats::SystemStats::for_processes(proc_stat),
                     {},
                     {},
                     {}};
  for (std::size_t row = 0; row < rows; ++row) {
    state.percent_labels[row] = get_widget<GtkLabel>(percent_ids[row], builder);
    state.pid_labels[row] = get_widget<GtkLabel>(pid_ids[row], builder);
    state.name_labels[row] = get_widget<GtkLabel>(name_ids[row], builder);
  }
  return state;
}

void setup(GtkBuilder* builder) {
  run(build_state(builder), reading_per_turn);
}

void run(ProcessState state, TurnBudget budget) {
  struct Panel {
    ProcessState state;
    TurnBudget budget;
    TurnByTurn rest;
  };
  run_now_and_every(interval_seconds, Panel{std::move(state), budget, {}}, [](Panel& panel) {
    // A refresh still under way goes on: its figures are still those of one interval.
    if (panel.rest.running() || update_in_turn(panel.state, panel.budget))
      return;
    if (!panel.rest) {
      panel.rest = TurnByTurn([&panel]() -> gboolean {
        return update_in_turn(panel.state, panel.budget) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      });
    }
    panel.rest.resume();
  });
}

void update(ProcessState& state) {
  state.stats.refresh_processes();
  show(state);
}

bool update_in_turn(ProcessState& state, TurnBudget budget) {
  gint64 until = g_get_monotonic_time() + budget.microseconds;
  while (!state.stats.refresh_some_processes(budget.processes)) {
    if (g_get_monotonic_time() >= until)
      return false;
  }
  show(state);
  return true;
}

}  // namespace velmo::processes
