#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "channel/main_loop_channel.h"
#include "machine.h"
#include "support/gref_ptr.h"
#include "system_stats/system_stats.h"

// Bytes sent and received each second on the wired and the wireless interface, over the time
// that passed since the refresh before: after a gap (the process stopped, the machine starved)
// the gap's mean, never its whole traffic as one second's. Measuring and display are joined by a
// channel of their own: the timer never touches a widget.
namespace velmo::network {

inline constexpr const char* ethernet_interface = machine::wired_interface;
inline constexpr const char* wifi_interface = machine::wireless_interface;

struct InterfaceTraffic {
  const char* interface;      // one of the constants above, never the collector's copy
  std::uint64_t transmitted;  // bytes a second
  std::uint64_t received;     // bytes a second
};

struct NetworkState {
  system_stats::SystemStats stats;
  MainLoopSender<InterfaceTraffic> traffic;
};

struct InterfaceDisplay {
  GRefPtr<GtkLabel> up_label;
  GRefPtr<GtkLabel> down_label;
  MainLoopSender<std::uint64_t> upload_graph;
  MainLoopSender<std::uint64_t> download_graph;
};

struct NetworkDisplay {
  InterfaceDisplay ethernet;
  InterfaceDisplay wifi;
};

// The panel over the widgets of `builder`, measuring the kernel files below `root`: the traffic
// handler showing it is attached to the default main context.
NetworkState build_state(GtkBuilder* builder, const char* root = "/");
// Shows the panel now and every second from then on.
void setup(GtkBuilder* builder);
void update(NetworkState& state);
// The traffic handler: shows one interface's figures.
void show_traffic(NetworkDisplay& display, const InterfaceTraffic& traffic);

}  // namespace velmo::network
