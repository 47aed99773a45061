/*
 * Samples two network interfaces once a second and shows each one's upload and download rates as
 * text and as graphs. The timer's state holds just the collector and a channel sender, while the
 * widgets belong to the handler at the channel's other end. Each tick sends one message per
 * watched interface found, and the handler, run by the default main context, picks the row by
 * name.
 */
#include "network.h"

#include <string_view>
#include <utility>

#include "support/label_text.h"
#include "support/timeout.h"
#include "util.h"

namespace velmo::network {
namespace {

constexpr guint interval_seconds = 1;
constexpr std::int32_t graph_width = 248;
constexpr std::int32_t graph_height = 50;
// Looked for again each second while missing: plugged in, loaded or renamed to later.
constexpr std::string_view watched[] = {ethernet_interface, wifi_interface};

}  // namespace

NetworkState build_state(GtkBuilder* builder, const char* root) {
  // Filled by position: up label, down label, upload graph, download graph. The two labels share a
  // type, as do the two graphs, so a swapped pair would still compile and show the rates reversed.
  NetworkDisplay display{
      {get_widget<GtkLabel>("label_ethernet_up_speed", builder),
       get_widget<GtkLabel>("label_ethernet_down_speed", builder),
       graph_on(builder, "ethernet_upload_graph", graph_width, graph_height, std::nullopt,
                machine::wired_upload_name, GraphUnit::bytes),
       graph_on(builder, "ethernet_download_graph", graph_width, graph_height, std::nullopt,
                machine::wired_download_name, GraphUnit::bytes)},
      {get_widget<GtkLabel>("label_wifi_up_speed", builder),
       get_widget<GtkLabel>("label_wifi_down_speed", builder),
       graph_on(builder, "wifi_upload_graph", graph_width, graph_height, std::nullopt,
                machine::wireless_upload_name, GraphUnit::bytes),
       graph_on(builder, "wifi_download_graph", graph_width, graph_height, std::nullopt,
                machine::wireless_download_name, GraphUnit::bytes)}};
  auto [traffic, traffic_receiver] = make_main_loop_channel<InterfaceTraffic>();
  // The handler owns the display, which keeps the label references alive for as long as it stays
  // attached.
  std::move(traffic_receiver)
      .attach(g_main_context_default(),
              [display = std::move(display)](InterfaceTraffic value) mutable {
                show_traffic(display, value);
              });
  return NetworkState{system_stats::SystemStats::for_networks(watched, root), std::move(traffic)};
}

void setup(GtkBuilder* builder) {
  run_now_and_every(interval_seconds, build_state(builder), update);
}

// An interface missing from the list sends nothing, so its labels keep their last text and its
// graphs gain no point.
void update(NetworkState& state) {
  state.stats.refresh_networks();
  for (const system_stats::NetworkInterface& interface : state.stats.networks()) {
    // Whole names only: enp3s0f1 or ENP3S0 are other interfaces.
    const char* shown = nullptr;
    if (interface.name == ethernet_interface)
      shown = ethernet_interface;
    else if (interface.name == wifi_interface)
      shown = wifi_interface;
    // The message carries the constant's pointer, not the collector's own name, so it stays valid
    // whatever later refreshes do to the list.
    if (shown)
      state.traffic.send(InterfaceTraffic{shown, interface.transmitted_per_second(),
                                          interface.received_per_second()});
  }
}

// Names are compared by content, through the string_view, and one that matches neither row is
// dropped.
void show_traffic(NetworkDisplay& display, const InterfaceTraffic& traffic) {
  std::string_view name = traffic.interface;
  InterfaceDisplay* row = name == ethernet_interface ? &display.ethernet
                          : name == wifi_interface   ? &display.wifi
                                                     : nullptr;
  if (!row)
    return;
  // pretty_bytes's texts, written on the stack rather than allocated each tick.
  LabelText up, down;
  set_label_text(row->up_label.get(), up.append_pretty_bytes(traffic.transmitted).c_str());
  set_label_text(row->down_label.get(), down.append_pretty_bytes(traffic.received).c_str());
  // The graphs get the plain byte rates; only the labels get formatted text.
  row->upload_graph.send(traffic.transmitted);
  row->download_graph.send(traffic.received);
}

}  // namespace velmo::network
