#pragma once

#include <gtk/gtk.h>

namespace velmo::desktop_window {

// The window's spot: its right edge this far from its monitor's work area's, its top this far
// down where the screen is tall enough.
inline constexpr gint right_margin = 10;
inline constexpr gint top_margin = 40;

// Makes the window behave as a desktop widget does: it never takes the focus, shows on every
// workspace below every other window and in no task bar or pager, and stays above the desktop's
// own window. On X11 it is placed near the top right corner of the primary monitor, and placed
// again once it is mapped, when a window manager moves it away and whenever the monitors change.
// Off X11 only the focus is refused: a layer surface does the rest. Call before the window is
// realized.
void setup(GtkWindow* window);

// Moves the window to its spot in the primary monitor's work area (the first monitor's when none
// is primary), by its real width; does nothing off X11, where the window cannot place itself.
void place(GtkWindow* window);

}  // namespace velmo::desktop_window
