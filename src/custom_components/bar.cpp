/*
 * Draws a fraction as a white outlined gauge and connects it to the shared component code, which
 * calls the painter for new values and announces the percentage.
 */
#include "custom_components/bar.h"

#include <utility>

#include "custom_components/component.h"
#include "support/fatal.h"

namespace velmo {

void paint_bar(cairo_t* cr, double width, double height, const double& value) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2.0);
  // The 2-unit line is centred on the surface's edge, so only its inner half shows.
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_stroke(cr);
  fatal_on_cairo_error(cr, "Failed to paint bar");
  // The stroke emptied the path, so only this rectangle is filled: width 500 at 0.35 gives 175.
  cairo_rectangle(cr, 0, 0, width * value, height);
  cairo_fill(cr);
  fatal_on_cairo_error(cr, "Failed to paint bar");
}

void build_bar(GtkDrawingArea* area, std::int32_t width, std::int32_t height,
               MainLoopReceiver<double> receiver, const char* accessible_name) {
  if (accessible_name)
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(area)), accessible_name);
  build_component(area, width, height, std::move(receiver), paint_bar,
                  [](const double& value, LabelText& text) { text.append_percent(100.0 * value); });
}

}  // namespace velmo
