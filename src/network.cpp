#include "network.h"

#include <string_view>
#include <utility>

#include "custom_components/graph.h"
#include "support/label_text.h"
#include "support/timeout.h"
#include "util.h"

namespace velmo::network {
namespace {

constexpr guint interval_seconds = 1;
constexpr std::int32_t graph_width = 248;
constexpr std::int32_t graph_height = 50;

}  // namespace

void setup(GtkBuilder* builder) {
  auto ethernet_up = get_widget<GtkLabel>("label_ethernet_up_speed", builder);
  auto ethernet_down = get_widget<GtkLabel>("label_ethernet_down_speed", builder);
  auto wifi_up = get_widget<GtkLabel>("label_wifi_up_speed", builder);
  auto wifi_down = get_widget<GtkLabel>("label_wifi_down_speed", builder);

  auto [traffic, traffic_receiver] = make_main_loop_channel<InterfaceTraffic>();
  auto [ethernet_upload, ethernet_upload_receiver] = make_main_loop_channel<std::uint64_t>();
  auto [ethernet_download, ethernet_download_receiver] = make_main_loop_channel<std::uint64_t>();
  auto [wifi_upload, wifi_upload_receiver] = make_main_loop_channel<std::uint64_t>();
  auto [wifi_download, wifi_download_receiver] = make_main_loop_channel<std::uint64_t>();

  auto stats = system_stats::SystemStats::for_networks();

  NetworkDisplay display{
      {std::move(ethernet_up), std::move(ethernet_down), std::move(ethernet_upload),
       std::move(ethernet_download)},
      {std::move(wifi_up), std::move(wifi_down), std::move(wifi_upload), std::move(wifi_download)}};
  std::move(traffic_receiver)
      .attach(g_main_context_default(),
              [display = std::move(display)](InterfaceTraffic value) mutable {
                show_traffic(display, value);
              });

  build_graph(get_widget<GtkDrawingArea>("ethernet_upload_graph", builder).get(), graph_width,
              graph_height, std::move(ethernet_upload_receiver), std::nullopt,
              machine::wired_upload_name, GraphUnit::bytes);
  build_graph(get_widget<GtkDrawingArea>("ethernet_download_graph", builder).get(), graph_width,
              graph_height, std::move(ethernet_download_receiver), std::nullopt,
              machine::wired_download_name, GraphUnit::bytes);
  build_graph(get_widget<GtkDrawingArea>("wifi_upload_graph", builder).get(), graph_width,
              graph_height, std::move(wifi_upload_receiver), std::nullopt,
              machine::wireless_upload_name, GraphUnit::bytes);
  build_graph(get_widget<GtkDrawingArea>("wifi_download_graph", builder).get(), graph_width,
              graph_height, std::move(wifi_download_receiver), std::nullopt,
              machine::wireless_download_name, GraphUnit::bytes);

  update(stats, traffic);
  add_seconds_timer(interval_seconds, NetworkState{std::move(stats), std::move(traffic)},
                    [](NetworkState& state) { update(state.stats, state.traffic); });
}

void update(system_stats::SystemStats& stats, const MainLoopSender<InterfaceTraffic>& traffic) {
  stats.refresh_networks();
  for (const system_stats::NetworkInterface& interface : stats.networks()) {
    // Whole names only: enp3s0f1 or ENP3S0 are other interfaces.
    const char* shown = nullptr;
    if (interface.name == ethernet_interface)
      shown = ethernet_interface;
    else if (interface.name == wifi_interface)
      shown = wifi_interface;
    if (shown)
      traffic.send(InterfaceTraffic{shown, interface.transmitted(), interface.received()});
  }
}

void show_traffic(NetworkDisplay& display, const InterfaceTraffic& traffic) {
  std::string_view name = traffic.interface;
  InterfaceDisplay* row = name == ethernet_interface ? &display.ethernet
                          : name == wifi_interface   ? &display.wifi
                                                     : nullptr;
  if (!row)
    return;
  // The texts of pretty_bytes, built on the stack.
  LabelText up, down;
  set_label_text(row->up_label.get(), up.append_bytes(traffic.transmitted).c_str());
  set_label_text(row->down_label.get(), down.append_bytes(traffic.received).c_str());
  row->upload_graph.send(traffic.transmitted);
  row->download_graph.send(traffic.received);
}

}  // namespace velmo::network
