#pragma once

#include <gtk/gtk.h>

#include <array>
#include <string_view>

#include "channel/main_loop_channel.h"
#include "disk_space_worker.h"
#include "machine.h"
#include "support/gref_ptr.h"
#include "system_stats/system_stats.h"

// How full the root and the data file systems are. The space queries run on a worker: a disk
// that stops answering (yanked, a hard NFS mount, a stuck sshfs) leaves its row on what it
// showed and the rest of the window live. The timer never touches a widget.
namespace velmo::disk {

inline constexpr const char* root_mount_point = "/";
inline constexpr const char* data_mount_point = machine::data_mount_point;
// The rows, top to bottom.
inline constexpr std::array<std::string_view, 2> mount_points = {root_mount_point,
                                                                 data_mount_point};

struct DiskState {
  SpaceWorker worker;
  const char* root;  // where /proc/mounts is read below
};

struct DiskRow {
  GRefPtr<GtkLabel> label;
  GRefPtr<GtkLabel> percent_label;
  MainLoopSender<double> bar;
};

struct DiskDisplay {
  std::array<DiskRow, mount_points.size()> rows;
};

// The rows over the widgets of `builder`.
DiskDisplay build_display(GtkBuilder* builder);
// The panel over the widgets of `builder`, asking `query` about the watched mount points that
// /proc/mounts below `root` lists: the answer handler showing them is attached to the default
// main context.
DiskState build_state(GtkBuilder* builder, const char* root = "/",
                      system_stats::SpaceQuery query = system_stats::statvfs_query);
// Shows the panel from the first answers on, and asks again every 30 seconds.
void setup(GtkBuilder* builder);
// Asks the worker about every watched mount point that is mounted. Never waits for an answer.
void update(DiskState& state);
// The answer handler: shows one row's figures.
void show_space(DiskDisplay& display, const SpaceAnswer& answer);
void update_disk(const system_stats::DiskSpace& space, GtkLabel* label, GtkLabel* percent_label,
                 const MainLoopSender<double>& bar);

}  // namespace velmo::disk
