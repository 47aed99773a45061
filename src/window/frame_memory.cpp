#include "window/frame_memory.h"

#include <glib.h>
#include <malloc.h>

namespace velmo::frame_memory {
namespace {

// GDK draws each frame in a fresh image as large as the repainted area and frees it after
// sending it; glibc keeps the freed pages in its heap (about 1 MB once the start-up's
// full-window frames are gone). Handing them back every few seconds costs one page-in of the
// next frame's image each time; after every frame it would cost that (~0.3 ms) every second.
//
// cairo's shared-memory segment for sending frames stays: dropping it every ten seconds saved
// 2 MB of resident pages but cost 0.4-0.6 ms/s of velmo's CPU and 0.3 ms/s of the X server's,
// the next frames paging a fresh segment in.
// See doc/ARCHITECTURE.md#frames-in-memory.
constexpr guint give_back_interval_seconds = 10;

gboolean give_back_freed_frames(gpointer) {
  malloc_trim(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void give_back_periodically() {
  // Whole seconds, so that it wakes the program with the panels' timers.
  g_timeout_add_seconds(give_back_interval_seconds, give_back_freed_frames, nullptr);
}

}  // namespace velmo::frame_memory
