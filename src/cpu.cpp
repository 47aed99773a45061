#include "cpu.h"

#include <string>
#include <utility>

#include "custom_components/bar.h"
#include "custom_components/graph.h"
#include "support/label_text.h"
#include "support/timeout.h"
#include "support/whole_percent.h"
#include "util.h"

namespace velmo::cpu {
namespace {

constexpr guint interval_seconds = 1;

template <typename T>
using Channel = std::pair<MainLoopSender<T>, MainLoopReceiver<T>>;

template <typename T, std::size_t... slot>
std::array<Channel<T>, core_slots> make_core_channels(std::index_sequence<slot...>) {
  return {((void)slot, make_main_loop_channel<T>())...};
}

template <typename T, std::size_t... slot>
std::array<MainLoopSender<T>, core_slots> take_senders(std::array<Channel<T>, core_slots>& channels,
                                                       std::index_sequence<slot...>) {
  return {std::move(channels[slot].first)...};
}

}  // namespace

void setup(GtkBuilder* builder) {
  auto stats = system_stats::SystemStats::for_cpu();
  auto percent_label = get_widget<GtkLabel>("label_cpu_percent", builder);

  constexpr auto slots = std::make_index_sequence<core_slots>();
  auto [total_bar, total_bar_receiver] = make_main_loop_channel<double>();
  auto core_bar_channels = make_core_channels<double>(slots);
  auto [total_graph, total_graph_receiver] = make_main_loop_channel<std::uint64_t>();
  auto core_graph_channels = make_core_channels<std::uint64_t>(slots);

  build_bar(get_widget<GtkDrawingArea>("drawing_area_cpu_percent_bar", builder).get(), 500, 6,
            std::move(total_bar_receiver), "CPU load");
  build_graph(get_widget<GtkDrawingArea>("cpu_graph", builder).get(), 500, 100,
              std::move(total_graph_receiver), 100, "CPU load history");
  // Slots are named by the captions the window shows, which count from 1.
  for (std::size_t i = 0; i < core_slots; ++i) {
    std::string id = "cpu" + std::to_string(i) + "_bar";
    std::string name = "Core " + std::to_string(i + 1) + " load";
    build_bar(get_widget<GtkDrawingArea>(id.c_str(), builder).get(), 120, 6,
              std::move(core_bar_channels[i].second), name.c_str());
  }
  for (std::size_t i = 0; i < core_slots; ++i) {
    std::string id = "cpu" + std::to_string(i) + "_graph";
    std::string name = "Core " + std::to_string(i + 1) + " load history";
    build_graph(get_widget<GtkDrawingArea>(id.c_str(), builder).get(), 120, 50,
                std::move(core_graph_channels[i].second), 100, name.c_str());
  }

  CpuState state{std::move(stats),
                 std::move(percent_label),
                 std::move(total_bar),
                 std::move(total_graph),
                 take_senders(core_bar_channels, slots),
                 take_senders(core_graph_channels, slots)};
  update(state.stats, state.percent_label.get(), state.total_bar, state.total_graph,
         state.core_bars, state.core_graphs);
  add_seconds_timer(interval_seconds, std::move(state), [](CpuState& state) {
    update(state.stats, state.percent_label.get(), state.total_bar, state.total_graph,
           state.core_bars, state.core_graphs);
  });
}

void update(system_stats::SystemStats& stats, GtkLabel* percent_label,
            const MainLoopSender<double>& total_bar,
            const MainLoopSender<std::uint64_t>& total_graph,
            std::span<const MainLoopSender<double>, core_slots> core_bars,
            std::span<const MainLoopSender<std::uint64_t>, core_slots> core_graphs) {
  stats.refresh_cpu();

  // Slots show the first eight processors; the totals are the mean over all of them, which on
  // an eight-processor machine is the sum over eight.
  std::span<const system_stats::Cpu> cpus = stats.cpus();
  float sum = 0.0f;
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    float usage = cpus[i].usage;
    if (i < core_slots) {
      core_bars[i].send(static_cast<double>(usage) / 100.0);
      core_graphs[i].send(whole_percent(usage));
    }
    sum += usage;
  }

  const std::size_t count = cpus.size();
  double bar = 0.0;
  std::uint64_t graph = 0;
  float mean = 0.0f;
  if (count > 0) {
    bar = static_cast<double>(sum) / (100.0 * static_cast<double>(count));
    graph = whole_percent(sum) / count;
    mean = sum / static_cast<float>(count);
  }
  total_bar.send(bar);
  total_graph.send(graph);

  LabelText text;
  text.append_percent(mean);
  set_label_text(percent_label, text.c_str());
}

}  // namespace velmo::cpu
