#pragma once

// A drawing area in a mapped offscreen window, rendered through GTK's own draw path.

#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>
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
};

inline constexpr std::uint32_t white = 0xffffffffu;

// Runs whatever the default main context has ready, values and repaints alike.
inline void run_pending() {
  for (int turn = 0; turn < 10000 && g_main_context_pending(nullptr); ++turn)
    g_main_context_iteration(nullptr, FALSE);
}

class OffscreenWidget {
 public:
  OffscreenWidget() : window_(gtk_offscreen_window_new()), area_(gtk_drawing_area_new()) {
    gtk_container_add(GTK_CONTAINER(window_.get()), area_.get());
  }
  ~OffscreenWidget() { gtk_widget_destroy(window_.get()); }
  OffscreenWidget(const OffscreenWidget&) = delete;
  OffscreenWidget& operator=(const OffscreenWidget&) = delete;

  GtkDrawingArea* area() const { return GTK_DRAWING_AREA(area_.get()); }
  void show() { gtk_widget_show_all(window_.get()); }

  // What a repaint of the area puts on a transparent target of the given size.
  Pixels render(int width, int height) const {
    GUniquePtr<cairo_surface_t> target(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    {
      GUniquePtr<cairo_t> cr(cairo_create(target.get()));
      gtk_widget_draw(area_.get(), cr.get());
    }
    cairo_surface_flush(target.get());
    Pixels pixels{width, height,
                  std::vector<std::uint32_t>(static_cast<std::size_t>(width) *
                                             static_cast<std::size_t>(height))};
    const unsigned char* data = cairo_image_surface_get_data(target.get());
    int stride = cairo_image_surface_get_stride(target.get());
    for (int y = 0; y < height; ++y)
      std::memcpy(&pixels.data[static_cast<std::size_t>(y * width)], data + y * stride,
                  static_cast<std::size_t>(width) * 4);
    return pixels;
  }

 private:
  GRefPtr<GtkWidget> window_;
  GRefPtr<GtkWidget> area_;
};

}  // namespace velmo::testing_support
