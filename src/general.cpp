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

GeneralState build_state(GtkBuilder* builder, const char* root) {
  return GeneralState{system_stats::SystemStats::for_sensors(root),
                      get_widget<GtkLabel>("label_uptime", builder),
                      get_widget<GtkLabel>("label_temperature", builder)};
}

void setup(GtkBuilder* builder) {
  auto kernel_label = get_widget<GtkLabel>("label_kernel_version", builder);
  std::optional<std::string> version = system_stats::SystemStats::kernel_version();
  set_label_text(kernel_label.get(), version ? version->c_str() : "not available");
  run_now_and_every(interval_seconds, build_state(builder), update);
}

void update(GeneralState& state) {
  // Parts are left out only when the remainder is not more than a day or an hour; the unit
  // words stay plural.
  std::uint64_t seconds = state.stats.uptime();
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
  set_label_text(state.uptime_label.get(), uptime.c_str());

  // Readings below 0 and not-a-number readings never win over the starting 0.
  state.stats.refresh_sensors();
  float hottest = 0.0f;
  for (const system_stats::Sensor& sensor : state.stats.sensors())
    if (sensor.temperature > hottest)
      hottest = sensor.temperature;
  LabelText temperature;
  temperature.append_shortest(hottest).append(
      "\xC2\xB0"
      "C");
  set_label_text(state.temperature_label.get(), temperature.c_str());
}

}  // namespace velmo::general
