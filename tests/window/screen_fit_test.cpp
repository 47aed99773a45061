/*
 * Checks how the window gives up height when the work area is too low for it. The table test
 * passes choose() a layout made of plain arithmetic, so each expected Fit can be worked out by
 * hand, and a second test pins how one graph's height is rounded. The last test builds the real
 * window, raises the font resolution and runs the main loop until the graphs shrink, then restores
 * it and waits for their full height.
 */
#include "window/screen_fit.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>

#include "main.h"
#include "main_loop.h"
#include "util.h"
#include "window/ui_resources.h"

namespace velmo {
namespace {

using screen_fit::Dropped;
using screen_fit::Fit;

// Today's layout as measured on a 1920 × 1080 screen: 531 px of text and bars, 104 of logo
// with its margins, and graphs of 100 and 5 × 50 px stacked.
gint measured_layout(const Fit& fit) {
  // Each graph is rounded on its own, which adds up: at 97% five graphs of 50 px take 5 × 49 = 245
  // px, not 243.
  auto graph = [&fit](gint full) { return screen_fit::graph_height(full, fit.graph_percent); };
  gint height = 531 + (fit.logo ? 104 : 0);
  // These tests rely on the order of Dropped: a later value also drops what the earlier ones do,
  // so network_graphs removes the core graphs too and leaves 30 + 15 px at 30%.
  if (fit.dropped < Dropped::all_graphs)
    height += graph(100) + graph(50);  // CPU, memory
  if (fit.dropped < Dropped::core_graphs)
    height += 2 * graph(50);
  if (fit.dropped < Dropped::network_graphs)
    height += 2 * graph(50);
  return height;
}

struct Case {
  const char* screen;
  gint room;  // the work area's height less the bottom margin
  Fit fit;
};

TEST(ScreenFit, GivesUpRoomInOrder) {
  // The top margin counts against the room as well. For 1014, 96% gives 635 + 96 + 5 × 48 = 971,
  // or 1011 with the margin of 40, while 97% would need 1017. In the last row 531 + 10 already
  // exceeds 470, so the smallest fit is expected.
  const std::array<Case, 7> cases = {{
      {"1920 x 1080: as it always was", 1070, {100, true, 40, Dropped::nothing}},
      {"1280 x 1024: the graphs a little shorter", 1014, {96, true, 40, Dropped::nothing}},
      {"1366 x 768: no logo, the graphs take back its room",
       758,
       {52, false, 40, Dropped::nothing}},
      {"1280 x 720", 710, {39, false, 40, Dropped::nothing}},
      {"670 px: the top margin shrinks", 660, {30, false, 24, Dropped::nothing}},
      {"1024 x 600: core and traffic graphs go", 590, {30, false, 10, Dropped::network_graphs}},
      {"640 x 480: every graph goes and still too tall", 470, {30, false, 10, Dropped::all_graphs}},
  }};
  for (const Case& c : cases) {
    Fit fit = screen_fit::choose(c.room, measured_layout);
    EXPECT_EQ(fit, c.fit) << c.screen << ": " << fit.graph_percent << "% logo " << fit.logo
                          << " top " << fit.top << " dropped " << static_cast<int>(fit.dropped);
  }
}

TEST(ScreenFit, AGraphKeepsItsShareRounded) {
  EXPECT_EQ(screen_fit::graph_height(50, 30), 15);
  EXPECT_EQ(screen_fit::graph_height(100, 30), 30);
  // 48.5 rounds up.
  EXPECT_EQ(screen_fit::graph_height(50, 97), 49);
  EXPECT_EQ(screen_fit::graph_height(50, 100), 50);
}

using testing_support::run_until;

// The window as velmo builds it, its graphs' sizes asked as their panels ask them.
TEST(ScreenFit, FollowsAFontResolutionChangeWhileRunning) {
  setup_css();
  GRefPtr<GtkBuilder> builder = interface_builder();
  GRefPtr<GtkApplicationWindow> window =
      get_widget<GtkApplicationWindow>("window_main", builder.get());
  GtkWidget* cpu_graph = GTK_WIDGET(get_widget<GtkDrawingArea>("cpu_graph", builder.get()).get());
  gtk_widget_set_size_request(cpu_graph, 500, 100);
  for (const char* id : {"cpu0_graph", "cpu1_graph", "cpu2_graph", "cpu3_graph", "cpu4_graph",
                         "cpu5_graph", "cpu6_graph", "cpu7_graph", "memory_graph"})
    gtk_widget_set_size_request(GTK_WIDGET(get_widget<GtkDrawingArea>(id, builder.get()).get()),
                                id[0] == 'm' ? 500 : 120, 50);
  for (const char* id : {"ethernet_upload_graph", "ethernet_download_graph", "wifi_upload_graph",
                         "wifi_download_graph"})
    gtk_widget_set_size_request(GTK_WIDGET(get_widget<GtkDrawingArea>(id, builder.get()).get()),
                                248, 50);
  screen_fit::setup(GTK_WINDOW(window.get()), builder.get());
  gtk_widget_show_all(GTK_WIDGET(window.get()));

  // Reads the requested height, not the allocated one.
  auto graph_height = [cpu_graph] {
    gint height = 0;
    gtk_widget_get_size_request(cpu_graph, nullptr, &height);
    return height;
  };
  GdkRectangle area = screen_fit::work_area(GTK_WINDOW(window.get()));
  ASSERT_GE(area.height, 1080) << "a screen where the window fits at 96 dpi";
  EXPECT_EQ(graph_height(), 100);

  GtkSettings* settings = gtk_settings_get_default();
  gint dpi = 0;
  // The setting counts in 1024ths of a dot per inch, so 144 * 1024 is one and a half times 96 dpi.
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  // Fonts half as large again: the window would run off the screen.
  g_object_set(settings, "gtk-xft-dpi", 144 * 1024, nullptr);
  EXPECT_TRUE(run_until([&] { return graph_height() < 100; }));
  gint width = 0, height = 0;
  EXPECT_TRUE(run_until([&] {
    gtk_window_get_size(GTK_WINDOW(window.get()), &width, &height);
    return height <= area.height - 40 - 10;
  })) << height;

  g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
  // Exactly 100 again: the shrunken height must not have become the new full height.
  EXPECT_TRUE(run_until([&] { return graph_height() == 100; }));
  gtk_widget_destroy(GTK_WIDGET(window.get()));
}

}  // namespace
}  // namespace velmo
