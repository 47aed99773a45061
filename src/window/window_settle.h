#pragma once

#include <gtk/gtk.h>

namespace velmo {

// Keeps the once-a-second label changes from costing X server round trips. A changed label
// makes GTK lay out the whole window again and, for a window that cannot be resized, ask the X
// server for the window's monitor and work area (five round trips) even when no size changes;
// and each frame asks whether a window manager supports frame synchronisation. Here the
// window's content is laid out on its own while its size request stays the same, and the window
// only when it changes, so the window and everything drawn stay as they were.
// Call once on the built window, before it is shown.
void settle_window(GtkWindow* window);

}  // namespace velmo
