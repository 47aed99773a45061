#pragma once

#include <gtk/gtk.h>

// A file manager that draws the desktop (pcmanfm, nautilus, caja) maps a desktop-type window of
// its own, which some window managers raise over every other desktop-type window when it is
// clicked. The window is kept directly above such windows: never above a window of another
// type, so it still stays below every normal window.
// See doc/ARCHITECTURE.md#desktop-stacking.
namespace velmo::desktop_stacking {

// Watches the window manager's stacking order from the window's realization on; does nothing off
// X11. Call before the window is realized.
void setup(GtkWindow* window);

}  // namespace velmo::desktop_stacking
