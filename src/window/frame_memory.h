#pragma once

// The memory each frame leaves behind in the heap, given back to the system now and then.
namespace velmo::frame_memory {

// For the whole run, on the default main context.
void give_back_periodically();

}  // namespace velmo::frame_memory
