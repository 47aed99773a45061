/*
 * Times painting a graph and a bar into off-screen cairo surfaces, and passing a graph frame
 * through a main loop channel. Two benchmarks share a loop that clears and paints one surface on
 * each iteration. The new-sample benchmark draws on an Image instead and repaints it whole
 * whenever the painter cannot update its last picture. The graph benchmarks and the hand-off start
 * from the same seeded frame, and the graph ones must first bring its index within their own
 * width.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "channel/main_loop_channel.h"
#include "custom_components/bar.h"
#include "custom_components/graph.h"
#include "image/image.h"
#include "support/gref_ptr.h"
#include "support/gunique_ptr.h"

namespace velmo {
namespace {

GraphFrame random_frame() {
  std::mt19937_64 random(42);
  GraphFrame frame{0, 0, {}};
  for (std::uint64_t& sample : frame.samples)
    sample = random() % 1000;
  frame.maximum = 1000;
  // May lie past a narrow graph, so users reduce it by their width: 123 % 120 = 3, while 123 % 500
  // stays 123.
  frame.index = 123;
  return frame;
}

// One repaint as the component does it: clear, then paint.
template <typename Paint>
void paint_loop(benchmark::State& state, int width, int height, Paint paint) {
  GUniquePtr<cairo_surface_t> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  GUniquePtr<cairo_t> cr(cairo_create(surface.get()));
  for (auto _ : state) {
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    paint(cr.get(), double(width), double(height));
    // Finishes pending drawing inside the iteration, so its cost is timed with the painting that
    // caused it.
    cairo_surface_flush(surface.get());
  }
}

void BM_GraphPainter(benchmark::State& state) {
  auto width = static_cast<int>(state.range(0));
  auto height = static_cast<int>(state.range(1));
  GraphFrame frame = random_frame();
  frame.index %= static_cast<std::size_t>(width);
  paint_loop(state, width, height,
             [&](cairo_t* cr, double w, double h) { paint_graph(cr, w, h, frame, width); });
}
BENCHMARK(BM_GraphPainter)->Args({500, 100})->Args({120, 50});

// One new sample as a graph component paints it: on its own image, with the maximum steady,
// either shifted with only the changed columns painted (1) or cleared and painted whole (0).
void BM_GraphNewSample(benchmark::State& state) {
  auto width = static_cast<int>(state.range(0));
  auto height = static_cast<int>(state.range(1));
  auto scale = static_cast<int>(state.range(2));
  bool shifting = state.range(3) != 0;
  double w = width, h = height;
  Image image(width, height, scale);
  GraphPainter painter(width);
  GraphFrame frame = random_frame();
  frame.index %= static_cast<std::size_t>(width);
  std::mt19937_64 random(7);
  for (auto _ : state) {
    // Steps before writing, so index names the newest sample when painting; at width 120, 119
    // wraps to 0.
    frame.index = frame.index + 1 >= static_cast<std::size_t>(width) ? 0 : frame.index + 1;
    frame.samples[frame.index] = random() % 1000;
    with_surface(image, [&](cairo_surface_t* surface) {
      GUniquePtr<cairo_t> cr(cairo_create(surface));
      // With shift 0 the short circuit skips paint_changes; with shift 1 a false result falls
      // through to the clear and full painting.
      if (!shifting || !painter.paint_changes(cr.get(), w, h, frame)) {
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr.get());
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
        painter(cr.get(), w, h, frame);
      }
      cairo_surface_flush(surface);
    });
  }
}
// The first product gives 4 runs and the second 12.
BENCHMARK(BM_GraphNewSample)
    ->ArgNames({"w", "h", "scale", "shift"})
    ->ArgsProduct({{500}, {100}, {1, 2}, {0, 1}})
    ->ArgsProduct({{500, 248, 120}, {50}, {1, 2}, {0, 1}});

void BM_BarPainter(benchmark::State& state) {
  double value = 0.37;
  paint_loop(state, 500, 6, [&](cairo_t* cr, double w, double h) { paint_bar(cr, w, h, value); });
}
BENCHMARK(BM_BarPainter);

void BM_GraphFrameHandOff(benchmark::State& state) {
  GRefPtr<GMainContext> context = adopt_gref(g_main_context_new());
  auto [sender, receiver] = make_main_loop_channel<GraphFrame>(0);
  std::uint64_t checksum = 0;
  std::move(receiver).attach(context.get(),
                             [&checksum](GraphFrame frame) { checksum += frame.samples[7]; });
  GraphFrame frame = random_frame();
  for (auto _ : state) {
    sender.send(frame);
    // FALSE keeps the iteration from blocking when nothing is ready. Sender and receiver share
    // this thread, so no thread switch is timed.
    g_main_context_iteration(context.get(), FALSE);
  }
  benchmark::DoNotOptimize(checksum);
}
BENCHMARK(BM_GraphFrameHandOff);

}  // namespace
}  // namespace velmo
