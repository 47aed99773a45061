#pragma once

#include <gtk/gtk.h>

#include "support/gref_ptr.h"
#include "system_stats/system_stats.h"

// The top section: kernel version, uptime and the hottest temperature.
namespace velmo::general {

struct GeneralState {
  system_stats::SystemStats stats;
  GRefPtr<GtkLabel> uptime_label;
  GRefPtr<GtkLabel> temperature_label;
};

void setup(GtkBuilder* builder);
void update(system_stats::SystemStats& stats, GtkLabel* uptime_label, GtkLabel* temperature_label);

}  // namespace velmo::general
