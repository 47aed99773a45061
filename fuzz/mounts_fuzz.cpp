// /proc/mounts: its lines, the octal escapes of mount points, and the disk list built from them.
#include <algorithm>
#include <array>
#include <optional>

#include "fuzz_support.h"
#include "system_stats/disks.h"
#include "system_stats/mounts.h"

using namespace velmo::system_stats;

namespace {

// Every file system is as large as its mount point is long, and half free; some are empty.
bool fake_space(const char* mount_point, Space& out) {
  std::uint64_t length = std::string_view(mount_point).size();
  out = {length % 3 == 0 ? 0 : std::uint64_t{1} << 40, length, length / 2 + length % 5};
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = velmo::fuzz::as_text(data, size);

  std::string_view rest = text;
  detail::MountEntry entry;
  std::string decoded;
  while (detail::next_mount(rest, entry)) {
    FUZZ_CHECK(!entry.mount_point.empty() && !entry.type.empty());
    FUZZ_CHECK(entry.mount_point.data() >= text.data() &&
               entry.mount_point.data() + entry.mount_point.size() <= text.data() + text.size());
    detail::decode_mount_point(entry.mount_point, decoded);
    FUZZ_CHECK(decoded.size() <= entry.mount_point.size());
    (void)detail::is_pseudo_file_system(entry.type);
  }

  const std::array<std::string_view, 4> wanted{"/", "/media/quil/data", "/a b", "/x\\y"};
  detail::DiskTable disks;
  disks.list(text, wanted);
  for (const Disk& disk : disks.disks()) {
    FUZZ_CHECK(std::find(wanted.begin(), wanted.end(), disk.mount_point) != wanted.end());
    if (std::optional<DiskSpace> space = disk_space(disk.mount_point.c_str(), fake_space))
      FUZZ_CHECK(space->total > 0 && space->available <= space->total);
  }
  return 0;
}
