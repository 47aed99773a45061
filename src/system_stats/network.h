#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system_stats/clock.h"
#include "system_stats/directory.h"
#include "system_stats/figures.h"
#include "system_stats/kernel_file.h"

namespace velmo::system_stats::detail {

// Byte counters of the interfaces of /sys/class/net.
class NetworkTable {
 public:
  // Lists the interfaces, for good, and reads their counters with nothing transmitted yet: all
  // of them, or only those named in `watched` if it names any. A name of `watched` that is not
  // there is looked for again at each refresh, and listed once it is. A listing that failed for
  // want of a descriptor is made again at the next refresh instead.
  // Each reading takes the time from `clock`.
  void list(int root_fd, KernelFile& file, DirectoryReader& directories,
            std::span<const std::string_view> watched, MonotonicClock clock);
  // The counters read last become the previous ones, and fresh ones are read.
  void refresh(int root_fd, KernelFile& file, DirectoryReader& directories);
  std::span<const NetworkInterface> interfaces() const { return interfaces_; }

 private:
  struct Counter {
    std::string path;
    UniqueFd fd;
    bool read = false;  // read at the last refresh
  };
  // Where an interface's counters come from. The files stay open, and an open counter of an
  // interface keeps counting under its new name when it is renamed (or fails with ENODEV once it
  // is gone), so each refresh checks that the name still leads to the file held open.
  struct Source {
    Counter rx;
    Counter tx;
    struct stat opened = {};  // rx_bytes as opened; st_ino 0 while none is
  };

  struct Missing {
    std::string name;
    std::string rx_path;  // made once: looking for it again each second allocates nothing
  };

  void list_now(int root_fd, KernelFile& file, DirectoryReader& directories);
  void add(std::string_view name);
  void read_counters(int root_fd, KernelFile& file);
  void look_for_missing(int root_fd);

  std::vector<NetworkInterface> interfaces_;
  std::vector<Source> sources_;  // sources_[i] feeds interfaces_[i]
  std::vector<std::string> watched_;
  std::vector<Missing> missing_;  // watched names not listed yet
  MonotonicClock clock_;
  std::int64_t read_at_ = 0;  // the time of the last reading
  bool listed_ = false;
  // Under a low limit of open files (where no stat file is kept either) each counter is opened
  // and closed again at each refresh, leaving the descriptors to GTK and the buses.
  bool keep_open_ = false;
};

}  // namespace velmo::system_stats::detail
