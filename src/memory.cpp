#include "memory.h"

#include <utility>

#include "custom_components/bar.h"
#include "custom_components/graph.h"
#include "support/label_text.h"
#include "support/timeout.h"
#include "support/whole_percent.h"
#include "util.h"

namespace velmo::memory {
namespace {

constexpr guint interval_seconds = 1;

// The figures count kilobytes of 1000 bytes; one GB shown is 1,024,000 of them, so that a
// MemTotal of 16,000,000 KiB reads "16.0 GB".
void set_amount(GtkLabel* label, std::uint64_t kilobytes) {
  LabelText text;
  text.append_one_decimal(static_cast<double>(kilobytes) / 1'024'000.0).append(" GB");
  set_label_text(label, text.c_str());
}

}  // namespace

void setup(GtkBuilder* builder) {
  auto used_label = get_widget<GtkLabel>("label_memory_used", builder);
  auto total_label = get_widget<GtkLabel>("label_memory_total", builder);
  auto free_label = get_widget<GtkLabel>("label_memory_free", builder);
  auto percent_label = get_widget<GtkLabel>("label_memory_percent", builder);
  auto stats = system_stats::SystemStats::for_memory();
  auto [usage_bar, usage_bar_receiver] = make_main_loop_channel<double>();
  auto [usage_graph, usage_graph_receiver] = make_main_loop_channel<std::uint64_t>();
  build_bar(get_widget<GtkDrawingArea>("memory_usage_bar", builder).get(), 500, 6,
            std::move(usage_bar_receiver), "Memory used");
  build_graph(get_widget<GtkDrawingArea>("memory_graph", builder).get(), 500, 50,
              std::move(usage_graph_receiver), 100, "Memory used history");

  MemoryState state{std::move(stats),      std::move(used_label),    std::move(total_label),
                    std::move(free_label), std::move(percent_label), std::move(usage_bar),
                    std::move(usage_graph)};
  auto run_update = [](MemoryState& state) {
    update(state.stats, state.used_label.get(), state.total_label.get(), state.free_label.get(),
           state.percent_label.get(), state.usage_bar, state.usage_graph);
  };
  run_update(state);
  add_seconds_timer(interval_seconds, std::move(state), run_update);
}

void update(system_stats::SystemStats& stats, GtkLabel* used_label, GtkLabel* total_label,
            GtkLabel* free_label, GtkLabel* percent_label, const MainLoopSender<double>& usage_bar,
            const MainLoopSender<std::uint64_t>& usage_graph) {
  stats.refresh_memory();
  std::uint64_t used = stats.used_memory();
  std::uint64_t total = stats.total_memory();
  set_amount(used_label, used);
  set_amount(total_label, total);
  set_amount(free_label, stats.free_memory());

  // With no total ever read the share is shown as 0 rather than as a division by zero.
  double ratio = total > 0 ? static_cast<double>(used) / static_cast<double>(total) : 0.0;
  LabelText percent;
  percent.append_percent(100.0 * ratio);
  set_label_text(percent_label, percent.c_str());

  usage_bar.send(ratio);
  usage_graph.send(whole_percent(100.0 * ratio));
}

}  // namespace velmo::memory
