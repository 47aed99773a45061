#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdint>

#include "channel/main_loop_channel.h"

namespace velmo {

// A horizontal gauge: an outline, filled from the left to the fraction given by each value.
void build_bar(GtkDrawingArea* area, std::int32_t width, std::int32_t height,
               MainLoopReceiver<double> receiver);

// Draws one value: fraction 0 is the bare outline, 1 fills it; anything outside falls off the
// edge of the surface.
void paint_bar(cairo_t* cr, double width, double height, const double& value);

}  // namespace velmo
