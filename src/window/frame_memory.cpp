#include "window/frame_memory.h"

#include <glib.h>
#include <malloc.h>

#include <cstddef>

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
constexpr std::size_t working_set_bytes = 2 * 520 * 1030 * 4;

gboolean give_back_freed_frames(gpointer) {
  if (mallinfo2().fordblks > working_set_bytes)
    malloc_trim(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void give_back_periodically() {
  // Whole seconds, so that it wakes the program with the panels' timers.
  g_timeout_add_seconds(give_back_interval_seconds, give_back_freed_frames, nullptr);
}

}  // namespace velmo::frame_memory
