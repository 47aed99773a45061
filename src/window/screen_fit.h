#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "window/desktop_window.h"

// The window on a screen shorter than its panels: instead of running off the bottom, it gives up
// room in a fixed order until it fits its monitor's work area (the part docks and panels leave).
namespace velmo::screen_fit {

// The least room left below the window, and the least above it.
inline constexpr gint bottom_margin = 10;
inline constexpr gint least_top_margin = 10;
// The share of its full height that a graph keeps at the least.
inline constexpr int least_graph_percent = 30;

// How the window gives up room, in the order it does.
enum class Dropped {
  nothing,
  core_graphs,     // the eight cores' graphs; their bars and captions stay
  network_graphs,  // and the four traffic graphs; their figures stay
  all_graphs,      // and the CPU and memory graphs: every bar and figure still shows
};

struct Fit {
  int graph_percent = 100;  // of every graph's full height, one share for all
  bool logo = true;
  gint top = desktop_window::top_margin;
  Dropped dropped = Dropped::nothing;
  bool operator==(const Fit&) const = default;
};

// The first fit, in the order above, whose content (`measure`: its height under that fit) and
// top margin take at most `room` pixels: the graphs shrink first, by the one share that fits,
// down to least_graph_percent; then the logo goes and the graphs take back what it leaves;
// then the top margin shrinks toward least_top_margin; then the graphs go. When even that does
// not fit, that last fit, which runs off the bottom.
Fit choose(gint room, const std::function<gint(const Fit&)>& measure);

// A graph's height under a share of its full height.
gint graph_height(gint full_height, int percent);

// Fits the window now and whenever its monitor, the work area, the scale or the fonts change.
// `builder` is the window's interface, with its graphs built. Call before the window is shown.
void setup(GtkWindow* window, GtkBuilder* builder);

// The window's top margin as last fitted (desktop_window::top_margin before that).
gint current_top_margin(GtkWindow* window);

// The work area of the monitor the window goes on: the primary one on X11 (the first when none
// is primary), the one it shows on elsewhere.
GdkRectangle work_area(GtkWindow* window);

}  // namespace velmo::screen_fit
