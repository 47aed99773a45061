#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "system_stats/system_stats.h"

namespace velmo::system_stats::detail {

// Space of the file systems mounted at the requested mount points.
class DiskTable {
 public:
  // From /proc/mounts text: every entry of a real file system whose mount point is one of
  // `wanted`, in file order, and whose query succeeds with a total above 0. Only those are
  // queried.
  void list(std::string_view mounts, std::span<const std::string_view> wanted, SpaceQuery query);
  void refresh(std::size_t index);
  std::span<const Disk> disks() const { return disks_; }

 private:
  std::vector<Disk> disks_;
  SpaceQuery query_ = nullptr;
};

}  // namespace velmo::system_stats::detail
