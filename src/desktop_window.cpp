#include "desktop_window.h"

#include <algorithm>

#include "support/gunique_ptr.h"

namespace velmo::desktop_window {
namespace {

// GDK offers WM_TAKE_FOCUS on every window it creates, and window managers answer it with
// the focus even when the input hint is off. Nothing here is typed into, so it goes.
void drop_take_focus(GtkWidget* widget, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkAtom protocols = gdk_atom_intern_static_string("WM_PROTOCOLS");
  GdkAtom atom_type = gdk_atom_intern_static_string("ATOM");
  GdkAtom actual_type = GDK_NONE;
  gint format = 0;
  gint length = 0;  // bytes
  guchar* data = nullptr;
  if (!gdk_property_get(window, protocols, atom_type, 0, 1024, FALSE, &actual_type, &format,
                        &length, &data))
    return;
  GUniquePtr<guchar> owner(data);
  auto* begin = reinterpret_cast<GdkAtom*>(data);
  GdkAtom* end = std::remove(begin, begin + length / static_cast<gint>(sizeof(GdkAtom)),
                             gdk_atom_intern_static_string("WM_TAKE_FOCUS"));
  gdk_property_change(window, protocols, atom_type, 32, GDK_PROP_MODE_REPLACE, data,
                      static_cast<gint>(end - begin));
}

}  // namespace

void setup(GtkWindow* window) {
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  // The _NET_WM_STATE hints conky sets: window managers that do little with the desktop
  // type still keep the window on every workspace, underneath, and out of task lists.
  gtk_window_stick(window);
  gtk_window_set_keep_below(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  g_signal_connect_after(window, "realize", G_CALLBACK(drop_take_focus), nullptr);

  place(window);
  // A new resolution or an unplugged monitor would otherwise leave the window off-screen.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  for (const char* signal : {"size-changed", "monitors-changed"})
    g_signal_connect_object(screen, signal, G_CALLBACK(place), window, G_CONNECT_SWAPPED);
}

void place(GtkWindow* window) {
  gint default_width = 0;
  g_object_get(window, "default-width", &default_width, nullptr);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gint screen_width = gdk_screen_width();
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_move(window, screen_width - default_width - right_margin, top_margin);
}

}  // namespace velmo::desktop_window
