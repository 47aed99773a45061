#include "system_stats/network.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "system_stats/parse.h"

namespace velmo::system_stats::detail {

namespace {

constexpr const char net_directory[] = "sys/class/net";

// A counter is "%llu\n"; anything else reads as 0.
std::uint64_t read_counter(int root_fd, const std::string& path, KernelFile& file) {
  std::optional<std::span<char>> bytes = file.read(root_fd, path.c_str());
  if (!bytes)
    return 0;
  std::string_view text = as_text(*bytes);
  if (text.ends_with('\n'))
    text.remove_suffix(1);
  return parse_u64(text).value_or(0);
}

}  // namespace

void NetworkTable::list(int root_fd, KernelFile& file, DirectoryReader& directories) {
  interfaces_.clear();
  paths_.clear();
  UniqueFd net = open_directory(root_fd, net_directory);
  listed_ = net.get() >= 0 || !is_transient(errno);
  if (net.get() >= 0) {
    // Symbolic links included: that is what every interface of sysfs is.
    directories.for_each(net.get(), [&](std::string_view name, unsigned char) {
      interfaces_.push_back(NetworkInterface{.name = std::string(name)});
    });
  }
  std::sort(interfaces_.begin(), interfaces_.end(),
            [](const NetworkInterface& a, const NetworkInterface& b) { return a.name < b.name; });
  for (const NetworkInterface& interface : interfaces_) {
    std::string directory = std::string(net_directory) + '/' + interface.name + "/statistics/";
    paths_.push_back(Paths{directory + "rx_bytes", directory + "tx_bytes"});
  }
  read_counters(root_fd, file);
  for (NetworkInterface& interface : interfaces_) {
    interface.rx_bytes_previous = interface.rx_bytes;
    interface.tx_bytes_previous = interface.tx_bytes;
  }
}

void NetworkTable::refresh(int root_fd, KernelFile& file, DirectoryReader& directories) {
  if (!listed_) {
    list(root_fd, file, directories);
    return;
  }
  for (NetworkInterface& interface : interfaces_) {
    interface.rx_bytes_previous = interface.rx_bytes;
    interface.tx_bytes_previous = interface.tx_bytes;
  }
  read_counters(root_fd, file);
}

void NetworkTable::read_counters(int root_fd, KernelFile& file) {
  // Each counter is opened afresh: an open descriptor would keep reading a departed interface's
  // files (or ENODEV) after an interface of that name comes back.
  for (std::size_t i = 0; i < interfaces_.size(); ++i) {
    interfaces_[i].rx_bytes = read_counter(root_fd, paths_[i].rx_bytes, file);
    interfaces_[i].tx_bytes = read_counter(root_fd, paths_[i].tx_bytes, file);
  }
}

}  // namespace velmo::system_stats::detail
