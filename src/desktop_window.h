#pragma once

#include <gtk/gtk.h>

namespace velmo::desktop_window {

// The window's spot: its right edge this far from the screen's, its top this far down.
inline constexpr gint right_margin = 10;
inline constexpr gint top_margin = 40;

// Makes the window behave as a desktop widget does: it never takes the focus, shows on every
// workspace below every other window and in no task bar or pager. It is placed near the top
// right corner of the screen, and placed again whenever the screen's size or monitors change.
// Call before the window is realized.
void setup(GtkWindow* window);

// Moves the window right_margin short of the screen's right edge, by its default width, and
// top_margin from the top.
void place(GtkWindow* window);

}  // namespace velmo::desktop_window
