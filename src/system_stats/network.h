#pragma once

#include <span>
#include <string>
#include <vector>

#include "system_stats/directory.h"
#include "system_stats/kernel_file.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats::detail {

// Byte counters of the interfaces of /sys/class/net.
class NetworkTable {
 public:
  // Lists the interfaces, for good, and reads their counters with nothing transmitted yet.
  // A listing that failed for want of a descriptor is made again at the next refresh instead.
  void list(int root_fd, KernelFile& file, DirectoryReader& directories);
  // The counters read last become the previous ones, and fresh ones are read.
  void refresh(int root_fd, KernelFile& file, DirectoryReader& directories);
  std::span<const NetworkInterface> interfaces() const { return interfaces_; }

 private:
  struct Paths {
    std::string rx_bytes;
    std::string tx_bytes;
  };
  void read_counters(int root_fd, KernelFile& file);

  std::vector<NetworkInterface> interfaces_;
  std::vector<Paths> paths_;
  bool listed_ = false;
};

}  // namespace velmo::system_stats::detail
