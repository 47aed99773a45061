#include "custom_components/graph.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/gunique_ptr.h"

#include "widget_fixture.h"

namespace velmo {
namespace {

using testing_support::DisplayScale;
using testing_support::expect_outline;
using testing_support::OffscreenWidget;
using testing_support::Pixels;
using testing_support::read_pixels;
using testing_support::run_pending;
using testing_support::white;

class Graph {
 public:
  Graph(int width, int height, std::optional<std::uint64_t> maximum)
      : width_(width), height_(height) {
    auto [sender, receiver] = make_main_loop_channel<std::uint64_t>();
    sender_.emplace(std::move(sender));
    build_graph(widget_.area(), width, height, std::move(receiver), maximum);
    widget_.show();
  }
  Pixels show(const std::vector<std::uint64_t>& samples, int scale = 1) {
    for (std::uint64_t sample : samples)
      sender_->send(sample);
    run_pending();
    return widget_.render(width_, height_, scale);
  }
  // As the window asks a graph to, to fit a shorter screen.
  void resize(int height) {
    height_ = height;
    GtkWidget* area = GTK_WIDGET(widget_.area());
    gtk_widget_set_size_request(area, width_, height);
    EXPECT_TRUE(testing_support::run_until(
        [area, height] { return gtk_widget_get_allocated_height(area) == height; }));
  }

 private:
  OffscreenWidget widget_;
  std::optional<MainLoopSender<std::uint64_t>> sender_;
  int width_;
  int height_;
};

// The highest row of the opaque run that rises from the bottom edge: height − 1 when only the
// outline is there, 0 for a full-height line.
int top_of_line(const Pixels& pixels, int column) {
  int y = pixels.height - 1;
  while (y > 0 && pixels.at(column, y - 1) == white)
    --y;
  return y;
}

// Inside the outline, columns from..to hold nothing.
void expect_clear(const Pixels& pixels, int from, int to) {
  for (int x = from; x <= to; ++x)
    for (int y = 1; y < pixels.height - 1; ++y)
      EXPECT_EQ(pixels.at(x, y), 0u) << x << "," << y;
}

// The column is opaque from `top` down and clear above it, up to the outline's top row. A line
// ending within a pixel leaves the row above `top` partly covered.
void expect_line(const Pixels& pixels, int column, int top, bool partial_top = false) {
  EXPECT_EQ(top_of_line(pixels, column), top) << "column " << column;
  for (int y = 1; y < (partial_top ? top - 1 : top); ++y)
    EXPECT_EQ(pixels.alpha(column, y), 0) << column << "," << y;
  if (partial_top) {
    EXPECT_GT(pixels.alpha(column, top - 1), 0) << column;
    EXPECT_LT(pixels.alpha(column, top - 1), 255) << column;
  }
}

TEST(GraphTest, SingleSampleIsALineAtTheRightEdgeScaledToTheMaximum) {
  Graph graph(500, 100, 100);
  Pixels pixels = graph.show({50});
  expect_outline(pixels);
  // Two pixels wide, centred on x = 499: columns 498 and 499 (499 is the outline's too).
  expect_line(pixels, 498, 50);
  expect_clear(pixels, 1, 497);
}

TEST(GraphTest, HistoryWrapsAtItsWidth) {
  Graph graph(120, 50, 100);
  Pixels first = graph.show({100});
  expect_line(first, 118, 0);

  graph.show(std::vector<std::uint64_t>(119, 0));
  // The 121st sample takes the first one's slot: its full-height line is gone for good.
  Pixels pixels = graph.show({50});
  expect_outline(pixels);
  expect_line(pixels, 118, 25);
  expect_clear(pixels, 1, 117);
}

TEST(GraphTest, WithoutAMaximumScalesToTheLargestSample) {
  // Column c shows the taller of the lines at x = c and x = c + 1: the newest sample is at
  // x = 499, and each new maximum halves the lines drawn before it.
  struct Step {
    std::uint64_t sample;
    std::vector<int> tops;  // for columns 498, 497, 496, 495, 494
  };
  Graph graph(500, 100, std::nullopt);
  for (const Step& step : {Step{10, {0, 99, 99, 99, 99}}, Step{20, {0, 50, 99, 99, 99}},
                           Step{40, {0, 50, 75, 99, 99}}, Step{80, {0, 50, 75, 88, 99}}}) {
    SCOPED_TRACE(step.sample);
    Pixels pixels = graph.show({step.sample});
    for (int i = 0; i < 5; ++i) {
      int column = 498 - i;
      // 10 of 80 is 12.5 pixels.
      expect_line(pixels, column, step.tops[static_cast<std::size_t>(i)],
                  step.sample == 80 && column == 495);
    }
    expect_clear(pixels, 1, 493);
  }
}

TEST(GraphTest, AllZeroHistoryDrawsOnlyTheOutline) {
  Graph graph(500, 100, std::nullopt);
  Pixels pixels = graph.show({0, 0, 0});
  expect_outline(pixels);
  expect_clear(pixels, 1, 498);
}

TEST(GraphTest, FullHeightLines) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> maximum;
    std::uint64_t sample;
  };
  for (Case c : {Case{"above the fixed maximum", 100, 250},
                 Case{"maximum 0 scales to the samples", 0, 30}}) {
    SCOPED_TRACE(c.name);
    Graph graph(500, 100, c.maximum);
    Pixels pixels = graph.show({c.sample});
    expect_line(pixels, 498, 0);
    expect_clear(pixels, 1, 497);
  }
}

TEST(GraphTest, SamplesQueuedBeforeTheLoopRunsAreAllDrawnInOrder) {
  Graph graph(500, 100, 40);
  Pixels pixels = graph.show({10, 20, 40});
  expect_line(pixels, 498, 0);
  expect_line(pixels, 497, 50);
  expect_line(pixels, 496, 75);
  expect_clear(pixels, 1, 495);
}

TEST(GraphTest, HistoryLongerThanItKeepsStartsAtTheRightEdge) {
  // 600 columns, but at most history_capacity samples: the 498 lines end at x = 102.
  Graph graph(600, 50, 10);
  Pixels pixels = graph.show(std::vector<std::uint64_t>(history_capacity + 1, 10));
  expect_line(pixels, 598, 0);
  expect_line(pixels, 101, 0);
  expect_clear(pixels, 1, 100);
}

// The frame painted whole on a fresh image, as the first frame of a graph is.
Pixels painted_whole(int width, int height, int scale, const GraphFrame& frame) {
  GUniquePtr<cairo_surface_t> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale));
  cairo_surface_set_device_scale(surface.get(), scale, scale);
  {
    GUniquePtr<cairo_t> cr(cairo_create(surface.get()));
    paint_graph(cr.get(), width, height, frame, width);
  }
  return read_pixels(surface.get());
}

TEST(GraphTest, EveryFrameHasThePixelsOfOnePaintedWhole) {
  // A ring all of zeros and then all of one value (level histories, whose picture stays as it
  // is), then past a full ring of random samples, with runs of steady maximum (where only a
  // column is painted anew), new maxima coming and old ones leaving, and runs of zeros.
  struct Case {
    int width;
    int height;
    std::optional<std::uint64_t> maximum;
    int scale;
  };
  for (Case c : {Case{500, 100, 100, 1}, Case{120, 50, 100, 2}, Case{248, 50, std::nullopt, 1},
                 Case{248, 50, std::nullopt, 2}, Case{600, 50, 100, 1}, Case{5, 4, 100, 1},
                 Case{4, 3, std::nullopt, 2}, Case{3, 3, 100, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at scale " +
                 std::to_string(c.scale));
    DisplayScale display(c.scale);
    Graph graph(c.width, c.height, c.maximum);
    auto ring = std::min<std::size_t>(static_cast<std::size_t>(c.width), history_capacity);
    GraphFrame frame{0, 0, {}};
    std::mt19937_64 random(7);
    std::size_t level = ring + 3;
    for (std::size_t step = 0; step < 2 * level + ring + 130; ++step) {
      std::uint64_t sample = c.maximum ? random() % 130 : random() % 3'000;
      if (!c.maximum && random() % 40 == 0)
        sample = 1'000 + random() % 100'000;
      if (step % 97 < 4 || step < level)
        sample = 0;
      else if (step < 2 * level)
        sample = 42;
      frame.samples[frame.index] = sample;
      frame.maximum =
          c.maximum ? *c.maximum : *std::max_element(frame.samples.begin(), frame.samples.end());
      ASSERT_EQ(graph.show({sample}, c.scale), painted_whole(c.width, c.height, c.scale, frame))
          << "sample " << step;
      frame.index = frame.index + 1 >= ring ? 0 : frame.index + 1;
    }
  }
}

TEST(GraphTest, ANewHeightDrawsTheHistoryAsAGraphMadeAtThatHeight) {
  const std::vector<std::uint64_t> samples = {100, 50, 20, 80};
  Pixels tall = Graph(120, 50, 100).show(samples);
  Pixels short_graph = Graph(120, 15, 100).show(samples);
  Graph graph(120, 50, 100);
  graph.show(samples);
  graph.resize(15);
  EXPECT_EQ(graph.show({}), short_graph);
  graph.resize(50);
  EXPECT_EQ(graph.show({}), tall);
  // And it goes on from the history it kept.
  EXPECT_EQ(graph.show({30}), Graph(120, 50, 100).show({100, 50, 20, 80, 30}));
}

}  // namespace
}  // namespace velmo
