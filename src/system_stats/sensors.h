#pragma once

#include <span>
#include <string>
#include <vector>

#include "system_stats/directory.h"
#include "system_stats/figures.h"
#include "system_stats/kernel_file.h"

namespace velmo::system_stats::detail {

// Millidegrees as a temperature input file holds them, newlines removed in place; 100 degrees
// for text that is no number, so that a broken sensor shows as hot rather than as cold.
float parse_millidegrees(std::span<char> text);

// The labelled temperature channels of /sys/class/hwmon, then thermal zone 0 as "CPU".
class SensorTable {
 public:
  // Builds the list, for good, unless a directory or label couldn't be opened for want of a
  // descriptor: then the list is built again at the next refresh.
  void list(int root_fd, KernelFile& file, DirectoryReader& directories);
  // Reads every input again; one that can't be read keeps its reading.
  void refresh(int root_fd, KernelFile& file, DirectoryReader& directories);
  std::span<const Sensor> sensors() const { return sensors_; }

 private:
  void read_inputs(int root_fd, KernelFile& file);
  void list_channels(int root_fd, const std::string& hwmon, KernelFile& file,
                     DirectoryReader& directories);

  std::vector<Sensor> sensors_;
  std::vector<std::string> inputs_;  // below the root
  bool complete_ = false;
};

}  // namespace velmo::system_stats::detail
