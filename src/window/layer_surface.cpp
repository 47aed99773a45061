#include "window/layer_surface.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <wayland-client.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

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
// takes requests and never answers.
bool roundtrip_until(wl_display* display, std::chrono::steady_clock::time_point deadline) {
  std::unique_ptr<wl_callback, CallbackDestroy> sync(wl_display_sync(display));
  bool done = false;
  if (!sync || wl_callback_add_listener(sync.get(), &sync_listener, &done) != 0)
    return false;
  const int fd = wl_display_get_fd(display);
  while (!done) {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0)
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
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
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
                          G_CALLBACK(on_monitor_added), window, G_CONNECT_DEFAULT);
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

void setup(GtkApplication* application) {
  g_signal_connect(application, "window-added", G_CALLBACK(on_window_added), nullptr);
}

}  // namespace velmo::layer_surface
