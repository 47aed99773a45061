#include "window/screen_fit.h"

#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "support/gref_ptr.h"
#include "support/owned_data.h"
#include "util.h"
#include "window/layer_surface.h"

namespace velmo::screen_fit {
namespace {

struct Graph {
  GRefPtr<GtkDrawingArea> area;
  gint width;
  gint full_height;
  // From this step on it is hidden.
  Dropped goes_at;
};

struct GraphId {
  const char* id;
  Dropped goes_at;
};

constexpr std::array<GraphId, 14> graph_ids = {{
    {"cpu_graph", Dropped::all_graphs},
    {"cpu0_graph", Dropped::core_graphs},
    {"cpu1_graph", Dropped::core_graphs},
    {"cpu2_graph", Dropped::core_graphs},
    {"cpu3_graph", Dropped::core_graphs},
    {"cpu4_graph", Dropped::core_graphs},
    {"cpu5_graph", Dropped::core_graphs},
    {"cpu6_graph", Dropped::core_graphs},
    {"cpu7_graph", Dropped::core_graphs},
    {"memory_graph", Dropped::all_graphs},
    {"ethernet_upload_graph", Dropped::network_graphs},
    {"ethernet_download_graph", Dropped::network_graphs},
    {"wifi_upload_graph", Dropped::network_graphs},
    {"wifi_download_graph", Dropped::network_graphs},
}};

struct State {
  GtkWindow* window = nullptr;  // owns this state
  GRefPtr<GtkLabel> logo;
  std::vector<Graph> graphs;
  // The window's height where nothing is short; the content alone may ask for more.
  gint full_height = 0;
  Fit fit;
  guint pending = 0;
  // X11: the root window, watched for the work area's properties.
  GdkWindow* root = nullptr;
  Atom net_workarea = None;
  Atom gtk_workareas = None;
  // Wayland: what the compositor leaves of the output below and above bars.
  std::unique_ptr<layer_surface::UsableHeight> usable;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();
};

constexpr const char* state_key = "velmo-screen-fit";

State* state_of(GtkWindow* window) {
  return static_cast<State*>(g_object_get_data(G_OBJECT(window), state_key));
}

void apply(State& state, const Fit& fit) {
  for (const Graph& graph : state.graphs) {
    GtkWidget* area = GTK_WIDGET(graph.area.get());
    gtk_widget_set_size_request(area, graph.width,
                                graph_height(graph.full_height, fit.graph_percent));
    gtk_widget_set_visible(area, fit.dropped < graph.goes_at);
  }
  gtk_widget_set_visible(GTK_WIDGET(state.logo.get()), fit.logo);
}

// The content's height at its own width, as it would be laid out now.
gint content_height(const State& state) {
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(state.window));
  if (!content)
    return 0;
  gint width = 0, height = 0;
  gtk_widget_get_preferred_width(content, nullptr, &width);
  gtk_widget_get_preferred_height_for_width(content, width, nullptr, &height);
  return height;
}

void refit(State& state) {
  GtkWindow* window = state.window;
  GdkRectangle area = work_area(window);
  if (area.height <= 0)
    return;
  gint room = area.height - bottom_margin;
  // Each graph hears of its final size once, not of every size tried on the way.
  for (const Graph& graph : state.graphs)
    g_object_freeze_notify(G_OBJECT(graph.area.get()));
  Fit fit = choose(room, [&state](const Fit& tried) {
    apply(state, tried);
    return content_height(state);
  });
  apply(state, fit);
  gint content = content_height(state);
  for (const Graph& graph : state.graphs)
    g_object_thaw_notify(G_OBJECT(graph.area.get()));
  state.fit = fit;

  gint height = std::max(content, std::min(state.full_height, room - fit.top));
  gint width = 0, old_height = 0;
  gtk_window_get_default_size(window, &width, nullptr);
  gtk_window_set_default_size(window, width, height);
  bool resized = false;
  if (gtk_widget_get_realized(GTK_WIDGET(window))) {
    gint now_width = 0;
    gtk_window_get_size(window, &now_width, &old_height);
    resized = old_height != height;
    gtk_window_resize(window, now_width, height);
  }
  // A new size is placed again once it is configured (desktop_window follows every configure
  // event): a move sent beside the resize held the resize back under openbox.
  if (gtk_layer_is_layer_window(window))
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, fit.top);
  else if (!resized)
    desktop_window::place(window);
}

gboolean refit_now(gpointer data) {
  auto* state = static_cast<State*>(data);
  state->pending = 0;
  refit(*state);
  return G_SOURCE_REMOVE;
}

// Signals come in bursts (a new mode changes the screen's size, its monitors and the work
// area): the window is fitted once, after the burst and after GTK has taken in a new style.
void refit_soon(State& state) {
  if (!state.pending)
    state.pending = g_idle_add(refit_now, &state);
}

void refit_window_soon(GtkWindow* window) {
  if (State* state = state_of(window))
    refit_soon(*state);
}

void on_change(GObject*, GParamSpec*, gpointer window) {
  refit_window_soon(static_cast<GtkWindow*>(window));
}

void on_monitor(GdkDisplay*, GdkMonitor*, gpointer window) {
  refit_window_soon(static_cast<GtkWindow*>(window));
}

// Shown, a layer surface is on the output the compositor chose.
gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
  if (gtk_layer_is_layer_window(GTK_WINDOW(window)))
    refit_window_soon(GTK_WINDOW(window));
  return FALSE;
}

// X11 window managers publish the work area on the root window, and GDK tells of no change.
GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(xevent);
  auto* state = static_cast<State*>(data);
  if (event->type == PropertyNotify && (event->xproperty.atom == state->net_workarea ||
                                        event->xproperty.atom == state->gtk_workareas))
    refit_soon(*state);
  return GDK_FILTER_CONTINUE;
}

void watch_work_area(State& state) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(state.window));
  if (!GDK_IS_X11_SCREEN(screen))
    return;
  GdkDisplay* display = gdk_screen_get_display(screen);
  state.net_workarea = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA");
  std::string name = "_GTK_WORKAREAS_D" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  state.gtk_workareas = gdk_x11_get_xatom_by_name_for_display(display, name.c_str());
  state.root = gdk_screen_get_root_window(screen);
  gdk_window_set_events(state.root,
                        GdkEventMask(gdk_window_get_events(state.root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(state.root, on_root_event, &state);
}

State::~State() {
  if (pending)
    g_source_remove(pending);
  if (root)
    gdk_window_remove_filter(root, on_root_event, this);
}

}  // namespace

gint graph_height(gint full_height, int percent) {
  return std::max(1, (full_height * percent + 50) / 100);
}

Fit choose(gint room, const std::function<gint(const Fit&)>& measure) {
  auto fits = [&](const Fit& fit) { return fit.top + measure(fit) <= room; };
  // The largest share of the graphs' height that fits, if the least does.
  auto shrink = [&](Fit fit) -> std::optional<Fit> {
    fit.graph_percent = least_graph_percent;
    if (!fits(fit))
      return std::nullopt;
    int fitting = least_graph_percent, too_tall = 101;
    while (too_tall - fitting > 1) {
      fit.graph_percent = (fitting + too_tall) / 2;
      (fits(fit) ? fitting : too_tall) = fit.graph_percent;
    }
    fit.graph_percent = fitting;
    return fit;
  };
  Fit fit;
  if (fits(fit))
    return fit;
  if (std::optional<Fit> shrunk = shrink(fit))
    return *shrunk;
  fit.logo = false;
  if (std::optional<Fit> shrunk = shrink(fit))
    return *shrunk;
  fit.graph_percent = least_graph_percent;
  fit.top = std::max(least_top_margin, room - measure(fit));
  if (fits(fit))
    return fit;
  fit.top = least_top_margin;
  for (Dropped dropped : {Dropped::core_graphs, Dropped::network_graphs, Dropped::all_graphs}) {
    fit.dropped = dropped;
    if (fits(fit))
      break;
  }
  return fit;
}

GdkRectangle work_area(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = nullptr;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // Only an X11 window chooses its monitor; elsewhere it is where the compositor showed it.
  if (!GDK_IS_X11_DISPLAY(display) && surface && gtk_widget_get_mapped(GTK_WIDGET(window)))
    monitor = gdk_display_get_monitor_at_window(display, surface);
  if (!monitor)
    monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area = {0, 0, 0, 0};
  if (monitor) {
    gdk_monitor_get_workarea(monitor, &area);
    // A layer surface's anchor already lies below a bar at the top: only the height is short.
    State* state = state_of(window);
    if (gint usable = state && state->usable ? state->usable->of(monitor) : 0; usable > 0)
      area.height = std::min(area.height, usable);
  } else {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    area.width = gdk_screen_get_width(screen);
    area.height = gdk_screen_get_height(screen);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return area;
}

gint current_top_margin(GtkWindow* window) {
  State* state = state_of(window);
  return state ? state->fit.top : desktop_window::top_margin;
}

void setup(GtkWindow* window, GtkBuilder* builder) {
  State* state = make_owned_data<State>().data;
  g_object_set_data_full(G_OBJECT(window), state_key, state, OwnedData<State>::destroy);
  state->window = window;
  state->logo = get_widget<GtkLabel>("label_quil_logo", builder);
  gtk_widget_set_no_show_all(GTK_WIDGET(state->logo.get()), TRUE);
  for (const GraphId& graph : graph_ids) {
    GRefPtr<GtkDrawingArea> area = get_widget<GtkDrawingArea>(graph.id, builder);
    gint width = 0, height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(area.get()), &width, &height);
    // Shown or hidden by the fit alone, not by showing the window.
    gtk_widget_set_no_show_all(GTK_WIDGET(area.get()), TRUE);
    state->graphs.push_back({std::move(area), width, height, graph.goes_at});
  }
  gtk_window_get_default_size(window, nullptr, &state->full_height);

  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  for (const char* signal : {"size-changed", "monitors-changed"})
    g_signal_connect_object(screen, signal, G_CALLBACK(refit_window_soon), window,
                            G_CONNECT_SWAPPED);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  for (const char* signal : {"monitor-added", "monitor-removed"})
    g_signal_connect_object(display, signal, G_CALLBACK(on_monitor), window, GConnectFlags(0));
  GtkSettings* settings = gtk_settings_get_for_screen(screen);
  for (const char* signal : {"notify::gtk-font-name", "notify::gtk-xft-dpi"})
    g_signal_connect_object(settings, signal, G_CALLBACK(on_change), window, GConnectFlags(0));
  g_signal_connect_object(screen, "notify::resolution", G_CALLBACK(on_change), window,
                          GConnectFlags(0));
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_change), window);
  // A new font or resolution reaches the labels' sizes only once GTK has restyled the window.
  g_signal_connect(window, "style-updated", G_CALLBACK(refit_window_soon), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  watch_work_area(*state);
  state->usable =
      layer_surface::UsableHeight::watch(window, [window] { refit_window_soon(window); });
  refit(*state);
}

}  // namespace velmo::screen_fit
