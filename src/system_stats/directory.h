#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <vector>

namespace velmo::system_stats::detail {

// Lists directories with getdents64(2) into a buffer reused between listings: opendir(3) would
// allocate a DIR on every listing.
class DirectoryReader {
 public:
  enum class Listing { done, stopped, failed };

  // Calls visit(name, d_type) for each entry of the directory open at `fd` but "." and "..".
  // False when listing stopped on an error.
  template <typename Visit>
  bool for_each(int fd, Visit&& visit) {
    return list_until(fd, [&](std::string_view name, unsigned char type) {
             visit(name, type);
             return true;
           }) == Listing::done;
  }

  // The same, until visit returns false: the directory is then left at the entry after that
  // one, where a later call goes on. Each read asks for at most `read_bytes` of entries (at
  // least one entry's worth), so that the kernel makes no more than a short listing needs.
  template <typename Visit>
  Listing list_until(int fd, Visit&& visit, std::size_t read_bytes = buffer_size) {
    if (buffer_.empty())
      buffer_.resize(buffer_size);
    std::size_t asked = std::clamp(read_bytes, sizeof(struct dirent64), buffer_size);
    for (;;) {
      ssize_t got = ::getdents64(fd, buffer_.data(), asked);
      if (got < 0) {
        if (errno == EINTR)
          continue;
        return Listing::failed;
      }
      if (got == 0)
        return Listing::done;
      for (std::size_t offset = 0; offset < static_cast<std::size_t>(got);) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.data() + offset);
        offset += entry->d_reclen;
        std::string_view name(entry->d_name);
        if (name == "." || name == ".." || visit(name, entry->d_type))
          continue;
        // The rest of the buffer is read again from there next time.
        if (offset < static_cast<std::size_t>(got) &&
            ::lseek(fd, entry->d_off, SEEK_SET) != entry->d_off)
          return Listing::failed;
        return Listing::stopped;
      }
    }
  }

 private:
  static constexpr std::size_t buffer_size = 32 * 1024;
  std::vector<char> buffer_;
};

}  // namespace velmo::system_stats::detail
