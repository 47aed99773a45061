#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_root.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::FakeRoot;

void write_counters(const FakeRoot& root, const std::string& name, const std::string& rx,
                    const std::string& tx) {
  root.write("sys/class/net/" + name + "/statistics/rx_bytes", rx);
  root.write("sys/class/net/" + name + "/statistics/tx_bytes", tx);
}

const NetworkInterface* find(const SystemStats& stats, std::string_view name) {
  for (const NetworkInterface& interface : stats.networks()) {
    if (interface.name == name)
      return &interface;
  }
  return nullptr;
}

TEST(Networks, TrafficIsTheDeltaOfTheCounters) {
  FakeRoot root;
  write_counters(root, "eth0", "1000\n", "500\n");
  SystemStats stats = SystemStats::for_networks(root.c_str());
  ASSERT_EQ(stats.networks().size(), 1u);
  EXPECT_EQ(stats.networks()[0].received(), 0u) << "nothing yet at creation";
  EXPECT_EQ(stats.networks()[0].transmitted(), 0u);

  write_counters(root, "eth0", "1500\n", "700\n");
  stats.refresh_networks();
  EXPECT_EQ(stats.networks()[0].received(), 500u);
  EXPECT_EQ(stats.networks()[0].transmitted(), 200u);

  // A driver reset sets the counters back: no traffic rather than a wrapped-around figure.
  write_counters(root, "eth0", "100\n", "50\n");
  stats.refresh_networks();
  EXPECT_EQ(stats.networks()[0].received(), 0u);
  EXPECT_EQ(stats.networks()[0].transmitted(), 0u);
  write_counters(root, "eth0", "400\n", "60\n");
  stats.refresh_networks();
  EXPECT_EQ(stats.networks()[0].received(), 300u);
  EXPECT_EQ(stats.networks()[0].transmitted(), 10u);
}

TEST(Networks, VanishedInterfaceReadsZeroAndComesBack) {
  FakeRoot root;
  write_counters(root, "usb0", "1000", "2000");
  SystemStats stats = SystemStats::for_networks(root.c_str());
  root.remove("sys/class/net/usb0");
  stats.refresh_networks();
  ASSERT_EQ(stats.networks().size(), 1u);
  EXPECT_EQ(stats.networks()[0].rx_bytes, 0u);
  EXPECT_EQ(stats.networks()[0].received(), 0u);

  write_counters(root, "usb0", "30", "40");
  stats.refresh_networks();
  EXPECT_EQ(stats.networks()[0].received(), 30u);
  EXPECT_EQ(stats.networks()[0].transmitted(), 40u);
}

TEST(Networks, ListIsReadOnceAndKeepsEveryEntry) {
  FakeRoot root;
  write_counters(root, "eth0", "1", "1");
  // Interface names are bytes; the panel matches them exactly.
  write_counters(root, "we\xffird name", "5", "6");
  root.make_directory("sys/class/net/no_statistics");
  std::filesystem::create_directory_symlink("eth0", root / "sys/class/net/link0");
  SystemStats stats = SystemStats::for_networks(root.c_str());

  std::vector<std::string> names;
  for (const NetworkInterface& interface : stats.networks())
    names.push_back(interface.name);
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "link0", "no_statistics", "we\xffird name"}));
  EXPECT_EQ(find(stats, "link0")->rx_bytes, 1u);
  EXPECT_EQ(find(stats, "no_statistics")->rx_bytes, 0u);

  write_counters(root, "wlan0", "1", "1");
  root.remove("sys/class/net/eth0");
  stats.refresh_networks();
  EXPECT_EQ(stats.networks().size(), 4u);
  EXPECT_EQ(find(stats, "wlan0"), nullptr);
  EXPECT_NE(find(stats, "eth0"), nullptr);
}

TEST(Networks, UnparsableCounterReadsZero) {
  for (const char* text :
       {"", "\n", "12abc\n", "-5\n", " 12\n", "99999999999999999999999\n", "12\n\n", "0x10"}) {
    FakeRoot root;
    write_counters(root, "eth0", text, "7\n");
    SystemStats stats = SystemStats::for_networks(root.c_str());
    EXPECT_EQ(stats.networks()[0].rx_bytes, 0u) << ::testing::PrintToString(text);
    EXPECT_EQ(stats.networks()[0].tx_bytes, 7u);
  }
}

TEST(Networks, NoNetDirectoryMeansNoInterfaces) {
  FakeRoot root;
  SystemStats stats = SystemStats::for_networks(root.c_str());
  stats.refresh_networks();
  EXPECT_TRUE(stats.networks().empty());
}

}  // namespace
}  // namespace velmo::system_stats
