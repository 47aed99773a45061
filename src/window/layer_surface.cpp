#include "window/layer_surface.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <wayland-client.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "support/gref_ptr.h"
#include "window/desktop_window.h"

namespace velmo::layer_surface {
namespace {

struct DisplayDisconnect {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
struct RegistryDestroy {
  void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};
struct CallbackDestroy {
  void operator()(wl_callback* callback) const { wl_callback_destroy(callback); }
};

// A compositor answers its registry in milliseconds, even a busy one; one that has said nothing
// for a second is frozen or stopped, and velmo takes X11 rather than wait for it.
constexpr std::chrono::milliseconds probe_deadline{1000};

void on_sync_done(void* data, wl_callback*, uint32_t) {
  *static_cast<bool*>(data) = true;
}

constexpr wl_callback_listener sync_listener = {on_sync_done};

// wl_display_roundtrip, but giving up at `deadline`: it would wait for ever on a socket that
// takes requests and never answers. With a `queue`, only that queue's events are handled.
bool roundtrip_until(wl_display* display, std::chrono::steady_clock::time_point deadline,
                     wl_event_queue* queue = nullptr) {
  std::unique_ptr<wl_callback, CallbackDestroy> sync;
  if (queue) {
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (!wrapper)
      return false;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    sync.reset(wl_display_sync(wrapper));
    wl_proxy_wrapper_destroy(wrapper);
  } else {
    sync.reset(wl_display_sync(display));
  }
  auto prepare_read = [&] {
    return queue ? wl_display_prepare_read_queue(display, queue) : wl_display_prepare_read(display);
  };
  auto dispatch_pending = [&] {
    return queue ? wl_display_dispatch_queue_pending(display, queue)
                 : wl_display_dispatch_pending(display);
  };
  bool done = false;
  if (!sync || wl_callback_add_listener(sync.get(), &sync_listener, &done) != 0)
    return false;
  const int fd = wl_display_get_fd(display);
  while (!done) {
    while (prepare_read() != 0) {
      if (dispatch_pending() < 0)
        return false;
    }
    if (done) {
      wl_display_cancel_read(display);
      break;
    }
    short events = POLLIN;
    if (wl_display_flush(display) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
      }
      events |= POLLOUT;  // the rest of the requests once the socket takes them
    }
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{fd, events, 0};
    int ready = left.count() > 0 ? ::poll(&watched, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) {
      wl_display_cancel_read(display);
      continue;
    }
    if (ready <= 0 || !(watched.revents & POLLIN)) {
      wl_display_cancel_read(display);
      if (ready > 0 && !(watched.revents & (POLLERR | POLLHUP)))
        continue;  // only room to write
      return false;
    }
    if (wl_display_read_events(display) < 0 || dispatch_pending() < 0)
      return false;
  }
  return true;
}

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
    *static_cast<bool*>(data) = true;
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener registry_listener = {on_global, on_global_remove};

// wlr-layer-shell's two interfaces at version 1, written out as the protocol defines them: only
// the interfaces' names and their messages' order and signatures go on the wire. Debian ships no
// description of the protocol to generate them from.
constexpr const wl_interface** types(const wl_interface* const* list) {
  return const_cast<const wl_interface**>(list);
}
const wl_interface* const no_types[4] = {};
const wl_message layer_surface_requests[] = {
    {"set_size", "uu", types(no_types)},
    {"set_anchor", "u", types(no_types)},
    {"set_exclusive_zone", "i", types(no_types)},
    {"set_margin", "iiii", types(no_types)},
    {"set_keyboard_interactivity", "u", types(no_types)},
    {"get_popup", "o", types(no_types)},
    {"ack_configure", "u", types(no_types)},
    {"destroy", "", types(no_types)},
};
const wl_message layer_surface_events[] = {
    {"configure", "uuu", types(no_types)},
    {"closed", "", types(no_types)},
};
const wl_interface layer_surface_interface = {"zwlr_layer_surface_v1", 1, 8,
                                              layer_surface_requests,  2, layer_surface_events};
const wl_interface* const get_layer_surface_types[] = {
    &layer_surface_interface, &wl_surface_interface, &wl_output_interface, nullptr, nullptr};
const wl_message layer_shell_requests[] = {
    {"get_layer_surface", "no?ous", types(get_layer_surface_types)},
};
const wl_interface layer_shell_interface = {"zwlr_layer_shell_v1", 1, 1,
                                            layer_shell_requests,  0, nullptr};

constexpr uint32_t get_layer_surface_request = 0;
constexpr uint32_t set_size_request = 0, set_anchor_request = 1, ack_configure_request = 6,
                   destroy_request = 7;
constexpr uint32_t layer_bottom = 1;
constexpr uint32_t anchor_top = 1, anchor_bottom = 2, anchor_right = 8;

struct LayerSurfaceListener {
  void (*configure)(void* data, wl_proxy* surface, uint32_t serial, uint32_t width,
                    uint32_t height);
  void (*closed)(void* data, wl_proxy* surface);
};

struct EventQueueDestroy {
  void operator()(wl_event_queue* queue) const { wl_event_queue_destroy(queue); }
};
struct ProxyDestroy {
  void operator()(wl_proxy* proxy) const { wl_proxy_destroy(proxy); }
};
struct SurfaceDestroy {
  void operator()(wl_surface* surface) const { wl_surface_destroy(surface); }
};
struct LayerSurfaceDestroy {
  void operator()(wl_proxy* surface) const {
    wl_proxy_marshal_flags(surface, destroy_request, nullptr, wl_proxy_get_version(surface),
                           WL_MARSHAL_FLAG_DESTROY);
  }
};

void on_shell_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t) {
  if (std::strcmp(interface, layer_shell_interface.name) == 0)
    static_cast<std::unique_ptr<wl_proxy, ProxyDestroy>*>(data)->reset(
        static_cast<wl_proxy*>(wl_registry_bind(registry, name, &layer_shell_interface, 1)));
}

constexpr wl_registry_listener shell_registry_listener = {on_shell_global, on_global_remove};

// The compositor closes a layer surface whose output went away, and gtk-layer-shell passes that
// on as a request to close the window, which would end the program with its last window. The
// window stays, and its panels with it: hidden, then shown as a new layer surface on the output
// the compositor picks, at once if one is left, else when one is added.
gboolean on_closed(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  if (gdk_display_get_n_monitors(gtk_widget_get_display(window)) > 0)
    gtk_widget_show(window);
  return TRUE;
}

void on_monitor_added(GdkDisplay*, GdkMonitor*, gpointer data) {
  auto* window = static_cast<GtkWidget*>(data);
  if (!gtk_widget_get_visible(window))
    gtk_widget_show(window);
}

void on_window_added(GtkApplication*, GtkWindow* window, gpointer) {
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))) ||
      !gtk_layer_is_supported())
    return;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "velmo");
  // Below every window, on whichever output the compositor picks (usually the focused one).
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_BOTTOM);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  // The X11 window's spot, measured from the output's top right corner.
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, desktop_window::top_margin);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, desktop_window::right_margin);
  gtk_layer_set_exclusive_zone(window, 0);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_closed), nullptr);
  g_signal_connect_object(gtk_widget_get_display(GTK_WIDGET(window)), "monitor-added",
                          G_CALLBACK(on_monitor_added), window, GConnectFlags(0));
}

}  // namespace

bool session_offers_layer_shell() {
  // Without WAYLAND_DISPLAY libwayland would try "wayland-0", which may be left over from another
  // session; WAYLAND_SOCKET is a descriptor that only one connection may take, and that is GDK's.
  // See doc/ARCHITECTURE.md#layer-shell-probe.
  const char* name = g_getenv("WAYLAND_DISPLAY");
  if (!name || !*name || g_getenv("WAYLAND_SOCKET"))
    return false;
  std::unique_ptr<wl_display, DisplayDisconnect> display(wl_display_connect(name));
  if (!display)
    return false;
  std::unique_ptr<wl_registry, RegistryDestroy> registry(wl_display_get_registry(display.get()));
  bool offered = false;
  if (!registry || wl_registry_add_listener(registry.get(), &registry_listener, &offered) != 0)
    return false;
  // One round trip: the compositor announces all its globals in answer to the registry request.
  if (!roundtrip_until(display.get(), std::chrono::steady_clock::now() + probe_deadline))
    return false;
  return offered;
}

struct UsableHeight::State {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  std::function<void()> changed;
  // The first answer for an output is awaited on a queue of velmo's own, so that none of GDK's
  // events are handled out of turn; later ones come among GDK's.
  std::unique_ptr<wl_event_queue, EventQueueDestroy> queue;
  std::unique_ptr<wl_proxy, ProxyDestroy> shell;
  // The probe: a layer surface with no buffer, so never shown, one pixel wide, from the output's
  // top to its bottom, on the layer velmo is on and yielding to exclusive zones as velmo does.
  std::unique_ptr<wl_surface, SurfaceDestroy> surface;
  std::unique_ptr<wl_proxy, LayerSurfaceDestroy> layer;
  GRefPtr<GdkMonitor> monitor;
  gint height = 0;
  bool waiting = false;
  bool closed = false;

  void forget() {
    layer.reset();
    surface.reset();
    monitor = GRefPtr<GdkMonitor>();
    height = 0;
    closed = false;
  }
  ~State() { forget(); }
};

namespace {

void on_probe_configure(void* data, wl_proxy* layer, uint32_t serial, uint32_t, uint32_t height) {
  auto* state = static_cast<UsableHeight::State*>(data);
  wl_proxy_marshal_flags(layer, ack_configure_request, nullptr, wl_proxy_get_version(layer), 0,
                         serial);
  // Past gint's range is nonsense; taller than the output, the caller keeps the output's height.
  gint told = height <= G_MAXINT ? static_cast<gint>(height) : 0;
  if (told == state->height)
    return;
  state->height = told;
  if (!state->waiting && state->changed)
    state->changed();
}

// The output went away: the monitor's removal fits the window again, and a new probe goes with it.
void on_probe_closed(void* data, wl_proxy*) {
  auto* state = static_cast<UsableHeight::State*>(data);
  state->closed = true;
  state->height = 0;
}

constexpr LayerSurfaceListener probe_listener = {on_probe_configure, on_probe_closed};

}  // namespace

UsableHeight::UsableHeight(std::unique_ptr<State> state) : state_(std::move(state)) {}

UsableHeight::~UsableHeight() = default;

std::unique_ptr<UsableHeight> UsableHeight::watch(GtkWindow* window,
                                                  std::function<void()> changed) {
  GdkDisplay* gdk_display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display) || !gtk_layer_is_layer_window(window))
    return nullptr;
  auto state = std::make_unique<State>();
  state->display = gdk_wayland_display_get_wl_display(gdk_display);
  state->compositor = gdk_wayland_display_get_wl_compositor(gdk_display);
  state->changed = std::move(changed);
  state->queue.reset(wl_display_create_queue(state->display));
  if (!state->display || !state->compositor || !state->queue)
    return nullptr;
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(state->display));
  if (!wrapper)
    return nullptr;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), state->queue.get());
  std::unique_ptr<wl_registry, RegistryDestroy> registry(wl_display_get_registry(wrapper));
  wl_proxy_wrapper_destroy(wrapper);
  if (!registry ||
      wl_registry_add_listener(registry.get(), &shell_registry_listener, &state->shell) != 0 ||
      !roundtrip_until(state->display, std::chrono::steady_clock::now() + probe_deadline,
                       state->queue.get()) ||
      !state->shell)
    return nullptr;
  return std::unique_ptr<UsableHeight>(new UsableHeight(std::move(state)));
}

gint UsableHeight::of(GdkMonitor* monitor) {
  State& state = *state_;
  if (state.layer && !state.closed && state.monitor.get() == monitor)
    return state.height;
  state.forget();
  wl_output* output = monitor && GDK_IS_WAYLAND_MONITOR(monitor)
                          ? gdk_wayland_monitor_get_wl_output(monitor)
                          : nullptr;
  if (!output)
    return 0;
  state.monitor = GRefPtr<GdkMonitor>(monitor);
  state.surface.reset(wl_compositor_create_surface(state.compositor));
  if (!state.surface)
    return 0;
  state.layer.reset(
      wl_proxy_marshal_flags(state.shell.get(), get_layer_surface_request, &layer_surface_interface,
                             wl_proxy_get_version(state.shell.get()), 0, nullptr,
                             state.surface.get(), output, layer_bottom, "velmo-usable-height"));
  if (!state.layer)
    return 0;
  wl_proxy* layer = state.layer.get();
  wl_proxy_add_listener(
      layer, reinterpret_cast<void (**)(void)>(const_cast<LayerSurfaceListener*>(&probe_listener)),
      &state);
  wl_proxy_marshal_flags(layer, set_size_request, nullptr, wl_proxy_get_version(layer), 0, 1u, 0u);
  wl_proxy_marshal_flags(layer, set_anchor_request, nullptr, wl_proxy_get_version(layer), 0,
                         anchor_top | anchor_bottom | anchor_right);
  wl_surface_commit(state.surface.get());
  state.waiting = true;
  roundtrip_until(state.display, std::chrono::steady_clock::now() + probe_deadline,
                  state.queue.get());
  state.waiting = false;
  wl_proxy_set_queue(layer, nullptr);
  return state.height;
}

void setup(GtkApplication* application) {
  g_signal_connect(application, "window-added", G_CALLBACK(on_window_added), nullptr);
}

}  // namespace velmo::layer_surface
