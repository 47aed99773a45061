#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "custom_components/bar.h"
#include "custom_components/graph.h"
#include "widget_fixture.h"

namespace velmo {
namespace {

using testing_support::DisplayScale;
using testing_support::OffscreenWidget;
using testing_support::Pixels;
using testing_support::run_pending;
using testing_support::run_until;
using testing_support::ToplevelWidget;

// Every pixel as factor × factor of the same.
Pixels scaled_up(const Pixels& pixels, int factor) {
  Pixels scaled{pixels.width * factor, pixels.height * factor, {}};
  scaled.data.reserve(static_cast<std::size_t>(scaled.width) *
                      static_cast<std::size_t>(scaled.height));
  for (int y = 0; y < scaled.height; ++y)
    for (int x = 0; x < scaled.width; ++x)
      scaled.data.push_back(pixels.at(x / factor, y / factor));
  return scaled;
}

// A bar and a graph in windows of their own, whose edges all fall on whole logical pixels: at a
// scale factor of 2, drawn sharp, each of their pixels becomes four of the same.
template <typename Window>
class Pictures {
 public:
  static constexpr int bar_width = 120, bar_height = 6, graph_width = 120, graph_height = 50;

  Pictures() {
    auto [bar, bar_receiver] = make_main_loop_channel<double>();
    build_bar(bar_window_.area(), bar_width, bar_height, std::move(bar_receiver));
    auto [graph, graph_receiver] = make_main_loop_channel<std::uint64_t>();
    build_graph(graph_window_.area(), graph_width, graph_height, std::move(graph_receiver), 100);
    bar_window_.show();
    graph_window_.show();
    bar.send(0.3);
    for (std::uint64_t sample : {100, 50, 20})
      graph.send(sample);
    bar_.emplace(std::move(bar));
    graph_.emplace(std::move(graph));
    run_pending();
  }

  Pixels bar(int scale) const { return bar_window_.render(bar_width, bar_height, scale); }
  Pixels graph(int scale) const { return graph_window_.render(graph_width, graph_height, scale); }
  GtkWidget* bar_area() const { return GTK_WIDGET(bar_window_.area()); }
  GtkWidget* graph_area() const { return GTK_WIDGET(graph_window_.area()); }

 private:
  Window bar_window_;
  Window graph_window_;
  std::optional<MainLoopSender<double>> bar_;
  std::optional<MainLoopSender<std::uint64_t>> graph_;
};

TEST(ScaleTest, ComponentsDrawInDevicePixelsAtTheScaleFactor) {
  Pictures<OffscreenWidget> at_one;
  Pixels bar = at_one.bar(1), graph = at_one.graph(1);

  DisplayScale display(2);
  Pictures<OffscreenWidget> at_two;
  ASSERT_EQ(gtk_widget_get_scale_factor(at_two.bar_area()), 2);
  // Stretched from 1×, the outline's edges would be blurred over several device pixels.
  EXPECT_EQ(at_two.bar(2), scaled_up(bar, 2));
  EXPECT_EQ(at_two.graph(2), scaled_up(graph, 2));
}

TEST(ScaleTest, ComponentsRedrawWhenTheScaleFactorChanges) {
  Pictures<ToplevelWidget> pictures;
  Pixels bar = pictures.bar(1), graph = pictures.graph(1);

  DisplayScale display(2);
  // Without any new value.
  EXPECT_TRUE(run_until([&] {
    return pictures.bar(2) == scaled_up(bar, 2) && pictures.graph(2) == scaled_up(graph, 2);
  }));
  display.set(1);
  EXPECT_TRUE(run_until([&] { return pictures.bar(1) == bar && pictures.graph(1) == graph; }));
}

}  // namespace
}  // namespace velmo
