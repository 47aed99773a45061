/*
 * Checks the texts the general panel writes for uptime and temperature. The tests put uptime and
 * sensor files into a fake tree, build the panel state over it with two fresh labels, run update
 * and compare the label texts. The last test keeps one state across two updates to show that
 * sensors are read anew.
 */
#include "general.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_root.h"
#include "labels.h"

namespace velmo::general {
namespace {

using system_stats::SystemStats;
using testing_support::FakeRoot;
using testing_support::new_label;
using testing_support::text_of;

TEST(GeneralPanel, WritesUptimeInDaysHoursAndMinutes) {
  struct Case {
    const char* uptime;
    const char* text;
  };
  // A larger unit appears only once the time exceeds it, so 3600 s is still 60 minutes and 90000 s
  // is 1 day and 60 minutes. For 1000000 s, 11 days leave 49600 s, 13 hours leave 2800 s, and that
  // is 46 whole minutes. Unreadable text counts as zero.
  const Case cases[] = {
      {"0.00", "0 minutes"},
      {"59.99", "0 minutes"},
      {"60.00", "1 minutes"},
      {"3600.50", "60 minutes"},
      {"3601.00", "1 hours 0 minutes"},
      {"86399.00", "23 hours 59 minutes"},
      {"86400.00", "24 hours 0 minutes"},
      {"86401.00", "1 days 0 minutes"},
      {"88200.00", "1 days 30 minutes"},
      {"90000.00", "1 days 60 minutes"},
      {"90061.00", "1 days 1 hours 1 minutes"},
      {"1000000.00", "11 days 13 hours 46 minutes"},
      {"garbage", "0 minutes"},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    root.write("proc/uptime", std::string(c.uptime) + " 1234.56\n");
    auto uptime = new_label(), temperature = new_label();
    GeneralState state{SystemStats::for_sensors(root.c_str()), uptime, temperature};
    update(state);
    EXPECT_EQ(text_of(uptime), c.text) << c.uptime;
  }
}

TEST(GeneralPanel, ShowsTheHottestSensor) {
  struct Case {
    std::vector<std::string> inputs;  // millidegrees, as the kernel writes them
    const char* text;
  };
  // The highest reading wins, without trailing zeros. An unreadable input counts as 100 degrees,
  // and the result does not go below 0, which is also shown without sensors. The literals are
  // split before the C because it is a hex digit and would otherwise join the escape.
  const Case cases[] = {
      {{"38000\n", "45500\n", "41250\n"},
       "45.5\xC2\xB0"
       "C"},
      {{"45000\n"},
       "45\xC2\xB0"
       "C"},
      {{"38000\n", "not a number\n"},
       "100\xC2\xB0"
       "C"},
      {{"-5000\n"},
       "0\xC2\xB0"
       "C"},
      {{},
       "0\xC2\xB0"
       "C"},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    root.write("proc/uptime", "1.0 1.0\n");
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      // Channel numbers start at 1, as in the kernel's hwmon naming.
      std::string channel = "sys/class/hwmon/hwmon0/temp" + std::to_string(i + 1);
      root.write(channel + "_label", "Core\n");
      root.write(channel + "_input", c.inputs[i]);
    }
    auto uptime = new_label(), temperature = new_label();
    GeneralState state{SystemStats::for_sensors(root.c_str()), uptime, temperature};
    update(state);
    EXPECT_EQ(text_of(temperature), c.text) << c.inputs.size();
  }
}

TEST(GeneralPanel, RefreshesSensorsAtEveryUpdate) {
  FakeRoot root;
  root.write("proc/uptime", "1.0 1.0\n");
  root.write("sys/class/thermal/thermal_zone0/temp", "40000\n");
  auto uptime = new_label(), temperature = new_label();
  GeneralState state{SystemStats::for_sensors(root.c_str()), uptime, temperature};
  update(state);
  EXPECT_EQ(text_of(temperature),
            "40\xC2\xB0"
            "C");
  // The state is not rebuilt, so the new text can come only from a second read of the file.
  root.write("sys/class/thermal/thermal_zone0/temp", "52250\n");
  update(state);
  EXPECT_EQ(text_of(temperature),
            "52.25\xC2\xB0"
            "C");
}

}  // namespace
}  // namespace velmo::general
