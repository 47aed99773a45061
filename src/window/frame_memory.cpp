#include "window/frame_memory.h"

#include <gdk/gdkx.h>
#include <malloc.h>

#include "support/gunique_ptr.h"

namespace velmo::frame_memory {
namespace {

// GDK draws each frame in a fresh image as large as the repainted area and frees it after
// sending it; glibc keeps the freed pages in its heap (about 2 MB once the start-up's
// full-window frames are gone). Handing them back every few seconds costs one page-in of the
// next frame's image each time; after every frame it would cost that (~0.3 ms) every second.
constexpr guint give_back_interval_seconds = 10;

// cairo sends each frame through a shared-memory segment (32 MB for this window) and keeps
// every page a frame ever wrote resident (4-6 MB) while a frame is in flight, which is always
// when the next one is drawn. Once the server has taken the last frame (one round trip), an
// image made and dropped at once lets cairo find the segment unused and give it back; the next
// frame gets one of its own size.
// See doc/ARCHITECTURE.md#frames-in-memory.
void give_back_frame_segment() {
  auto* application = GTK_APPLICATION(g_application_get_default());
  GtkWindow* window = application ? gtk_application_get_active_window(application) : nullptr;
  GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!surface || !GDK_IS_X11_WINDOW(surface))
    return;
  gdk_display_sync(gdk_window_get_display(surface));
  GUniquePtr<cairo_surface_t> image(
      gdk_window_create_similar_image_surface(surface, CAIRO_FORMAT_ARGB32, 64, 64, 1));
}

gboolean give_back_freed_frames(gpointer) {
  give_back_frame_segment();
  malloc_trim(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void give_back_periodically() {
  // Whole seconds, so that it wakes the program with the panels' timers.
  g_timeout_add_seconds(give_back_interval_seconds, give_back_freed_frames, nullptr);
}

}  // namespace velmo::frame_memory
