#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "fake_root.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::FakeRoot;

// GTK sets the user's locale: figures must read the same under a comma decimal separator.
class CommaLocale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) {
      std::setlocale(LC_ALL, "C");
      return;
    }
    // Not installed: build it where only this test looks.
    locales = new FakeRoot;
    std::string command = "localedef -c -i de_DE -f UTF-8 '" + (*locales / "de_DE.UTF-8").string() +
                          "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1)
      return;
    ::setenv("LOCPATH", locales->c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("LOCPATH");
    delete locales;
    locales = nullptr;
  }

  void SetUp() override {
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") ||
        std::string(std::localeconv()->decimal_point) != ",")
      GTEST_SKIP() << "no comma-decimal locale available";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  static inline FakeRoot* locales = nullptr;
  FakeRoot root;
};

TEST_F(CommaLocale, DecimalPointsStillRead) {
  root.write("sys/class/hwmon/hwmon0/temp1_label", "Package\n");
  root.write("sys/class/hwmon/hwmon0/temp1_input", "45500.0\n");
  root.write("proc/uptime", "12345.67 54321.00\n");
  EXPECT_FLOAT_EQ(SystemStats::for_sensors(root.c_str()).sensors()[0].temperature, 45.5f);
  EXPECT_EQ(SystemStats::for_cpu(root.c_str()).uptime(), 12345u);
  // A comma is no decimal point of the kernel's.
  root.write("sys/class/hwmon/hwmon0/temp1_input", "45500,0\n");
  EXPECT_EQ(SystemStats::for_sensors(root.c_str()).sensors()[0].temperature, 100);
}

}  // namespace
}  // namespace velmo::system_stats
