/*
 * Walks mount table text entry by entry, decodes escaped mount points and tells pseudo file
 * systems by type. Parsing consumes the caller's view and allocates nothing for the entries;
 * decoding is a separate step that writes to a string the caller can reuse.
 */
#include "system_stats/mounts.h"

#include <algorithm>
#include <array>

#include "system_stats/parse.h"

namespace velmo::system_stats::detail {

bool next_mount(std::string_view& text, MountEntry& out) {
  while (!text.empty()) {
    std::string_view line = take_line(text);
    std::string_view device = take_token(line);
    std::string_view mount_point = take_token(line);
    std::string_view type = take_token(line);
    if (device.empty() || mount_point.empty() || type.empty())
      continue;
    // Both views point into the caller's text, which must outlive the entry.
    out = MountEntry{mount_point, type};
    return true;
  }
  return false;
}

void decode_mount_point(std::string_view escaped, std::string& out) {
  static constexpr std::array<std::pair<std::string_view, char>, 4> escapes = {
      {{"\\040", ' '}, {"\\011", '\t'}, {"\\012", '\n'}, {"\\134", '\\'}}};
  out.clear();
  while (!escaped.empty()) {
    // Decoded output is never scanned again: "\134040" becomes a backslash followed by "040", not
    // a space.
    auto escape = std::find_if(escapes.begin(), escapes.end(),
                               [&](const auto& entry) { return escaped.starts_with(entry.first); });
    if (escape != escapes.end()) {
      out.push_back(escape->second);
      escaped.remove_prefix(escape->first.size());
    } else {
      out.push_back(escaped.front());
      escaped.remove_prefix(1);
    }
  }
}

bool is_pseudo_file_system(std::string_view type) {
  static constexpr std::string_view pseudo_types[] = {
      "autofs", "binfmt_misc", "bpf",      "cgroup",     "cgroup2",    "configfs", "debugfs",
      "devpts", "devtmpfs",    "efivarfs", "fusectl",    "hugetlbfs",  "mqueue",   "nsfs",
      "proc",   "pstore",      "ramfs",    "rpc_pipefs", "securityfs", "sysfs",    "tracefs"};
  // The whole type must match, which is why "cgroup2" is listed beside "cgroup"; an unlisted type
  // counts as real.
  return std::find(std::begin(pseudo_types), std::end(pseudo_types), type) !=
         std::end(pseudo_types);
}

}  // namespace velmo::system_stats::detail
