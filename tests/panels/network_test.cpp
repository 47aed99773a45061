/*
 * Checks the network panel in two halves: from counter files to sent values, and from a value to
 * labels and graphs. The collector tests write a fake tree, build the stats handle for its first
 * reading, move a hand-driven clock and rewrite the counters before one update, so each expected
 * value is a difference over a known time. The display test skips the collector and passes values
 * straight to show_traffic.
 */
#include "network.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "channel_probe.h"
#include "fake_root.h"
#include "labels.h"

namespace velmo::network {
namespace {

using system_stats::SystemStats;
using testing_support::ChannelProbe;
using testing_support::FakeRoot;
using testing_support::new_label;
using testing_support::text_of;

void write_counters(const FakeRoot& root, const std::string& name, std::uint64_t rx,
                    std::uint64_t tx) {
  root.write("sys/class/net/" + name + "/statistics/rx_bytes", std::to_string(rx) + "\n");
  root.write("sys/class/net/" + name + "/statistics/tx_bytes", std::to_string(tx) + "\n");
}

TEST(NetworkPanel, SendsTheTwoWatchedInterfacesOnly) {
  FakeRoot root;
  // Besides the two watched names, these are near misses: a longer name, another case, a dotted
  // suffix and the loopback.
  for (const char* name : {"enp3s0", "wlp5s0", "enp3s0f1", "ENP3S0", "wlp5s0.1", "lo"})
    write_counters(root, name, 1000, 1000);
  // The update comes a steady second after the handle's first reading.
  std::int64_t now = 0;
  // The clock lambda holds a reference to now, so raising now later is what makes time pass for
  // the handle.
  SystemStats stats = SystemStats::for_networks({}, root.c_str(), [&now] { return now; });
  now += 1'000'000'000;
  write_counters(root, "enp3s0", 1000 + 1536, 1000 + 999'999);
  write_counters(root, "wlp5s0", 1000 + 7, 1000);
  // The near misses gain traffic too, so they cannot be absent from the result merely for being
  // idle.
  write_counters(root, "enp3s0f1", 5000, 5000);
  write_counters(root, "ENP3S0", 5000, 5000);

  ChannelProbe<InterfaceTraffic> traffic;
  NetworkState state{std::move(stats), traffic.sender()};
  update(state);
  std::vector<std::string> sent;
  for (const InterfaceTraffic& value : traffic.values()) {
    sent.push_back(value.interface);
    if (sent.back() == "enp3s0") {
      EXPECT_EQ(value.received, 1536u);
      EXPECT_EQ(value.transmitted, 999'999u);
    } else {
      EXPECT_EQ(value.received, 7u);
      EXPECT_EQ(value.transmitted, 0u);
    }
  }
  // Sorted because the order of sending is not part of what is checked.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"enp3s0", "wlp5s0"}));
}

TEST(NetworkPanel, SendsTheMeanOfAGap) {
  FakeRoot root;
  write_counters(root, "enp3s0", 1000, 1000);
  std::int64_t now = 0;
  SystemStats stats = SystemStats::for_networks({}, root.c_str(), [&now] { return now; });
  ChannelProbe<InterfaceTraffic> traffic;
  NetworkState state{std::move(stats), traffic.sender()};
  // The timer held up 20 s while 1 MB a second came in and 1 KB a second went out.
  now += 20'000'000'000;
  // Over 20 s, 20,000,000 / 20 gives 1,000,000 received and 20,480 / 20 gives 1024 sent.
  write_counters(root, "enp3s0", 1000 + 20'000'000, 1000 + 20'480);
  update(state);
  ASSERT_EQ(traffic.values().size(), 1u);
  EXPECT_EQ(traffic.values()[0].received, 1'000'000u);
  EXPECT_EQ(traffic.values()[0].transmitted, 1024u);
}

TEST(NetworkPanel, ShowsBytesOfTheIntervalAndFeedsTheGraphs) {
  ChannelProbe<std::uint64_t> ethernet_up, ethernet_down, wifi_up, wifi_down;
  NetworkDisplay display{{new_label(), new_label(), ethernet_up.sender(), ethernet_down.sender()},
                         {new_label(), new_label(), wifi_up.sender(), wifi_down.sender()}};

  // Transmitted comes before received here. Units are decimal: 999,999 is 999.999 KB, which rounds
  // to 1000.0 KB without moving up to MB.
  show_traffic(display, {ethernet_interface, 999'999, 1'536});
  EXPECT_EQ(text_of(display.ethernet.up_label), "1000.0 KB");
  EXPECT_EQ(text_of(display.ethernet.down_label), "1.5 KB");
  EXPECT_EQ(ethernet_up.values(), std::vector<std::uint64_t>{999'999});
  EXPECT_EQ(ethernet_down.values(), std::vector<std::uint64_t>{1'536});
  EXPECT_EQ(text_of(display.wifi.up_label), "placeholder");

  show_traffic(display, {wifi_interface, 2'500'000'000, 0});
  EXPECT_EQ(text_of(display.wifi.up_label), "2.5 GB");
  EXPECT_EQ(text_of(display.wifi.down_label), "0.0 B");
  // A zero still reaches the graph as a sample.
  EXPECT_EQ(wifi_down.values(), std::vector<std::uint64_t>{0});
}

}  // namespace
}  // namespace velmo::network
