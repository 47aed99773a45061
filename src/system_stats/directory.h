#pragma once

#include <dirent.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <vector>

namespace velmo::system_stats::detail {

// Lists directories with getdents64(2) into a buffer reused between listings: opendir(3) would
// allocate a DIR on every listing.
class DirectoryReader {
 public:
  // Calls visit(name, d_type) for each entry of the directory open at `fd` but "." and "..".
  // False when listing stopped on an error.
  template <typename Visit>
  bool for_each(int fd, Visit&& visit) {
    if (buffer_.empty())
      buffer_.resize(buffer_size);
    for (;;) {
      ssize_t got = ::getdents64(fd, buffer_.data(), buffer_.size());
      if (got < 0) {
        if (errno == EINTR)
          continue;
        return false;
      }
      if (got == 0)
        return true;
      for (std::size_t offset = 0; offset < static_cast<std::size_t>(got);) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.data() + offset);
        offset += entry->d_reclen;
        std::string_view name(entry->d_name);
        if (name != "." && name != "..")
          visit(name, entry->d_type);
      }
    }
  }

 private:
  static constexpr std::size_t buffer_size = 32 * 1024;
  std::vector<char> buffer_;
};

}  // namespace velmo::system_stats::detail
