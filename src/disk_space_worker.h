#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "channel/main_loop_channel.h"
#include "system_stats/system_stats.h"

namespace velmo::disk {

// The space of mount point `row`, as a query off the main thread found it.
struct SpaceAnswer {
  std::size_t row;
  system_stats::DiskSpace space;
};

// Queries the space of a fixed list of mount points on GLib's task thread pool, so that a file
// system that never answers holds up one pool thread and nothing else. Answers go back through a
// channel; a failed query sends none. Copies share the worker; it outlives its last copy for as
// long as a query is outstanding.
class SpaceWorker {
 public:
  SpaceWorker(std::span<const std::string_view> mount_points, MainLoopSender<SpaceAnswer> answers,
              system_stats::SpaceQuery query = system_stats::statvfs_query);

  // Starts a query of mount point `row` unless the last one is still outstanding: false then,
  // so a hung mount never holds more than one thread however often it is asked.
  bool ask(std::size_t row);

 private:
  struct Shared;
  struct Job;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmo::disk
