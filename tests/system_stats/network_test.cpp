/*
 * Checks the network figures of SystemStats against a fake directory tree whose counter files
 * stand in for the kernel's. The usual cycle is to write the counters, create a handle, which
 * takes the first reading, then change the files, refresh and compare the growth since the reading
 * before. The order matters, because what is on disk at creation becomes the base for the first
 * refresh. A handle given no names lists what it finds at creation; one given watched names lists
 * just those and picks them up when they appear. The rate arithmetic is also tested on its own,
 * without files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fake_root.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::FakeRoot;

// Takes raw text rather than numbers, so a test can leave out the newline or write a counter that
// does not parse. Calling it again for the same interface sets up the next reading.
void write_counters(const FakeRoot& root, const std::string& name, const std::string& rx,
                    const std::string& tx) {
  root.write("sys/class/net/" + name + "/statistics/rx_bytes", rx);
  root.write("sys/class/net/" + name + "/statistics/tx_bytes", tx);
}

// Null when the name is not listed, which tells an absent interface from one that is listed with
// no traffic. The pointer leads into the handle's list, so the tests look it up again after a
// refresh.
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
  // The lower reading has become the new base: 400 - 100 = 300 received and 60 - 50 = 10 sent, so
  // a reset loses the figure of one interval only.
  write_counters(root, "eth0", "400\n", "60\n");
  stats.refresh_networks();
  EXPECT_EQ(stats.networks()[0].received(), 300u);
  EXPECT_EQ(stats.networks()[0].transmitted(), 10u);
}

TEST(Networks, BytesPerSecondAreTheMeanOverTheInterval) {
  constexpr std::int64_t ms = 1'000'000;
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::uint64_t bytes;
    std::int64_t nanoseconds;
    std::uint64_t expected;
  };
  // The expected figures follow from an interval rounded to the nearest 100 ms: 1049 ms counts as
  // 10 steps and leaves 999,950 as it is, while 1050 ms counts as 11 and gives 1,100,000 * 10 / 11
  // = 1,000,000. Under 50 ms no step is left to divide by, hence 0. The largest count over a
  // single step would come to ten times what 64 bits hold, so the result stays at the maximum.
  const Case cases[] = {
      {"a steady second", 999'950, 1000 * ms, 999'950},
      {"a timer's wake-up held up by a busy machine", 999'950, 1049 * ms, 999'950},
      {"or early", 512, 951 * ms, 512},
      {"late by half a step: the interval counts one more", 1'100'000, 1050 * ms, 1'000'000},
      {"a late tick", 1'000'000, 1600 * ms, 625'000},
      {"a short one after the timer realigns", 1000, 800 * ms, 1250},
      {"a gap of 20 s", 20'480'000, 20'000 * ms, 1'024'000},
      {"rounded down", 1000, 300 * ms, 3333},
      {"rounded up", 2000, 300 * ms, 6667},
      {"a half rounded up", 1, 2000 * ms, 1},
      {"nothing sent", 0, 1000 * ms, 0},
      {"too short to measure", 1536, 49 * ms, 0},
      {"no time at all", 1536, 0, 0},
      {"a clock that went back", 1536, -1000 * ms, 0},
      {"more than can be counted", largest, 100 * ms, largest},
      {"all of it over a second", largest, 1000 * ms, largest},
      {"all of it over the longest interval", largest, std::numeric_limits<std::int64_t>::max(),
       2'000'000'000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bytes_per_second(c.bytes, c.nanoseconds), c.expected) << c.name;
}

// The interval comes from the handle's clock, read with the counters.
TEST(Networks, RatesCoverTheTimeBetweenTheReadings) {
  FakeRoot root;
  write_counters(root, "eth0", "1000\n", "500\n");
  std::int64_t now = 5'000'000'000;
  const std::string_view watched[] = {"eth0"};
  // The clock holds now by reference: adding to now is what moves time for the handle, so now is
  // declared first and outlives it.
  SystemStats stats = SystemStats::for_networks(watched, root.c_str(), [&now] { return now; });
  EXPECT_EQ(stats.networks()[0].received_per_second(), 0u) << "nothing yet at creation";

  // At start-up the first refresh follows at once: too short to say anything.
  now += 1'000'000;
  write_counters(root, "eth0", "1100\n", "500\n");
  stats.refresh_networks();
  EXPECT_EQ(stats.networks()[0].received(), 100u);
  EXPECT_EQ(stats.networks()[0].received_per_second(), 0u);

  now += 1'000'000'000;
  // The reading after 1 ms gave no rate but still moved the base: 2636 - 1100 = 1536, not 2636 -
  // 1000 = 1636.
  write_counters(root, "eth0", "2636\n", "1012\n");
  stats.refresh_networks();
  EXPECT_EQ(stats.networks()[0].received_per_second(), 1536u);
  EXPECT_EQ(stats.networks()[0].transmitted_per_second(), 512u);

  // Stopped for 20 s with 1 MB a second flowing: the mean, not 20 MB in one second.
  now += 20'000'000'000;
  write_counters(root, "eth0", "20002636\n", "1012\n");
  stats.refresh_networks();
  EXPECT_EQ(stats.networks()[0].received(), 20'000'000u);
  EXPECT_EQ(stats.networks()[0].received_per_second(), 1'000'000u);
  EXPECT_EQ(stats.networks()[0].transmitted_per_second(), 0u);
}

// The counters of one watched interface over a few refreshes, and what each refresh finds
// received: absent when it is not listed.
struct Step {
  std::function<void(const FakeRoot&)> change;
  // 0 means listed with no traffic to count, which is not the same as absent.
  std::optional<std::uint64_t> received;
};

// Moves the whole directory, so the counters stay the same files under the new name and a
// descriptor already open on them goes on reading them.
void rename(const FakeRoot& root, const char* from, const char* to) {
  std::filesystem::rename(root / (std::string("sys/class/net/") + from),
                          root / (std::string("sys/class/net/") + to));
}

// Captures the pointer, not a copy of the text, so rx must outlive the returned function; the
// string literals passed here do.
std::function<void(const FakeRoot&)> counter(const char* rx) {
  return [rx](const FakeRoot& root) { write_counters(root, "eth0", rx, "0\n"); };
}

TEST(Networks, InterfacesThatComeGoAndChange) {
  struct Case {
    const char* name;
    const char* at_start;  // eth0's rx_bytes at creation, or none
    std::vector<Step> steps;
  };
  const auto unchanged = [](const FakeRoot&) {};
  // Once listed, a watched interface stays listed while it is away or unreadable, and the first
  // good reading afterwards is only a base: "gone, then back" gives 0 at 1100 and 300 at 1400.
  const Case cases[] = {
      {"appears later",
       nullptr,
       {{unchanged, std::nullopt}, {counter("1000\n"), 0}, {counter("1500\n"), 500}}},
      {"renamed away and back",
       "1000\n",
       {{[](const FakeRoot& root) {
           rename(root, "eth0", "eth9");
           write_counters(root, "eth9", "5000\n", "0\n");
         },
         0},
        {[](const FakeRoot& root) {
           // Growth under the other name is not counted on return: 6000 becomes the base, and 6500
           // then gives 500.
           write_counters(root, "eth9", "6000\n", "0\n");
           rename(root, "eth9", "eth0");
         },
         0},
        {counter("6500\n"), 500}}},
      // The files held open follow the interface under its other name and back.
      {"renamed away and back between refreshes",
       "1000\n",
       {{[](const FakeRoot& root) {
           rename(root, "eth0", "eth9");
           write_counters(root, "eth9", "1200\n", "0\n");
           rename(root, "eth9", "eth0");
         },
         200}}},
      {"unreadable then readable",
       "1000\n",
       {{counter("garbage\n"), 0}, {counter("2000\n"), 0}, {counter("2300\n"), 300}}},
      {"gone, then back",
       "1000\n",
       {{[](const FakeRoot& root) { root.remove("sys/class/net/eth0"); }, 0},
        {counter("1100\n"), 0},
        {counter("1400\n"), 300}}},
      // Another interface under the name between two refreshes: its count is no traffic of ours.
      {"re-created with a higher count",
       "1000\n",
       {{[](const FakeRoot& root) {
           // Removing first puts new files under the name; a mere rewrite from 1000 to 9000 would
           // look like 8000 bytes received.
           root.remove("sys/class/net/eth0");
           write_counters(root, "eth0", "9000\n", "0\n");
         },
         0},
        {counter("9100\n"), 100}}},
      {"counter goes back", "1000\n", {{counter("100\n"), 0}, {counter("400\n"), 300}}},
  };
  const std::string_view watched[] = {"eth0", "wlan0"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRoot root;
    // A readable interface that is not watched, so that its absence from the list below shows the
    // filter at work.
    write_counters(root, "lo", "1\n", "1\n");
    if (c.at_start)
      counter(c.at_start)(root);
    SystemStats stats = SystemStats::for_networks(watched, root.c_str());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("refresh " + std::to_string(i + 1));
      c.steps[i].change(root);
      stats.refresh_networks();
      const NetworkInterface* eth0 = find(stats, "eth0");
      // An assertion, since the value below can be compared only if both sides agree on presence;
      // a mismatch ends the whole test, later cases included.
      ASSERT_EQ(eth0 != nullptr, c.steps[i].received.has_value());
      if (eth0) {
        EXPECT_EQ(eth0->received(), *c.steps[i].received);
      }
      EXPECT_EQ(find(stats, "eth9"), nullptr) << "only watched names are listed";
      EXPECT_EQ(find(stats, "lo"), nullptr) << "only watched names are listed";
    }
  }
}

TEST(Networks, ListIsReadOnceAndKeepsEveryEntry) {
  FakeRoot root;
  write_counters(root, "eth0", "1", "1");
  // Interface names are bytes; the panel matches them exactly.
  write_counters(root, "we\xffird name", "5", "6");
  root.make_directory("sys/class/net/no_statistics");
  // Entries of a real /sys/class/net are symbolic links too. The relative target resolves beside
  // the link, so link0 reads eth0's count of 1.
  std::filesystem::create_directory_symlink("eth0", root / "sys/class/net/link0");
  SystemStats stats = SystemStats::for_networks(root.c_str());

  std::vector<std::string> names;
  for (const NetworkInterface& interface : stats.networks())
    names.push_back(interface.name);
  // Sorted by name, not in the order of creation above.
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "link0", "no_statistics", "we\xffird name"}));
  EXPECT_EQ(find(stats, "link0")->rx_bytes, 1u);
  EXPECT_EQ(find(stats, "no_statistics")->rx_bytes, 0u);

  write_counters(root, "wlan0", "1", "1");
  root.remove("sys/class/net/eth0");
  // Without watched names the list is fixed at creation: a refresh neither adds wlan0 nor drops
  // the removed eth0, so four entries remain.
  stats.refresh_networks();
  EXPECT_EQ(stats.networks().size(), 4u);
  EXPECT_EQ(find(stats, "wlan0"), nullptr);
  EXPECT_NE(find(stats, "eth0"), nullptr);
}

// A counter is digits with at most one newline after them; a sign, a leading space, a hex prefix
// or a value beyond 64 bits makes it 0. The other counter still reads 7, so one bad file does not
// spoil its neighbour.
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

// A missing directory gives an empty list both at creation and at a refresh, not a failure.
TEST(Networks, NoNetDirectoryMeansNoInterfaces) {
  FakeRoot root;
  SystemStats stats = SystemStats::for_networks(root.c_str());
  stats.refresh_networks();
  EXPECT_TRUE(stats.networks().empty());
}

}  // namespace
}  // namespace velmo::system_stats
