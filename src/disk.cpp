#include "disk.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "support/label_text.h"
#include "support/timeout.h"
#include "util.h"

namespace velmo::disk {
namespace {

constexpr guint interval_seconds = 30;

std::string bar_name(const char* mount_point) {
  return std::string(mount_point) + " used";
}

}  // namespace

DiskDisplay build_display(GtkBuilder* builder) {
  return DiskDisplay{
      {DiskRow{get_widget<GtkLabel>("label_disk_root", builder),
               get_widget<GtkLabel>("label_disk_root_percent", builder),
               bar_on(builder, "disk_root_bar", 500, 6, bar_name(root_mount_point).c_str())},
       DiskRow{get_widget<GtkLabel>("label_disk_data", builder),
               get_widget<GtkLabel>("label_disk_data_percent", builder),
               bar_on(builder, "disk_data_bar", 500, 6, bar_name(data_mount_point).c_str())}}};
}

DiskState build_state(GtkBuilder* builder, const char* root, system_stats::SpaceQuery query) {
  auto [answers, answers_receiver] = make_main_loop_channel<SpaceAnswer>();
  std::move(answers_receiver)
      .attach(g_main_context_default(),
              [display = build_display(builder)](SpaceAnswer answer) mutable {
                show_space(display, answer);
              });
  return DiskState{SpaceWorker(mount_points, std::move(answers), query), root};
}

void setup(GtkBuilder* builder) {
  // The rows keep their placeholders until the first answers, a turn of the main loop later
  // (or, for a mount that hangs, whenever it answers).
  run_now_and_every(interval_seconds, build_state(builder), update);
}

void update(DiskState& state) {
  // Only the watched mount points are listed and queried: a dead mount elsewhere is never asked.
  auto stats = system_stats::SystemStats::for_disks(mount_points, state.root);
  for (const system_stats::Disk& disk : stats.disks()) {
    auto row = std::find(mount_points.begin(), mount_points.end(), disk.mount_point);
    // A mount point listed twice is asked once: the second ask finds the first outstanding.
    if (row != mount_points.end())
      state.worker.ask(static_cast<std::size_t>(row - mount_points.begin()));
  }
}

void show_space(DiskDisplay& display, const SpaceAnswer& answer) {
  if (answer.row >= display.rows.size())
    return;
  DiskRow& row = display.rows[answer.row];
  update_disk(answer.space, row.label.get(), row.percent_label.get(), row.bar);
}

void update_disk(const system_stats::DiskSpace& space, GtkLabel* label, GtkLabel* percent_label,
                 const MainLoopSender<double>& bar) {
  std::uint64_t total = space.total;
  std::uint64_t used = total - space.available;  // the collector keeps available within total

  LabelText usage;
  usage.append_one_decimal(static_cast<double>(used) / 1e9)
      .append("  /  ")
      .append_one_decimal(static_cast<double>(total) / 1e9)
      .append(" GB");
  set_label_text(label, usage.c_str());

  double share = total > 0 ? static_cast<double>(used) / static_cast<double>(total) : 0.0;
  LabelText percent;
  percent.append_percent(100.0 * share);
  set_label_text(percent_label, percent.c_str());
  bar.send(share);
}

}  // namespace velmo::disk
