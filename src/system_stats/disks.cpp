#include "system_stats/disks.h"

#include <algorithm>
#include <string>

#include "system_stats/mounts.h"
#include "system_stats/parse.h"

namespace velmo::system_stats::detail {

namespace {

std::uint64_t available_bytes(const Space& space, std::uint64_t total) {
  return std::min(saturating_mul(space.block_size, space.blocks_available), total);
}

}  // namespace

void DiskTable::list(std::string_view mounts, std::span<const std::string_view> wanted,
                     SpaceQuery query) {
  disks_.clear();
  query_ = query;
  if (!query_)
    return;
  std::string mount_point;
  MountEntry entry;
  while (next_mount(mounts, entry)) {
    if (is_pseudo_file_system(entry.type))
      continue;
    decode_mount_point(entry.mount_point, mount_point);
    if (std::find(wanted.begin(), wanted.end(), std::string_view(mount_point)) == wanted.end())
      continue;
    Space space;
    if (!query_(mount_point.c_str(), space))
      continue;
    std::uint64_t total = saturating_mul(space.block_size, space.blocks);
    if (total == 0)
      continue;
    disks_.push_back(Disk{mount_point, total, available_bytes(space, total)});
  }
}

void DiskTable::refresh(std::size_t index) {
  if (index >= disks_.size())
    return;
  Disk& disk = disks_[index];
  Space space;
  if (query_(disk.mount_point.c_str(), space))
    disk.available = available_bytes(space, disk.total);
}

}  // namespace velmo::system_stats::detail
