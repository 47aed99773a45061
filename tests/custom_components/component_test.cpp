/*
 * Exercises build_component with a painter simple enough to predict: the size it requests, when it
 * paints, and what a repaint does once the channel has closed. StripePainter leaves two traces of
 * each value, an entry in the test's vector and a stripe of matching width, so a test can tell
 * which values were painted from which one is still visible. Values travel from the sender to the
 * painter only while the main loop runs.
 */
#include "custom_components/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widget_fixture.h"

namespace velmo {
namespace {

using testing_support::OffscreenWidget;
using testing_support::Pixels;
using testing_support::run_pending;
using testing_support::white;

// Paints value × 10 columns from the left and keeps a log of what it was given.
struct StripePainter {
  // The painter is handed over to build_component, so it logs through a pointer to a vector the
  // test can still read.
  std::vector<int>* painted;
  void operator()(cairo_t* cr, double, double height, const int& value) const {
    painted->push_back(value);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, value * 10.0, height);
    cairo_fill(cr);
  }
};

int opaque_columns(const Pixels& pixels, int row) {
  int columns = 0;
  // The bound is tested first: at() does no check of its own and would read into the next row or
  // past the data.
  while (columns < pixels.width && pixels.at(columns, row) == white)
    ++columns;
  return columns;
}

TEST(ComponentTest, RequestsExactlyItsSizeAndShowsNothingBeforeAValue) {
  struct Case {
    int width;
    int height;
  };
  for (Case size : {Case{500, 6}, Case{120, 50}, Case{1, 1}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    OffscreenWidget widget;
    auto [sender, receiver] = make_main_loop_channel<int>();
    std::vector<int> painted;
    build_component(widget.area(), size.width, size.height, std::move(receiver),
                    StripePainter{&painted});
    int width = 0, height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(widget.area()), &width, &height);
    EXPECT_EQ(width, size.width);
    EXPECT_EQ(height, size.height);

    widget.show();
    run_pending();
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(widget.area())), size.width);
    EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(widget.area())), size.height);
    Pixels pixels = widget.render(size.width, size.height);
    EXPECT_EQ(pixels, (Pixels{size.width, size.height,
                              std::vector<std::uint32_t>(pixels.data.size(), 0u)}));
    // The widget has been drawn by now, so this shows that a draw without a value does not reach
    // the painter.
    EXPECT_TRUE(painted.empty());
  }
}

TEST(ComponentTest, ValuesQueuedBeforeTheLoopRunsAreAllPaintedInOrder) {
  OffscreenWidget widget;
  auto [sender, receiver] = make_main_loop_channel<int>();
  std::vector<int> painted;
  build_component(widget.area(), 100, 4, std::move(receiver), StripePainter{&painted});
  widget.show();
  sender.send(5);
  sender.send(9);
  sender.send(3);
  // Sending only queues; nothing is painted until the loop turns.
  EXPECT_TRUE(painted.empty());
  run_pending();

  EXPECT_EQ(painted, std::vector<int>({5, 9, 3}));
  Pixels pixels = widget.render(100, 4);
  for (int row = 0; row < 4; ++row)
    EXPECT_EQ(opaque_columns(pixels, row), 30) << row;
  // The 9 painted 90 columns and the final 3 only 30, so column 30 is the first that must have
  // been wiped.
  EXPECT_EQ(pixels.at(30, 0), 0u) << "the wider stripe before must be cleared";
}

struct LogRecord {
  std::vector<std::string> debug_messages;
};

void record_log(const gchar*, GLogLevelFlags level, const gchar* message, gpointer data) {
  // GLib may set flag bits beside the level, so the bit is tested rather than the whole value
  // compared.
  if (level & G_LOG_LEVEL_DEBUG)
    static_cast<LogRecord*>(data)->debug_messages.emplace_back(message);
}

TEST(ComponentTest, RepaintAfterEverySenderIsGoneLogsAndDrawsNothing) {
  OffscreenWidget widget;
  auto [sender, receiver] = make_main_loop_channel<int>();
  std::vector<int> painted;
  build_component(widget.area(), 50, 4, std::move(receiver), StripePainter{&painted});
  widget.show();
  sender.send(2);
  run_pending();
  ASSERT_EQ(opaque_columns(widget.render(50, 4), 1), 20);

  { auto gone = std::move(sender); }
  // The only sender died with the block above; the loop gets its turn to act on that before the
  // repaints below.
  run_pending();

  LogRecord log;
  guint handler = g_log_set_handler(component_log_domain, G_LOG_LEVEL_DEBUG, record_log, &log);
  GUniquePtr<cairo_surface_t> target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 4));
  GUniquePtr<cairo_t> cr(cairo_create(target.get()));
  // Starts TRUE so that the FALSE expected below has to come from the emission.
  gboolean handled = TRUE;
  g_signal_emit_by_name(widget.area(), "draw", cr.get(), &handled);
  Pixels pixels = widget.render(50, 4);
  // Removed before the repaint at the end of the test, which must not add to the log; the handler
  // also points at a local.
  g_log_remove_handler(component_log_domain, handler);

  EXPECT_FALSE(handled);
  // One message for the draw emitted by hand and one for render().
  EXPECT_EQ(log.debug_messages.size(), 2u);
  for (const std::string& message : log.debug_messages)
    EXPECT_EQ(message, "Failed to upgrade image_ref");
  EXPECT_EQ(pixels, (Pixels{50, 4, std::vector<std::uint32_t>(200, 0u)}));
  // Still alive and still drawing: the window can go on repainting.
  gtk_widget_queue_draw(GTK_WIDGET(widget.area()));
  run_pending();
}

}  // namespace
}  // namespace velmo
