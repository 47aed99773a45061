#pragma once

#include <gtk/gtk.h>

namespace velmo::accessible_layout {

// Makes assistive technology read the window as it is seen: each grid's cells row by row, left
// to right; the process table one process per row; each value together with its grey caption.
// Runs before anything asks for a grid's accessible object.
void setup(GtkBuilder* builder);

}  // namespace velmo::accessible_layout
