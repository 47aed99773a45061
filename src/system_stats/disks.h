#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "system_stats/figures.h"

namespace velmo::system_stats {

// Fills `out` for the file system mounted at `mount_point`; false when that can't be done.
using SpaceQuery = bool (*)(const char* mount_point, Space& out);
// statvfs(3): f_bsize, f_blocks, f_bavail.
bool statvfs_query(const char* mount_point, Space& out);
// The space of the file system mounted at `mount_point`; absent when the query fails or the file
// system has no size. Waits for as long as that file system takes to answer, which a dead mount
// makes forever: call it where nothing else waits on it. Safe on any thread.
std::optional<DiskSpace> disk_space(const char* mount_point, SpaceQuery query = statvfs_query);

namespace detail {

// The file systems mounted at the requested mount points.
class DiskTable {
 public:
  // From /proc/mounts text: every entry of a real file system whose mount point is one of
  // `wanted`, in file order.
  void list(std::string_view mounts, std::span<const std::string_view> wanted);
  std::span<const Disk> disks() const { return disks_; }

 private:
  std::vector<Disk> disks_;
};

}  // namespace detail

}  // namespace velmo::system_stats
