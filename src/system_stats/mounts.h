#pragma once

#include <string>
#include <string_view>

namespace velmo::system_stats::detail {

struct MountEntry {
  std::string_view mount_point;  // as /proc/mounts escapes it
  std::string_view type;
};

// The next line of /proc/mounts text that has a device, a mount point and a type; false at the
// end. Shorter lines (a truncated file) are passed over.
bool next_mount(std::string_view& text, MountEntry& out);

// `escaped` with the kernel's octal escapes \040 (space), \011 (tab), \012 (newline) and \134
// (backslash) decoded; any other backslash is kept as it is.
void decode_mount_point(std::string_view escaped, std::string& out);

// proc, sysfs, cgroup and their kind, which hold no disk space. tmpfs and overlay are not: they
// hold files (a container's "/" is an overlay).
bool is_pseudo_file_system(std::string_view type);

}  // namespace velmo::system_stats::detail
