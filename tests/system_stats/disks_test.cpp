#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fake_root.h"
#include "system_stats/mounts.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing::FakeRoot;

// What the stub query answers per mount point, and every mount point it was asked about.
std::map<std::string, Space> answers;
std::vector<std::string> queried;

bool stub_query(const char* mount_point, Space& out) {
  queried.emplace_back(mount_point);
  auto answer = answers.find(mount_point);
  if (answer == answers.end())
    return false;
  out = answer->second;
  return true;
}

class Disks : public ::testing::Test {
 protected:
  void SetUp() override {
    answers.clear();
    queried.clear();
  }
  FakeRoot root;
};

constexpr char kMounts[] =
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw,nosuid 0 0\n"
    "sysfs /sys sysfs rw 0 0\n"
    "tmpfs /data tmpfs rw 0 0\n"
    "server:/export /mnt/dead nfs4 rw 0 0\n"
    "/dev/sdb1 /media/My\\040Disk ext4 rw 0 0\n"
    "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
    "/dev/sdc1 /data ext4 rw 0 0\n";

TEST_F(Disks, OnlyRequestedRealFileSystemsAreQueriedAndListedInFileOrder) {
  root.write("proc/mounts", kMounts);
  answers["/"] = {4096, 1000, 250};
  answers["/data"] = {512, 100, 100};
  answers["/media/My Disk"] = {1024, 10, 1};
  answers["/proc"] = {4096, 1, 1};
  answers["/mnt/dead"] = {4096, 1, 1};
  const std::array<std::string_view, 5> wanted{"/data", "/", "/media/My Disk", "/proc", "/absent"};
  SystemStats stats = SystemStats::for_disks(wanted, root.c_str(), stub_query);

  EXPECT_EQ(queried, (std::vector<std::string>{"/", "/data", "/media/My Disk", "/data"}));
  ASSERT_EQ(stats.disks().size(), 4u);
  EXPECT_EQ(stats.disks()[0].mount_point, "/");
  EXPECT_EQ(stats.disks()[0].total, 4096000u);
  EXPECT_EQ(stats.disks()[0].available, 1024000u);
  EXPECT_EQ(stats.disks()[1].mount_point, "/data");
  EXPECT_EQ(stats.disks()[1].total, 51200u);
  EXPECT_EQ(stats.disks()[2].mount_point, "/media/My Disk");
  EXPECT_EQ(stats.disks()[3].mount_point, "/data");
}

TEST_F(Disks, MountPointsMatchByteForByte) {
  root.write("proc/mounts", kMounts);
  answers["/"] = {1, 1, 1};
  const std::array<std::string_view, 4> wanted{"/data/", "/media/My\\040Disk", "/DATA", "//"};
  SystemStats stats = SystemStats::for_disks(wanted, root.c_str(), stub_query);
  EXPECT_TRUE(queried.empty());
  EXPECT_TRUE(stats.disks().empty());
}

struct SpaceCase {
  const char* what;
  Space space;
  bool listed;
  std::uint64_t total;
  std::uint64_t available;
};

class DiskSpace : public Disks, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(DiskSpace, TotalAndAvailableInBytes) {
  root.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
  answers["/"] = GetParam().space;
  const std::array<std::string_view, 1> wanted{"/"};
  SystemStats stats = SystemStats::for_disks(wanted, root.c_str(), stub_query);
  ASSERT_EQ(stats.disks().size(), GetParam().listed ? 1u : 0u);
  if (GetParam().listed) {
    EXPECT_EQ(stats.disks()[0].total, GetParam().total);
    EXPECT_EQ(stats.disks()[0].available, GetParam().available);
  }
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskSpace,
    ::testing::Values(SpaceCase{"plain", {4096, 10, 5}, true, 40960, 20480},
                      SpaceCase{"full", {4096, 10, 0}, true, 40960, 0},
                      SpaceCase{"no_blocks", {4096, 0, 0}, false, 0, 0},
                      SpaceCase{"no_block_size", {0, 10, 10}, false, 0, 0},
                      SpaceCase{"available_above_total", {4096, 10, 20}, true, 40960, 40960},
                      SpaceCase{"saturated", {kMax / 2, 4, 3}, true, kMax, kMax}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Disks, FailedQueryIsNotListed) {
  root.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
  const std::array<std::string_view, 1> wanted{"/"};
  EXPECT_TRUE(SystemStats::for_disks(wanted, root.c_str(), stub_query).disks().empty());
  EXPECT_EQ(queried.size(), 1u);
}

TEST_F(Disks, RefreshUpdatesAvailableOnly) {
  root.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /home ext4 rw 0 0\n");
  answers["/"] = {1000, 100, 50};
  answers["/home"] = {1000, 10, 5};
  const std::array<std::string_view, 2> wanted{"/", "/home"};
  SystemStats stats = SystemStats::for_disks(wanted, root.c_str(), stub_query);
  ASSERT_EQ(stats.disks().size(), 2u);

  answers["/"] = {1000, 200, 20};
  queried.clear();
  stats.refresh_disk(0);
  EXPECT_EQ(queried, (std::vector<std::string>{"/"}));
  EXPECT_EQ(stats.disks()[0].total, 100000u);
  EXPECT_EQ(stats.disks()[0].available, 20000u);
  EXPECT_EQ(stats.disks()[1].available, 5000u);

  answers.erase("/");
  stats.refresh_disk(0);
  EXPECT_EQ(stats.disks()[0].available, 20000u) << "a failed query leaves it as it was";
  stats.refresh_disk(2);
  EXPECT_EQ(stats.disks().size(), 2u);
}

TEST_F(Disks, TruncatedMountsLinesArePassedOver) {
  const std::array<std::string_view, 1> wanted{"/"};
  answers["/"] = {1, 1, 1};
  EXPECT_TRUE(SystemStats::for_disks(wanted, root.c_str(), stub_query).disks().empty())
      << "no /proc/mounts";
  struct {
    const char* text;
    std::size_t listed;
  } cases[] = {{"", 0},
               {"\n\n\n", 0},
               {"/dev/sda1\n", 0},
               {"/dev/sda1 /\n", 0},
               {"/dev/sda1 / ext4", 1},
               {"/dev/sda1 /\n/dev/sda1 / ext4 rw 0 0\n", 1}};
  for (const auto& c : cases) {
    root.write("proc/mounts", c.text);
    SystemStats stats = SystemStats::for_disks(wanted, root.c_str(), stub_query);
    EXPECT_EQ(stats.disks().size(), c.listed) << ::testing::PrintToString(c.text);
  }
}

TEST_F(Disks, LongMountsFileIsReadToTheEnd) {
  // Far more than one page: /proc/mounts hands out a page per read(2).
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "tmpfs /run/user/" + std::to_string(i) + " tmpfs rw 0 0\n";
  root.write("proc/mounts", text + "/dev/sda1 /last ext4 rw 0 0\n");
  answers["/last"] = {1, 1, 1};
  const std::array<std::string_view, 1> wanted{"/last"};
  EXPECT_EQ(SystemStats::for_disks(wanted, root.c_str(), stub_query).disks().size(), 1u);
}

TEST(DiskQuery, StatvfsOfTheRootFileSystem) {
  Space space;
  ASSERT_TRUE(statvfs_query("/", space));
  EXPECT_GT(space.block_size, 0u);
  EXPECT_GT(space.blocks, 0u);
  EXPECT_FALSE(statvfs_query("/nonexistent/velmo", space));
}

struct EscapeCase {
  const char* escaped;
  const char* decoded;
};

class MountPointEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(MountPointEscapes, Decoded) {
  std::string out = "stale";
  detail::decode_mount_point(GetParam().escaped, out);
  EXPECT_EQ(out, GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MountPointEscapes,
    ::testing::Values(EscapeCase{"/plain", "/plain"}, EscapeCase{"/a\\040b\\040c", "/a b c"},
                      EscapeCase{"/tab\\011", "/tab\t"}, EscapeCase{"/new\\012line", "/new\nline"},
                      EscapeCase{"/back\\134slash", "/back\\slash"},
                      EscapeCase{"/\\134040", "/\\040"}, EscapeCase{"/other\\041", "/other\\041"},
                      EscapeCase{"/short\\04", "/short\\04"}, EscapeCase{"/end\\", "/end\\"},
                      EscapeCase{"", ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace velmo::system_stats
