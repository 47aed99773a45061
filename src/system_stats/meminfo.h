#pragma once

#include <cstdint>
#include <string_view>

namespace velmo::system_stats::detail {

// kB of 1024 bytes, as /proc/meminfo counts, in kB of 1000; saturates instead of wrapping.
std::uint64_t kibibytes_to_kilobytes(std::uint64_t kibibytes);

// The figures of /proc/meminfo, in kB of 1000. A field missing from the text keeps the value it
// had; 0 until one is read.
class Meminfo {
 public:
  void update(std::string_view text);

  std::uint64_t total() const { return total_; }
  std::uint64_t free() const { return free_; }
  // MemTotal − (MemFree + Buffers + Cached + SReclaimable); 0 rather than a wrapped-around figure
  // when the kernel's figures disagree.
  std::uint64_t used() const;

 private:
  std::uint64_t total_ = 0;
  std::uint64_t free_ = 0;
  std::uint64_t buffers_ = 0;
  std::uint64_t cached_ = 0;
  std::uint64_t reclaimable_ = 0;
};

}  // namespace velmo::system_stats::detail
