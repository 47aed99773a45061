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

// The panel over the widgets of `builder`, measuring the kernel files below `root`. The kernel
// version is the running kernel's, written once by setup().
GeneralState build_state(GtkBuilder* builder, const char* root = "/");
// Shows the kernel version, then the rest now and every minute from then on.
void setup(GtkBuilder* builder);
void update(GeneralState& state);

}  // namespace velmo::general
