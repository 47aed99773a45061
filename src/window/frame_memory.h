#pragma once

#include <gtk/gtk.h>

// The memory each frame leaves behind, given back to the system now and then: the heap's freed
// frame images and cairo's shared-memory segment for sending frames to the X server.
namespace velmo::frame_memory {

// For the whole run, on the default main context. Harmless off X11, where only the heap is
// trimmed.
void give_back_periodically();

}  // namespace velmo::frame_memory
