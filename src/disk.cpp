#include "disk.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "custom_components/bar.h"
#include "support/label_text.h"
#include "support/timeout.h"
#include "util.h"

namespace velmo::disk {
namespace {

constexpr guint interval_seconds = 30;

constexpr auto watched = [] {
  std::array<std::string_view, mount_points.size()> views;
  std::copy(mount_points.begin(), mount_points.end(), views.begin());
  return views;
}();

std::string bar_name(const char* mount_point) {
  return std::string(mount_point) + " used";
}

}  // namespace

void setup(GtkBuilder* builder) {
  auto root_label = get_widget<GtkLabel>("label_disk_root", builder);
  auto root_percent_label = get_widget<GtkLabel>("label_disk_root_percent", builder);
  auto [root_bar, root_bar_receiver] = make_main_loop_channel<double>();
  auto data_label = get_widget<GtkLabel>("label_disk_data", builder);
  auto data_percent_label = get_widget<GtkLabel>("label_disk_data_percent", builder);
  auto [data_bar, data_bar_receiver] = make_main_loop_channel<double>();
  build_bar(get_widget<GtkDrawingArea>("disk_root_bar", builder).get(), 500, 6,
            std::move(root_bar_receiver), bar_name(root_mount_point).c_str());
  build_bar(get_widget<GtkDrawingArea>("disk_data_bar", builder).get(), 500, 6,
            std::move(data_bar_receiver), bar_name(data_mount_point).c_str());

  auto [answers, answers_receiver] = make_main_loop_channel<SpaceAnswer>();
  DiskDisplay display{
      {DiskRow{std::move(root_label), std::move(root_percent_label), std::move(root_bar)},
       DiskRow{std::move(data_label), std::move(data_percent_label), std::move(data_bar)}}};
  std::move(answers_receiver)
      .attach(g_main_context_default(), [display = std::move(display)](SpaceAnswer answer) mutable {
        show_space(display, answer);
      });

  DiskState state{SpaceWorker(mount_points, std::move(answers))};
  // The rows keep their placeholders until the first answers, a turn of the main loop later
  // (or, for a mount that hangs, whenever it answers).
  update(state.worker);
  add_seconds_timer(interval_seconds, std::move(state),
                    [](DiskState& state) { update(state.worker); });
}

void update(SpaceWorker& worker, const char* root) {
  // Only the watched mount points are listed and queried: a dead mount elsewhere is never asked.
  auto stats = system_stats::SystemStats::for_disks(watched, root);
  for (const system_stats::Disk& disk : stats.disks()) {
    auto row = std::find(watched.begin(), watched.end(), disk.mount_point);
    // A mount point listed twice is asked once: the second ask finds the first outstanding.
    if (row != watched.end())
      worker.ask(static_cast<std::size_t>(row - watched.begin()));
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
