/*
 * Checks which temperature channels are listed, in what order, and how their readings follow the
 * files of a temporary sys tree. The list is settled when the handle is created; a refresh only
 * reads the known inputs again. Two failures are kept apart: text that is no number reads as 100
 * degrees, while an input that can't be read keeps its last value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_root.h"
#include "system_stats/sensors.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::FakeRoot;

std::vector<std::string> labels(const SystemStats& stats) {
  std::vector<std::string> result;
  for (const Sensor& sensor : stats.sensors())
    result.push_back(sensor.label);
  return result;
}

// Compared exactly by the tests, which works because the values used, such as 39.125 and 41.25,
// have exact float representations.
std::vector<float> temperatures(const SystemStats& stats) {
  std::vector<float> result;
  for (const Sensor& sensor : stats.sensors())
    result.push_back(sensor.temperature);
  return result;
}

class Sensors : public ::testing::Test {
 protected:
  // Runs before each test, ahead of any handle, since channels added later are not picked up.
  void SetUp() override {
    root.write("sys/class/hwmon/hwmon0/name", "coretemp\n");
    root.write("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
    root.write("sys/class/hwmon/hwmon0/temp1_input", "38000\n");
    // The newline inside the label is dropped, giving "Core10". Channel 10 also shows that
    // channels sort by number: as text, temp10 would come before temp2.
    root.write("sys/class/hwmon/hwmon0/temp10_label", "Core\n10");
    root.write("sys/class/hwmon/hwmon0/temp10_input", "45500\n");
    // A byte that is not valid UTF-8 stays in the label as it is.
    root.write("sys/class/hwmon/hwmon0/temp2_label", "Core \xff");
    root.write("sys/class/hwmon/hwmon0/temp2_input", "40000\n");
    // Unlabelled, input missing, input no regular file: none of them listed.
    root.write("sys/class/hwmon/hwmon0/temp3_input", "99000\n");
    root.write("sys/class/hwmon/hwmon0/temp4_label", "No input\n");
    root.write("sys/class/hwmon/hwmon0/temp5_label", "Directory\n");
    root.make_directory("sys/class/hwmon/hwmon0/temp5_input");
    root.write("sys/class/hwmon/hwmon0/tempx_label", "Not a channel\n");
    // An input called tempN, as some drivers have it.
    root.write("sys/class/hwmon/hwmon10/temp1_label", "edge\n");
    root.write("sys/class/hwmon/hwmon10/temp1", "41250\n");
    // With hwmon0 and hwmon10 this checks the order of the devices: by number, 2 comes before 10.
    root.write("sys/class/hwmon/hwmon2/temp1_label", "nvme\n");
    root.write("sys/class/hwmon/hwmon2/temp1_input", "-5000\n");
    root.write("sys/class/hwmon/other/temp1_label", "Not hwmon\n");
    root.write("sys/class/hwmon/other/temp1_input", "1000\n");
    root.write("sys/class/thermal/thermal_zone0/temp", "50000\n");
    // Only zone 0 is listed, last and under the label "CPU"; this zone must not appear.
    root.write("sys/class/thermal/thermal_zone1/temp", "60000\n");
  }
  FakeRoot root;
};

TEST_F(Sensors, LabelledChannelsThenThermalZoneZero) {
  SystemStats stats = SystemStats::for_sensors(root.c_str());
  EXPECT_EQ(labels(stats), (std::vector<std::string>{"Package id 0", "Core \xff", "Core10", "nvme",
                                                     "edge", "CPU"}));
  EXPECT_EQ(temperatures(stats), (std::vector<float>{38, 40, 45.5f, -5, 41.25f, 50}));
}

TEST_F(Sensors, RefreshReadsEachInputAgain) {
  SystemStats stats = SystemStats::for_sensors(root.c_str());
  root.write("sys/class/hwmon/hwmon0/temp1_input", "39125\n");
  // The file can be read but holds no number, so the sensor shows 100 instead of its earlier 40.
  root.write("sys/class/hwmon/hwmon0/temp2_input", "garbage\n");
  root.write("sys/class/thermal/thermal_zone0/temp", "51000\n");
  stats.refresh_sensors();
  EXPECT_EQ(temperatures(stats), (std::vector<float>{39.125f, 100, 45.5f, -5, 41.25f, 51}));
}

TEST_F(Sensors, InputThatCantBeReadKeepsItsLastReading) {
  SystemStats stats = SystemStats::for_sensors(root.c_str());
  root.remove("sys/class/hwmon/hwmon0/temp1_input");
  root.remove("sys/class/hwmon/hwmon10/temp1");
  // A directory in the input's place fails to read just as a missing file does.
  root.make_directory("sys/class/hwmon/hwmon10/temp1");
  root.remove("sys/class/thermal");
  stats.refresh_sensors();
  EXPECT_EQ(temperatures(stats), (std::vector<float>{38, 40, 45.5f, -5, 41.25f, 50}));

  // The sensor kept its place while its input was gone, so a file that comes back is read at the
  // next refresh.
  root.write("sys/class/hwmon/hwmon0/temp1_input", "42000\n");
  stats.refresh_sensors();
  EXPECT_EQ(stats.sensors()[0].temperature, 42);
}

TEST_F(Sensors, ListIsNeverRebuilt) {
  SystemStats stats = SystemStats::for_sensors(root.c_str());
  // Gives temp3, so far left out for want of a label, what it needed to be listed. With hwmon2
  // removed as well, a rebuilt list would again hold six only by coincidence of one gained and one
  // lost.
  root.write("sys/class/hwmon/hwmon0/temp3_label", "Late\n");
  root.remove("sys/class/hwmon/hwmon2");
  stats.refresh_sensors();
  EXPECT_EQ(stats.sensors().size(), 6u);
}

TEST(NoSensors, EmptyTree) {
  FakeRoot root;
  SystemStats stats = SystemStats::for_sensors(root.c_str());
  stats.refresh_sensors();
  EXPECT_TRUE(stats.sensors().empty());
  // A device with a name but no labelled channel adds no sensor.
  root.write("sys/class/hwmon/hwmon0/name", "acpitz\n");
  EXPECT_TRUE(SystemStats::for_sensors(root.c_str()).sensors().empty());
}

struct ReadingCase {
  const char* text;
  float degrees;
};

class SensorReading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(SensorReading, MillidegreesOrHundredForNoNumber) {
  std::string text = GetParam().text;
  EXPECT_FLOAT_EQ(detail::parse_millidegrees(text), GetParam().degrees)
      << ::testing::PrintToString(GetParam().text);
}

// Newlines are dropped wherever they stand, so "4\n1250" is 41250, or 41.25 degrees. A minus sign
// and a fraction are accepted; a plus sign, spaces, trailing letters and hexadecimal are not, and
// give 100. The 23 nines are about 1e23 millidegrees, beyond any 64-bit integer, and still come
// out as 1e20.
INSTANTIATE_TEST_SUITE_P(
    Cases, SensorReading,
    ::testing::Values(ReadingCase{"38000\n", 38}, ReadingCase{"45500", 45.5f},
                      ReadingCase{"41250\n\n", 41.25f}, ReadingCase{"4\n1250", 41.25f},
                      ReadingCase{"-12000\n", -12}, ReadingCase{"45500.5\n", 45.5005f},
                      ReadingCase{"99999999999999999999999\n", 1e20f}, ReadingCase{"", 100},
                      ReadingCase{"\n", 100}, ReadingCase{"abc\n", 100},
                      ReadingCase{"45000x\n", 100}, ReadingCase{" 45000\n", 100},
                      ReadingCase{"45000 \n", 100}, ReadingCase{"+45000\n", 100},
                      ReadingCase{"1e99", 100}, ReadingCase{"nan\n", 100},
                      ReadingCase{"inf\n", 100}, ReadingCase{"0x10", 100}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace velmo::system_stats
