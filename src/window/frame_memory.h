#pragma once

#include <gtk/gtk.h>

// The memory each frame leaves behind in the heap, given back to the system now and then.
namespace velmo::frame_memory {

// For as long as `window` lives, on the default main context.
void give_back_periodically(GtkWindow* window);

}  // namespace velmo::frame_memory
