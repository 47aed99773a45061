#pragma once

#include <gtk/gtk.h>

#include <array>

#include "channel/main_loop_channel.h"
#include "machine.h"
#include "space_worker.h"
#include "support/gref_ptr.h"
#include "system_stats/system_stats.h"

// How full the root and the data file systems are. The space queries run on a worker: a disk
// that stops answering (yanked, a hard NFS mount, a stuck sshfs) leaves its row on what it
// showed and the rest of the window live. The timer never touches a widget.
namespace velmo::disk {

inline constexpr const char* root_mount_point = "/";
inline constexpr const char* data_mount_point = machine::data_mount_point;
// The rows, top to bottom.
inline constexpr std::array<const char*, 2> mount_points = {root_mount_point, data_mount_point};

struct DiskState {
  SpaceWorker worker;
};

struct DiskRow {
  GRefPtr<GtkLabel> label;
  GRefPtr<GtkLabel> percent_label;
  MainLoopSender<double> bar;
};

struct DiskDisplay {
  std::array<DiskRow, mount_points.size()> rows;
};

void setup(GtkBuilder* builder);
// Asks the worker about every watched mount point that /proc/mounts below `root` lists. Never
// waits for an answer.
void update(SpaceWorker& worker, const char* root = "/");
// The answer handler: shows one row's figures.
void show_space(DiskDisplay& display, const SpaceAnswer& answer);
void update_disk(const system_stats::DiskSpace& space, GtkLabel* label, GtkLabel* percent_label,
                 const MainLoopSender<double>& bar);

}  // namespace velmo::disk
