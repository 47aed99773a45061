#include "window/window_settle.h"

#include <gdk/gdkx.h>

#include "support/owned_data.h"

namespace velmo {
namespace {

// What the window's size depends on: the content's width, and its height at its own width.
struct SizeRequest {
  gint min_width = -1, natural_width = -1, min_height = -1, natural_height = -1;

  static SizeRequest of(GtkWidget* content) {
    SizeRequest size;
    gtk_widget_get_preferred_width(content, &size.min_width, &size.natural_width);
    gtk_widget_get_preferred_height_for_width(content, gtk_widget_get_allocated_width(content),
                                              &size.min_height, &size.natural_height);
    return size;
  }
  bool operator==(const SizeRequest&) const = default;
};

// Runs before the content lays itself out. A content whose request has changed is handed to
// the window, as if the content were an ordinary container.
// See doc/ARCHITECTURE.md#settled-layout.
void on_check_resize(GtkContainer* content, gpointer data) {
  auto* last = static_cast<SizeRequest*>(data);
  SizeRequest now = SizeRequest::of(GTK_WIDGET(content));
  if (now == *last)
    return;
  *last = now;
  gtk_widget_queue_resize(gtk_widget_get_toplevel(GTK_WIDGET(content)));
  g_signal_stop_emission_by_name(content, "check-resize");
}

void on_realize(GtkWidget* window, gpointer) {
  // Nothing waits for a compositor's frame timings at one frame a second.
  // See doc/ARCHITECTURE.md#frame-sync-off.
  GdkWindow* surface = gtk_widget_get_window(window);
  if (GDK_IS_X11_WINDOW(surface))
    gdk_x11_window_set_frame_sync_enabled(surface, FALSE);
}

}  // namespace

void settle_window(GtkWindow* window) {
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  if (GTK_IS_CONTAINER(content)) {
    // The resize mode is deprecated but still the only way to keep a child's resize from
    // reaching the window.
    // See doc/ARCHITECTURE.md#settled-layout.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_resize_mode(GTK_CONTAINER(content), GTK_RESIZE_QUEUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    OwnedData<SizeRequest> last = make_owned_data<SizeRequest>();
    g_signal_connect_data(content, "check-resize", G_CALLBACK(on_check_resize), last.data,
                          last.destroy_closure, GConnectFlags(0));
  }
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
}

}  // namespace velmo
