#pragma once

#include <gtk/gtk.h>

#include "channel/main_loop_channel.h"
#include "machine.h"
#include "support/gref_ptr.h"
#include "system_stats/system_stats.h"

// How full the root and the data file systems are. No collector state is kept between updates.
namespace velmo::disk {

inline constexpr const char* root_mount_point = "/";
inline constexpr const char* data_mount_point = machine::data_mount_point;

struct DiskState {
  GRefPtr<GtkLabel> root_label;
  GRefPtr<GtkLabel> root_percent_label;
  GRefPtr<GtkLabel> data_label;
  GRefPtr<GtkLabel> data_percent_label;
  MainLoopSender<double> root_bar;
  MainLoopSender<double> data_bar;
};

// Where the file systems are looked up: the real ones in the program, fakes in tests.
struct DiskSource {
  const char* root = "/";
  system_stats::SpaceQuery query = system_stats::statvfs_query;
};

void setup(GtkBuilder* builder);
void update(GtkLabel* root_label, GtkLabel* root_percent_label, GtkLabel* data_label,
            GtkLabel* data_percent_label, const MainLoopSender<double>& root_bar,
            const MainLoopSender<double>& data_bar, const DiskSource& source = {});
void update_disk(const system_stats::Disk& disk, GtkLabel* label, GtkLabel* percent_label,
                 const MainLoopSender<double>& bar);

}  // namespace velmo::disk
