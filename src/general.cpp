#include "general.h"

#include <algorithm>
#include <cstdint>

#include "support/label_text.h"
#include "support/timeout.h"
#include "util.h"

namespace velmo::general {
namespace {

constexpr guint interval_seconds = 60;

}  // namespace

void setup(GtkBuilder* builder) {
  auto kernel_label = get_widget<GtkLabel>("label_kernel_version", builder);
  auto uptime_label = get_widget<GtkLabel>("label_uptime", builder);
  auto temperature_label = get_widget<GtkLabel>("label_temperature", builder);

  auto stats = system_stats::SystemStats::for_sensors();
  std::optional<std::string> version = system_stats::SystemStats::kernel_version();
  set_label_text(kernel_label.get(), version ? version->c_str() : "not available");

  update(stats, uptime_label.get(), temperature_label.get());
  add_seconds_timer(
      interval_seconds,
      GeneralState{std::move(stats), std::move(uptime_label), std::move(temperature_label)},
      [](GeneralState& state) {
        update(state.stats, state.uptime_label.get(), state.temperature_label.get());
      });
}

void update(system_stats::SystemStats& stats, GtkLabel* uptime_label, GtkLabel* temperature_label) {
  // Parts are left out only when the remainder is not more than a day or an hour; the unit
  // words stay plural.
  std::uint64_t seconds = stats.uptime();
  LabelText uptime;
  if (seconds > 86'400) {
    uptime.append_unsigned(seconds / 86'400).append(" days ");
    seconds %= 86'400;
  }
  if (seconds > 3'600) {
    uptime.append_unsigned(seconds / 3'600).append(" hours ");
    seconds %= 3'600;
  }
  uptime.append_unsigned(seconds / 60).append(" minutes");
  set_label_text(uptime_label, uptime.c_str());

  // Readings below 0 and not-a-number readings never win over the starting 0.
  stats.refresh_sensors();
  float hottest = 0.0f;
  for (const system_stats::Sensor& sensor : stats.sensors())
    if (sensor.temperature > hottest)
      hottest = sensor.temperature;
  LabelText temperature;
  temperature.append_shortest(hottest).append(
      "\xC2\xB0"
      "C");
  set_label_text(temperature_label, temperature.c_str());
}

}  // namespace velmo::general
