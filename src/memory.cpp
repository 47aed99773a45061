#include "memory.h"

#include "support/label_text.h"
#include "support/timeout.h"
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

MemoryState build_state(GtkBuilder* builder, const char* root) {
  return MemoryState{system_stats::SystemStats::for_memory(root),
                     get_widget<GtkLabel>("label_memory_used", builder),
                     get_widget<GtkLabel>("label_memory_total", builder),
                     get_widget<GtkLabel>("label_memory_free", builder),
                     get_widget<GtkLabel>("label_memory_percent", builder),
                     bar_on(builder, "memory_usage_bar", 500, 6, "Memory used"),
                     graph_on(builder, "memory_graph", 500, 50, 100, "Memory used history")};
}

void setup(GtkBuilder* builder) {
  run_now_and_every(interval_seconds, build_state(builder), update);
}

void update(MemoryState& state) {
  state.stats.refresh_memory();
  std::uint64_t used = state.stats.used_memory();
  std::uint64_t total = state.stats.total_memory();
  set_amount(state.used_label.get(), used);
  set_amount(state.total_label.get(), total);
  set_amount(state.free_label.get(), state.stats.free_memory());

  // With no total ever read the share is shown as 0 rather than as a division by zero.
  double ratio = total > 0 ? static_cast<double>(used) / static_cast<double>(total) : 0.0;
  LabelText percent;
  percent.append_percent(100.0 * ratio);
  set_label_text(state.percent_label.get(), percent.c_str());

  state.usage_bar.send(ratio);
  state.usage_graph.send(whole_percent(100.0 * ratio));
}

}  // namespace velmo::memory
