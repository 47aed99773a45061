#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "system_stats/system_stats.h"

namespace velmo::system_stats::detail {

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

}  // namespace velmo::system_stats::detail
