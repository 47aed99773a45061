#pragma once

#include <gtk/gtk.h>

namespace velmo::desktop_window {

// Makes the window behave as a desktop widget does: it never takes the focus, shows on every
// workspace below every other window and in no task bar or pager. It is placed near the top
// right corner of the screen, and placed again whenever the screen's size or monitors change.
// Call before the window is realized.
void setup(GtkWindow* window);

// Moves the window 10 px short of the screen's right edge, by its default width, and 40 px
// from the top.
void place(GtkWindow* window);

}  // namespace velmo::desktop_window
