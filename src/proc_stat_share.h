#pragma once

#include <gtk/gtk.h>

#include <string>

#include "system_stats/system_stats.h"

namespace velmo {

// The /proc/stat readings of the panels built from one interface, kept with its builder, the
// one thing their setups have in common: the process and CPU panels, refreshed in the same tick,
// read the file once between them. Panels below another root get readings of their own.
inline system_stats::ProcStatShare proc_stat_share(GtkBuilder* builder, const char* root) {
  static constexpr char key[] = "velmo-proc-stat";
  auto* shared =
      static_cast<system_stats::ProcStatShare*>(g_object_get_data(G_OBJECT(builder), key));
  if (shared && shared->root() == root)
    return *shared;
  shared = new system_stats::ProcStatShare(root);
  g_object_set_data_full(G_OBJECT(builder), key, shared, [](gpointer data) {
    delete static_cast<system_stats::ProcStatShare*>(data);
  });
  return *shared;
}

}  // namespace velmo
