#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdint>

#include "channel/main_loop_channel.h"

namespace velmo {

// A horizontal gauge: an outline, filled from the left to the fraction given by each value.
// Assistive technology reads it as `accessible_name`, with the fill as a percentage ("35.0%").
void build_bar(GtkDrawingArea* area, std::int32_t width, std::int32_t height,
               MainLoopReceiver<double> receiver, const char* accessible_name = nullptr);

// Draws one value: fraction 0 is the bare outline, 1 fills it; anything outside falls off the
// edge of the surface.
void paint_bar(cairo_t* cr, double width, double height, const double& value);

}  // namespace velmo
