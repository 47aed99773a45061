#include "window/frame_memory.h"

#include <malloc.h>

#include <cstddef>

#include "support/gref_ptr.h"
#include "support/owned_data.h"

namespace velmo::frame_memory {
namespace {

// GDK draws each frame in a fresh image as large as the repainted area and frees it after
// sending it. Those images, of a second's frame and of the next, are the heap's free memory in
// steady state (about 2.6 MB here); trimming them only had every next frame page them in again
// (50 page faults a second, 4 % of the program's samples with the trim itself). So the heap is
// trimmed only of more than twice a whole window's frame: what a burst of full repaints (a
// monitor change, the start) left behind.
//
// cairo's shared-memory segment for sending frames stays: dropping it every ten seconds saved
// 2 MB of resident pages but cost 0.4-0.6 ms/s of velmo's CPU and 0.3 ms/s of the X server's,
// the next frames paging a fresh segment in.
// See doc/ARCHITECTURE.md#frames-in-memory.
constexpr guint give_back_interval_seconds = 10;

// The window as it is now: its height follows the screen, its pixels the scale factor.
std::size_t working_set_bytes(GtkWindow* window) {
  gint width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  auto scale = static_cast<std::size_t>(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  return 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * scale * scale * 4;
}

struct Watch {
  GWeakRef window;
  explicit Watch(GtkWindow* w) { g_weak_ref_init(&window, w); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { g_weak_ref_clear(&window); }
};

gboolean give_back_freed_frames(gpointer data) {
  GRefPtr<GtkWindow> window =
      adopt_gref(static_cast<GtkWindow*>(g_weak_ref_get(&static_cast<Watch*>(data)->window)));
  if (!window)
    return G_SOURCE_REMOVE;
  if (mallinfo2().fordblks > working_set_bytes(window.get()))
    malloc_trim(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void give_back_periodically(GtkWindow* window) {
  // Whole seconds, so that it wakes the program with the panels' timers.
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, give_back_interval_seconds, give_back_freed_frames,
                             make_owned_data<Watch>(window).data, OwnedData<Watch>::destroy);
}

}  // namespace velmo::frame_memory
