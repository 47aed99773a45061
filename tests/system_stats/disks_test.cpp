/*
 * Checks how mounted file systems are picked from a mounts table and how their block counts become
 * bytes. The listing tests write a `proc/mounts` under a temporary root, build a `SystemStats` for
 * the wanted mount points and compare what it lists. The byte arithmetic runs against a stub query
 * whose answers and call log are globals, reset by the fixture before each test. Two further tests
 * ask the running system, one of them from a forked child with its own mount namespace. The last
 * suite decodes escaped mount points directly.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_root.h"
#include "system_stats/mounts.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::FakeRoot;

// What the stub query answers per mount point, and every mount point it was asked about.
std::map<std::string, Space> answers;
std::vector<std::string> queried;

bool stub_query(const char* mount_point, Space& out) {
  queried.emplace_back(mount_point);
  // `find` rather than `operator[]`, which would insert an empty entry and turn an unknown mount
  // point into a successful query.
  auto answer = answers.find(mount_point);
  if (answer == answers.end())
    return false;
  out = answer->second;
  return true;
}

class Disks : public ::testing::Test {
 protected:
  // The globals outlive a single test. Without this, the `failed_query` case would find the
  // `/data` answer left by `saturated`.
  void SetUp() override {
    answers.clear();
    queried.clear();
  }
  FakeRoot root;
};

// `/data` appears twice, as tmpfs and as ext4, and one mount point carries an escaped space.
constexpr char mounts_file[] =
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw,nosuid 0 0\n"
    "sysfs /sys sysfs rw 0 0\n"
    "tmpfs /data tmpfs rw 0 0\n"
    "server:/export /mnt/dead nfs4 rw 0 0\n"
    "/dev/sdb1 /media/My\\040Disk ext4 rw 0 0\n"
    "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
    "/dev/sdc1 /data ext4 rw 0 0\n";

std::vector<std::string> mount_points(const SystemStats& stats) {
  std::vector<std::string> listed;
  for (const Disk& disk : stats.disks())
    listed.push_back(disk.mount_point);
  return listed;
}

TEST_F(Disks, OnlyRequestedRealFileSystemsAreListedInFileOrder) {
  root.write("proc/mounts", mounts_file);
  // Deliberately not in file order. `/proc` has a line but no real file system, `/absent` has no
  // line, and the one `/data` entry matches both of its mounts.
  const std::array<std::string_view, 5> wanted{"/data", "/", "/media/My Disk", "/proc", "/absent"};
  SystemStats stats = SystemStats::for_disks(wanted, root.c_str());
  EXPECT_EQ(mount_points(stats),
            (std::vector<std::string>{"/", "/data", "/media/My Disk", "/data"}));
}

TEST_F(Disks, MountPointsMatchByteForByte) {
  root.write("proc/mounts", mounts_file);
  // Near misses: a trailing slash, the escaped spelling of a name that is compared decoded,
  // another case, a doubled slash.
  const std::array<std::string_view, 4> wanted{"/data/", "/media/My\\040Disk", "/DATA", "//"};
  EXPECT_TRUE(SystemStats::for_disks(wanted, root.c_str()).disks().empty());
}

struct SpaceCase {
  const char* what;
  std::optional<Space> answer;  // absent: the query fails
  std::optional<DiskSpace> space;
};

class DiskSpaces : public Disks, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(DiskSpaces, TotalAndAvailableInBytes) {
  if (GetParam().answer)
    answers["/data"] = *GetParam().answer;
  std::optional<DiskSpace> space = disk_space("/data", stub_query);
  // One query per call, even when it fails.
  EXPECT_EQ(queried, (std::vector<std::string>{"/data"}));
  // Must be an ASSERT: the block below dereferences both optionals after testing just one.
  ASSERT_EQ(space.has_value(), GetParam().space.has_value());
  if (space) {
    EXPECT_EQ(space->total, GetParam().space->total);
    EXPECT_EQ(space->available, GetParam().space->available);
  }
}

constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

// Zero blocks or a zero block size count as no answer. Available is capped at the total: 20 blocks
// of 4096 would be 81920, but 40960 is expected. In `saturated` both products exceed 64 bits;
// wrapping would give a total of 2^64 - 4 instead of the maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskSpaces,
    ::testing::Values(SpaceCase{"plain", Space{4096, 10, 5}, DiskSpace{40960, 20480}},
                      SpaceCase{"full", Space{4096, 10, 0}, DiskSpace{40960, 0}},
                      SpaceCase{"no_blocks", Space{4096, 0, 0}, std::nullopt},
                      SpaceCase{"no_block_size", Space{0, 10, 10}, std::nullopt},
                      SpaceCase{"available_above_total", Space{4096, 10, 20},
                                DiskSpace{40960, 40960}},
                      SpaceCase{"saturated", Space{largest / 2, 4, 3}, DiskSpace{largest, largest}},
                      SpaceCase{"failed_query", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Disks, TruncatedMountsLinesArePassedOver) {
  const std::array<std::string_view, 1> wanted{"/"};
  EXPECT_TRUE(SystemStats::for_disks(wanted, root.c_str()).disks().empty()) << "no /proc/mounts";
  struct {
    const char* text;
    // Source, mount point and type are enough to be listed, even without a final newline. In the
    // last case the short line must not swallow the complete one after it.
    std::size_t listed;
  } cases[] = {{"", 0},
               {"\n\n\n", 0},
               {"/dev/sda1\n", 0},
               {"/dev/sda1 /\n", 0},
               {"/dev/sda1 / ext4", 1},
               {"/dev/sda1 /\n/dev/sda1 / ext4 rw 0 0\n", 1}};
  for (const auto& c : cases) {
    root.write("proc/mounts", c.text);
    SystemStats stats = SystemStats::for_disks(wanted, root.c_str());
    EXPECT_EQ(stats.disks().size(), c.listed) << ::testing::PrintToString(c.text);
  }
}

TEST_F(Disks, LongMountsFileIsReadToTheEnd) {
  // Far more than one page: /proc/mounts hands out a page per read(2).
  std::string text;
  // About 67 kB of lines ahead of the wanted one, so a reader that stops early lists nothing.
  for (int i = 0; i < 2000; ++i)
    text += "tmpfs /run/user/" + std::to_string(i) + " tmpfs rw 0 0\n";
  root.write("proc/mounts", text + "/dev/sda1 /last ext4 rw 0 0\n");
  const std::array<std::string_view, 1> wanted{"/last"};
  EXPECT_EQ(SystemStats::for_disks(wanted, root.c_str()).disks().size(), 1u);
}

TEST(DiskQuery, StatvfsOfTheRootFileSystem) {
  Space space;
  ASSERT_TRUE(statvfs_query("/", space));
  EXPECT_GT(space.block_size, 0u);
  EXPECT_GT(space.blocks, 0u);
  EXPECT_FALSE(statvfs_query("/nonexistent/velmo", space));
  EXPECT_TRUE(disk_space("/").has_value());
}

// Past 16 TiB a 32-bit statvfs fails with EOVERFLOW unless file offsets are 64 bits wide.
TEST(DiskQuery, FileSystemOverSixteenTebibytesIsMeasured) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  // A writable array, because `mkdtemp` replaces the X's in place.
  char mount_point[] = "/tmp/velmo-large-fs.XXXXXX";
  ASSERT_NE(::mkdtemp(mount_point), nullptr);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The mount lives in a namespace of this child's own and goes with it.
    std::uint64_t total = 0;
    // Mounts are made private before the tmpfs is added, or it could propagate back to the
    // parent's namespace.
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", mount_point, "tmpfs", 0, "size=20T") == 0) {
      std::optional<DiskSpace> space = disk_space(mount_point);
      // The child reports through the pipe, since a failed expectation in it would not reach the
      // parent: 0 means no mount, 1 an unreadable space, anything else the size.
      total = space ? space->total : 1;
    }
    (void)!::write(pipe_fds[1], &total, sizeof total);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::uint64_t total = 0;
  // With the parent's write end closed, a child that dies early yields end of file here instead of
  // a hang.
  ssize_t got = ::read(pipe_fds[0], &total, sizeof total);
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  ::rmdir(mount_point);
  // Checked only after the child is reaped and the directory removed, so a failure leaves neither
  // behind.
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof total));
  if (total == 0)
    GTEST_SKIP() << "no mount namespace with a tmpfs here";
  // 20 TiB is 5368709120 blocks of 4096 bytes, more than 32 bits can count. The operand is 64 bits
  // wide because shifting a plain int by 40 is undefined.
  EXPECT_EQ(total, std::uint64_t{20} << 40) << "1 means the space could not be read";
}

struct EscapeCase {
  const char* escaped;
  const char* decoded;
};

class MountPointEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(MountPointEscapes, Decoded) {
  // Starts non-empty to show that decoding replaces the old content, also for an empty input.
  std::string out = "stale";
  detail::decode_mount_point(GetParam().escaped, out);
  EXPECT_EQ(out, GetParam().decoded);
}

// Decoding is a single pass: `\134040` becomes a backslash followed by a literal `040`, not a
// space. Other codes such as `\041`, cut-off ones and a trailing backslash stay as they are. Cases
// are named by index because test names cannot hold these characters.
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
