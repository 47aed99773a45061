#pragma once

// A fixed-size widget drawn from a stream of values. Each value is painted once, off the draw
// path, into an image the widget keeps; a repaint of the widget only copies that image.

#include <cairo.h>
#include <gtk/gtk.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "channel/main_loop_channel.h"
#include "image/image.h"
#include "support/fatal.h"
#include "support/gref_ptr.h"
#include "support/gunique_ptr.h"
#include "support/label_text.h"
#include "support/owned_data.h"

namespace velmo {

inline constexpr const char* component_log_domain = "velmo";

namespace component_detail {

// The widget may outlive the values (every sender gone): then it has nothing left to show.
struct DrawState {
  std::weak_ptr<Image> image_ref;
};

inline gboolean draw(GtkWidget*, cairo_t* widget_cr, gpointer data) {
  std::shared_ptr<Image> image = static_cast<DrawState*>(data)->image_ref.lock();
  if (!image) {
    g_log(component_log_domain, G_LOG_LEVEL_DEBUG, "%s", "Failed to upgrade image_ref");
    return FALSE;
  }
  with_surface(*image, [widget_cr](cairo_surface_t* surface) {
    cairo_set_source_surface(widget_cr, surface, 0, 0);
    cairo_paint(widget_cr);
    // The surface must not outlive this call, so the context lets go of it.
    cairo_set_source_rgba(widget_cr, 0, 0, 0, 0);
    fatal_on_cairo_error(widget_cr, "Failed to draw component");
  });
  return FALSE;
}

}  // namespace component_detail

// For components whose value assistive technology is not told.
struct NoDescription {
  template <typename T>
  void operator()(const T&, LabelText&) const {}
};

namespace component_detail {

// The value handler's state. The scale-factor handler reaches it only through a weak reference,
// as the draw handler reaches the image.
template <typename T, typename Painter, typename Describe>
struct Canvas {
  std::shared_ptr<Image> image;
  double width;
  double height;
  GRefPtr<GtkDrawingArea> area;
  Painter painter;
  Describe describe;
  std::string description;
  // To draw again at a new scale factor.
  std::optional<T> last;

  void show(T value) {
    // A value drawn exactly as the last one leaves the image, and so the screen, as it is.
    bool redraw = !last || scale_changed() || !same_picture(*last, value);
    last = std::move(value);
    if (redraw) {
      paint(*last);
      gtk_widget_queue_draw(GTK_WIDGET(area.get()));
    }
    if constexpr (!std::is_same_v<Describe, NoDescription>) {
      LabelText text;
      describe(static_cast<const T&>(*last), text);
      if (text.view() != description) {
        description.assign(text.view());
        atk_object_set_description(gtk_widget_get_accessible(GTK_WIDGET(area.get())),
                                   description.c_str());
      }
    }
  }

  void follow_scale() {
    if (last && scale_changed()) {
      paint(*last);
      gtk_widget_queue_draw(GTK_WIDGET(area.get()));
    }
  }

  // A new size asked of the widget (the window fitting a shorter screen) takes a new image of
  // that size, painted with the value shown last.
  void follow_size() {
    gint new_width = 0, new_height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(area.get()), &new_width, &new_height);
    if (new_width < 1 || new_height < 1 ||
        (new_width == image->width() && new_height == image->height()))
      return;
    width = new_width;
    height = new_height;
    *image = Image(new_width, new_height, gtk_widget_get_scale_factor(GTK_WIDGET(area.get())));
    if (last)
      paint(*last, true);
    gtk_widget_queue_draw(GTK_WIDGET(area.get()));
  }

 private:
  bool scale_changed() const {
    return gtk_widget_get_scale_factor(GTK_WIDGET(area.get())) != image->scale();
  }

  // Into an image of the widget's scale factor, so that the picture reaches the screen pixel
  // for pixel rather than stretched.
  void paint(const T& value, bool fresh = false) {
    if (scale_changed()) {
      *image = Image(image->width(), image->height(),
                     gtk_widget_get_scale_factor(GTK_WIDGET(area.get())));
      fresh = true;
    }
    with_surface(*image, [&](cairo_surface_t* surface) {
      GUniquePtr<cairo_t> cr(cairo_create(surface));
      fatal_on_cairo_error(cr.get(), "Failed to create context");
      if (fresh || !paint_changes(cr.get(), value)) {
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 0);
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
        cairo_rectangle(cr.get(), 0, 0, width, height);
        cairo_paint_with_alpha(cr.get(), 1.0);
        fatal_on_cairo_error(cr.get(), "Failed to clear");
        // Painting keeps the path; the painter starts from an empty one.
        cairo_new_path(cr.get());
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
        painter(cr.get(), width, height, value);
      }
      cairo_surface_flush(surface);
    });
  }

  bool same_picture(const T& painted, const T& value) {
    if constexpr (requires { painter.same_picture(painted, value); })
      return painter.same_picture(painted, value);
    else if constexpr (std::equality_comparable<T>)
      return painted == value;
    else
      return false;
  }

  bool paint_changes(cairo_t* cr, const T& value) {
    if constexpr (requires { painter.paint_changes(cr, width, height, value); })
      return painter.paint_changes(cr, width, height, value);
    else
      return false;
  }
};

template <typename Canvas>
void follow_scale(GObject*, GParamSpec*, gpointer data) {
  if (std::shared_ptr<Canvas> canvas = static_cast<std::weak_ptr<Canvas>*>(data)->lock())
    canvas->follow_scale();
}

template <typename Canvas>
void follow_size(GObject*, GParamSpec*, gpointer data) {
  if (std::shared_ptr<Canvas> canvas = static_cast<std::weak_ptr<Canvas>*>(data)->lock())
    canvas->follow_size();
}

}  // namespace component_detail

// Painter: void(cairo_t*, double width, double height, const T& value), drawing onto a cleared
// width × height surface. It may also offer bool paint_changes(cairo_t*, double width,
// double height, const T& value): called on the image it painted last, with nothing cleared,
// it brings that picture up to `value` and returns true, or draws nothing and returns false to
// be painted whole, and bool same_picture(const T& painted, const T& value): whether `value`
// draws exactly the picture `painted` drew (without it, values that compare equal do). Describe:
// void(const T& value, LabelText& text), the accessible description of the value drawn last; it is
// handed on only when its text changes.
template <typename T, typename Painter, typename Describe = NoDescription>
void build_component(GtkDrawingArea* area, std::int32_t width, std::int32_t height,
                     MainLoopReceiver<T> receiver, Painter painter,
                     Describe describe = NoDescription()) {
  using Canvas = component_detail::Canvas<T, Painter, Describe>;
  auto image =
      std::make_shared<Image>(width, height, gtk_widget_get_scale_factor(GTK_WIDGET(area)));
  gtk_widget_set_size_request(GTK_WIDGET(area), width, height);
  auto draw_state = make_owned_data<component_detail::DrawState>(image);
  g_signal_connect_data(area, "draw", G_CALLBACK(component_detail::draw), draw_state.data,
                        draw_state.destroy_closure, GConnectFlags(0));

  auto canvas = std::make_shared<Canvas>(Canvas{std::move(image), double(width), double(height),
                                                GRefPtr<GtkDrawingArea>(area), std::move(painter),
                                                std::move(describe), std::string(), std::nullopt});
  auto canvas_ref = make_owned_data<std::weak_ptr<Canvas>>(canvas);
  g_signal_connect_data(area, "notify::scale-factor",
                        G_CALLBACK(component_detail::follow_scale<Canvas>), canvas_ref.data,
                        canvas_ref.destroy_closure, GConnectFlags(0));
  auto size_ref = make_owned_data<std::weak_ptr<Canvas>>(canvas);
  g_signal_connect_data(area, "notify::height-request",
                        G_CALLBACK(component_detail::follow_size<Canvas>), size_ref.data,
                        size_ref.destroy_closure, GConnectFlags(0));

  GMainContext* context = g_main_context_get_thread_default();
  if (!context)
    context = g_main_context_default();
  std::move(receiver).attach(
      context, [canvas = std::move(canvas)](T value) { canvas->show(std::move(value)); });
}

}  // namespace velmo
