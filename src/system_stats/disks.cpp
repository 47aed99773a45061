/*
 * Turns mount table text into the disks asked for, and asks a replaceable query for the space of
 * one mount point. The two paths share no state: listing never queries a file system.
 */
#include "system_stats/disks.h"

#include <algorithm>
#include <string>

#include "system_stats/mounts.h"
#include "system_stats/parse.h"

namespace velmo::system_stats {

std::optional<DiskSpace> disk_space(const char* mount_point, SpaceQuery query) {
  Space space;
  if (!query(mount_point, space))
    return std::nullopt;
  std::uint64_t total = detail::saturating_mul(space.block_size, space.blocks);
  // A zero block size or zero blocks both end here; an oversized product saturates, so it stays
  // nonzero.
  if (total == 0)
    return std::nullopt;
  std::uint64_t available = detail::saturating_mul(space.block_size, space.blocks_available);
  return DiskSpace{total, std::min(available, total)};
}

namespace detail {

void DiskTable::list(std::string_view mounts, std::span<const std::string_view> wanted) {
  disks_.clear();
  std::string mount_point;
  MountEntry entry;
  while (next_mount(mounts, entry)) {
    if (is_pseudo_file_system(entry.type))
      continue;
    // Decoded before comparing, so "/media/My\040Disk" matches a wanted "/media/My Disk".
    decode_mount_point(entry.mount_point, mount_point);
    if (std::find(wanted.begin(), wanted.end(), std::string_view(mount_point)) != wanted.end())
      disks_.push_back(Disk{mount_point});
  }
}

}  // namespace detail
}  // namespace velmo::system_stats
