#include "disk.h"

#include <array>
#include <string_view>
#include <utility>

#include "custom_components/bar.h"
#include "support/label_text.h"
#include "support/timeout.h"
#include "util.h"

namespace velmo::disk {
namespace {

constexpr guint interval_seconds = 30;

}  // namespace

void setup(GtkBuilder* builder) {
  auto root_label = get_widget<GtkLabel>("label_disk_root", builder);
  auto root_percent_label = get_widget<GtkLabel>("label_disk_root_percent", builder);
  auto [root_bar, root_bar_receiver] = make_main_loop_channel<double>();
  auto data_label = get_widget<GtkLabel>("label_disk_data", builder);
  auto data_percent_label = get_widget<GtkLabel>("label_disk_data_percent", builder);
  auto [data_bar, data_bar_receiver] = make_main_loop_channel<double>();
  build_bar(get_widget<GtkDrawingArea>("disk_root_bar", builder).get(), 500, 6,
            std::move(root_bar_receiver), "/ used");
  build_bar(get_widget<GtkDrawingArea>("disk_data_bar", builder).get(), 500, 6,
            std::move(data_bar_receiver), machine::data_bar_name);

  DiskState state{std::move(root_label), std::move(root_percent_label),
                  std::move(data_label), std::move(data_percent_label),
                  std::move(root_bar),   std::move(data_bar)};
  auto run_update = [](DiskState& state) {
    update(state.root_label.get(), state.root_percent_label.get(), state.data_label.get(),
           state.data_percent_label.get(), state.root_bar, state.data_bar);
  };
  run_update(state);
  add_seconds_timer(interval_seconds, std::move(state), run_update);
}

void update(GtkLabel* root_label, GtkLabel* root_percent_label, GtkLabel* data_label,
            GtkLabel* data_percent_label, const MainLoopSender<double>& root_bar,
            const MainLoopSender<double>& data_bar, const DiskSource& source) {
  // Only the two shown mount points are ever queried, so a dead network mount elsewhere
  // cannot freeze the window.
  const std::array<std::string_view, 2> shown = {root_mount_point, data_mount_point};
  auto stats = system_stats::SystemStats::for_disks(shown, source.root, source.query);
  for (std::size_t i = 0; i < stats.disks().size(); ++i)
    stats.refresh_disk(i);

  for (const system_stats::Disk& disk : stats.disks()) {
    const std::string& mount_point = disk.mount_point;
    if (!g_utf8_validate(mount_point.data(), static_cast<gssize>(mount_point.size()), nullptr))
      continue;
    if (mount_point == data_mount_point)
      update_disk(disk, data_label, data_percent_label, data_bar);
    else if (mount_point == root_mount_point)
      update_disk(disk, root_label, root_percent_label, root_bar);
  }
}

void update_disk(const system_stats::Disk& disk, GtkLabel* label, GtkLabel* percent_label,
                 const MainLoopSender<double>& bar) {
  std::uint64_t total = disk.total;
  std::uint64_t used = total - disk.available;  // the collector keeps available within total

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
