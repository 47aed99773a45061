#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_root.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::FakeRoot;

// Sets the soft limit of open files for its lifetime.
class SoftLimit {
 public:
  explicit SoftLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  SoftLimit(const SoftLimit&) = delete;
  SoftLimit& operator=(const SoftLimit&) = delete;

  static bool allows(rlim_t soft) {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max >= soft;
  }

  // A limit at which not one more file can be opened.
  static rlim_t exhausted() {
    int lowest_free = ::dup(0);
    ::close(lowest_free);
    return static_cast<rlim_t>(lowest_free);
  }

 private:
  rlimit saved_{};
};

// Descriptors of this process open on a file below `root`, and on `root` itself if asked.
std::vector<int> held_at(const FakeRoot& root, bool with_root) {
  std::vector<int> held;
  std::string directory = std::filesystem::canonical(root.c_str()).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && ((with_root && target == directory) || target.starts_with(directory + "/")))
      held.push_back(std::stoi(entry.path().filename().string()));
  }
  return held;
}

std::size_t held_below(const FakeRoot& root) {
  return held_at(root, false).size();
}

void write_processes(const FakeRoot& root, int count) {
  root.write("proc/stat", "cpu  100 0 0 0\ncpu0 100 0 0 0\n");
  for (int pid = 1; pid <= count; ++pid)
    root.write("proc/" + std::to_string(pid) + "/stat",
               std::to_string(pid) + " (p) S 1 1 1 0 -1 0 0 0 0 0 5 5 0 0 20 0 1 0 77 0 0\n");
}

struct HeadroomCase {
  rlim_t limit;
  int processes;
  std::size_t kept;
};

class StatFileHeadroom : public ::testing::TestWithParam<HeadroomCase> {};

// Stat files are kept open only within what the limit leaves after a reserve of 128 for
// everything else, none at all under 256, and none at the first listing.
TEST_P(StatFileHeadroom, KeepsStatFilesWithinTheLimitLessTheReserve) {
  const HeadroomCase& c = GetParam();
  if (!SoftLimit::allows(c.limit))
    GTEST_SKIP() << "the hard limit is below " << c.limit;
  FakeRoot root;
  write_processes(root, c.processes);
  SoftLimit limit(c.limit);
  SystemStats stats = SystemStats::for_processes(root.c_str());
  EXPECT_EQ(held_below(root), 0u) << "at the first listing";
  stats.refresh_processes();
  stats.refresh_processes();
  EXPECT_EQ(held_below(root), c.kept);
  EXPECT_EQ(stats.processes().size(), static_cast<std::size_t>(c.processes));
}

INSTANTIATE_TEST_SUITE_P(Limits, StatFileHeadroom,
                         ::testing::Values(HeadroomCase{20, 300, 0}, HeadroomCase{255, 300, 0},
                                           HeadroomCase{256, 300, 128}, HeadroomCase{400, 300, 272},
                                           HeadroomCase{1024, 300, 300},
                                           // No fixed cap beyond the limit.
                                           HeadroomCase{8192, 5000, 5000}),
                         [](const auto& info) { return std::to_string(info.param.limit); });

// The descriptors the collector holds sit at FD_SETSIZE and above, where they push no other
// library's descriptors out of select()'s reach, and no child inherits them.
TEST(HeldDescriptors, SitAboveSelectsRangeAndCloseOnExec) {
  if (!SoftLimit::allows(2048))
    GTEST_SKIP() << "the hard limit is below 2048";
  FakeRoot root;
  write_processes(root, 300);
  SoftLimit limit(2048);
  SystemStats stats = SystemStats::for_processes(root.c_str());
  stats.refresh_processes();
  std::vector<int> held = held_at(root, true);
  EXPECT_EQ(held.size(), 301u) << "300 stat files and the root";
  for (int fd : held) {
    EXPECT_GE(fd, FD_SETSIZE);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
}

// The real /proc/stat, /proc/meminfo and /proc stay open from refresh to refresh, once each for
// the handles that share them; a test tree's are opened afresh (the fixtures above rely on it).
TEST(HeldDescriptors, ProcfsFilesAreKeptOpenOnce) {
  if (!SoftLimit::allows(1024))
    GTEST_SKIP() << "the hard limit is below 1024";
  SoftLimit limit(1024);
  auto held = [](std::string_view path) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      count += std::filesystem::read_symlink(entry.path(), error) == path;
    }
    return count;
  };
  ProcStatShare share("/");
  SystemStats processes = SystemStats::for_processes(share);
  SystemStats cpu = SystemStats::for_cpu(share);
  SystemStats memory = SystemStats::for_memory("/");
  for (int tick = 0; tick < 3; ++tick) {
    processes.refresh_processes();
    cpu.refresh_cpu();
    memory.refresh_memory();
    EXPECT_EQ(held("/proc/stat"), 1u);
    EXPECT_EQ(held("/proc/meminfo"), 1u);
    EXPECT_EQ(held("/proc"), 1u);
  }
  EXPECT_GT(memory.total_memory(), 0u);
  EXPECT_FALSE(cpu.cpus().empty());
}

TEST(HeldDescriptors, SoftLimitIsRaisedToTheHard) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 64)
    GTEST_SKIP() << "a hard limit of " << before.rlim_max;
  SoftLimit lowered(32);
  raise_descriptor_limit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
}

// Every kind of figure made while not one descriptor was left comes to life at the next
// refresh once there are descriptors again.
TEST(OutOfDescriptors, EveryKindRecoversAtTheNextRefresh) {
  FakeRoot root;
  write_processes(root, 3);
  root.write("proc/stat", "cpu  0 0 0 0\ncpu0 0 0 0 0\n");
  root.write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 500 kB\n");
  root.write("sys/class/net/eth0/statistics/rx_bytes", "1000\n");
  root.write("sys/class/net/eth0/statistics/tx_bytes", "2000\n");
  root.write("sys/class/hwmon/hwmon0/temp1_label", "Core\n");
  root.write("sys/class/hwmon/hwmon0/temp1_input", "40000\n");
  root.write("sys/class/thermal/thermal_zone0/temp", "30000\n");

  SystemStats cpu = SystemStats::for_cpu(root.c_str());
  std::optional<SoftLimit> exhausted(std::in_place, SoftLimit::exhausted());
  SystemStats late_cpu = SystemStats::for_cpu(root.c_str());
  SystemStats memory = SystemStats::for_memory(root.c_str());
  SystemStats networks = SystemStats::for_networks(root.c_str());
  SystemStats processes = SystemStats::for_processes(root.c_str());
  SystemStats sensors = SystemStats::for_sensors(root.c_str());
  cpu.refresh_cpu();
  EXPECT_TRUE(cpu.cpus().empty());
  EXPECT_EQ(memory.total_memory(), 0u);
  EXPECT_TRUE(networks.networks().empty());
  EXPECT_TRUE(processes.processes().empty());
  EXPECT_TRUE(sensors.sensors().empty());
  exhausted.reset();

  root.write("sys/class/net/eth0/statistics/rx_bytes", "1500\n");
  cpu.refresh_cpu();
  late_cpu.refresh_cpu();
  memory.refresh_memory();
  networks.refresh_networks();
  processes.refresh_processes();
  sensors.refresh_sensors();
  EXPECT_EQ(cpu.cpus().size(), 1u);
  EXPECT_EQ(late_cpu.cpus().size(), 1u);
  EXPECT_EQ(memory.total_memory(), 1024u);
  ASSERT_EQ(networks.networks().size(), 1u);
  EXPECT_EQ(networks.networks()[0].received(), 0u) << "listed now: nothing received yet";
  EXPECT_EQ(processes.processes().size(), 3u);
  ASSERT_EQ(sensors.sensors().size(), 2u);
  EXPECT_EQ(sensors.sensors()[0].label, "Core");
  EXPECT_FLOAT_EQ(sensors.sensors()[0].temperature, 40);

  root.write("sys/class/net/eth0/statistics/rx_bytes", "1800\n");
  networks.refresh_networks();
  EXPECT_EQ(networks.networks()[0].received(), 300u);
}

// A directory that is not there is no reason to look again: what was listed stays for good.
TEST(OutOfDescriptors, MissingDirectoriesAreNotListedAgain) {
  FakeRoot root;
  SystemStats networks = SystemStats::for_networks(root.c_str());
  SystemStats sensors = SystemStats::for_sensors(root.c_str());
  root.write("sys/class/net/eth0/statistics/rx_bytes", "1000\n");
  root.write("sys/class/hwmon/hwmon0/temp1_label", "Core\n");
  root.write("sys/class/hwmon/hwmon0/temp1_input", "40000\n");
  networks.refresh_networks();
  sensors.refresh_sensors();
  EXPECT_TRUE(networks.networks().empty());
  EXPECT_TRUE(sensors.sensors().empty());
}

}  // namespace
}  // namespace velmo::system_stats
