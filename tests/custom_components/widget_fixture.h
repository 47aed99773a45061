#pragma once

// A drawing area in a mapped window, rendered through GTK's own draw path.

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "support/gref_ptr.h"
#include "support/gunique_ptr.h"

namespace velmo::testing_support {

// ARGB32 premultiplied, 0xAARRGGBB.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> data;

  std::uint32_t at(int x, int y) const {
    return data[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)];
  }
  std::uint8_t alpha(int x, int y) const { return static_cast<std::uint8_t>(at(x, y) >> 24); }
  bool operator==(const Pixels&) const = default;
  friend void PrintTo(const Pixels& pixels, std::ostream* out) {
    *out << pixels.width << " x " << pixels.height << " pixels";
  }
};

inline constexpr std::uint32_t white = 0xffffffffu;

// The white outline of a bar or graph: two pixels wide centred on the edge, so one pixel of it
// lies inside.
inline void expect_outline(const Pixels& pixels) {
  for (int x = 0; x < pixels.width; ++x) {
    EXPECT_EQ(pixels.at(x, 0), white) << x;
    EXPECT_EQ(pixels.at(x, pixels.height - 1), white) << x;
  }
  for (int y = 0; y < pixels.height; ++y) {
    EXPECT_EQ(pixels.at(0, y), white) << y;
    EXPECT_EQ(pixels.at(pixels.width - 1, y), white) << y;
  }
}

inline Pixels read_pixels(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  Pixels pixels{width, height,
                std::vector<std::uint32_t>(static_cast<std::size_t>(width) *
                                           static_cast<std::size_t>(height))};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y)
    std::memcpy(&pixels.data[static_cast<std::size_t>(y * width)], data + y * stride,
                static_cast<std::size_t>(width) * 4);
  return pixels;
}

// Runs whatever the default main context has ready, values and repaints alike.
inline void run_pending() {
  for (int turn = 0; turn < 10000 && g_main_context_pending(nullptr); ++turn)
    g_main_context_iteration(nullptr, FALSE);
}

// A drawing area alone in a window of its own.
class WidgetWindow {
 public:
  ~WidgetWindow() { gtk_widget_destroy(window_.get()); }
  WidgetWindow(const WidgetWindow&) = delete;
  WidgetWindow& operator=(const WidgetWindow&) = delete;

  GtkDrawingArea* area() const { return GTK_DRAWING_AREA(area_.get()); }
  void show() { gtk_widget_show_all(window_.get()); }

  // What a repaint of the area puts on a transparent target of the given logical size, in
  // device pixels: `scale` × `scale` of them to a logical one.
  Pixels render(int width, int height, int scale = 1) const {
    GUniquePtr<cairo_surface_t> target(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale));
    cairo_surface_set_device_scale(target.get(), scale, scale);
    {
      GUniquePtr<cairo_t> cr(cairo_create(target.get()));
      gtk_widget_draw(area_.get(), cr.get());
    }
    return read_pixels(target.get());
  }

 protected:
  explicit WidgetWindow(GtkWidget* window) : window_(window), area_(gtk_drawing_area_new()) {
    gtk_container_add(GTK_CONTAINER(window_.get()), area_.get());
  }

 private:
  GRefPtr<GtkWidget> window_;
  GRefPtr<GtkWidget> area_;
};

class OffscreenWidget : public WidgetWindow {
 public:
  OffscreenWidget() : WidgetWindow(gtk_offscreen_window_new()) {}
};

// Unlike an offscreen window's, its widgets are told when the scale factor changes.
class ToplevelWidget : public WidgetWindow {
 public:
  ToplevelWidget() : WidgetWindow(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {}
};

// Polls the default main context until `done` holds, for at most 5 s; returns whether it did.
template <typename Predicate>
bool run_until(Predicate done) {
  for (int wait = 0; wait < 500; ++wait) {
    run_pending();
    if (done())
      return true;
    g_usleep(10'000);
  }
  return false;
}

// The display's scale factor, set as GDK_SCALE sets it at start, and back to 1 at the end.
class DisplayScale {
 public:
  explicit DisplayScale(int scale) { set(scale); }
  ~DisplayScale() { set(1); }
  DisplayScale(const DisplayScale&) = delete;
  DisplayScale& operator=(const DisplayScale&) = delete;

  void set(int scale) {
    gdk_x11_display_set_window_scale(gdk_display_get_default(), scale);
    run_pending();
  }
};

}  // namespace velmo::testing_support
