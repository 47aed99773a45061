#include "window/desktop_window.h"

#include <gdk/gdkx.h>

#include <algorithm>

#include "support/gref_ptr.h"
#include "support/gunique_ptr.h"
#include "support/owned_data.h"
#include "window/desktop_stacking.h"
#include "window/screen_fit.h"

namespace velmo::desktop_window {
namespace {

// Window managers that place windows themselves may move the window again after each of its
// moves; past this many corrections in a row it stays where the window manager wants it.
// See doc/ARCHITECTURE.md#placement.
constexpr int max_corrections = 3;

struct Placement {
  int corrections_left = max_corrections;
  // The window's last configured geometry, in root coordinates; width -1 before the first.
  GdkRectangle last = {0, 0, -1, -1};
  // Window manager's reports of a spot the window is not at, in a row (see lost_its_frame).
  int misreported = 0;
  // Whether the window was made again with the screen's own visual.
  bool remade = false;
};

// GDK offers WM_TAKE_FOCUS on every window it creates, and window managers answer it with
// the focus even when the input hint is off. Nothing here is typed into, so it goes.
// See doc/ARCHITECTURE.md#no-take-focus.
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

bool on_x11(GtkWindow* window) {
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
}

// Where a window of this width goes in its monitor's work area, below the margin it was fitted
// with.
GdkPoint spot(GtkWindow* window, gint width) {
  GdkRectangle area = screen_fit::work_area(window);
  return {area.x + area.width - width - right_margin,
          area.y + screen_fit::current_top_margin(window)};
}

Placement* placement_of(GtkWindow* window) {
  return static_cast<Placement*>(g_object_get_data(G_OBJECT(window), "velmo-placement"));
}

// Unmapped, the window's width is the one GTK is about to ask for; mapped, its own.
GdkPoint spot_of(GtkWindow* window) {
  gint width = 0;
  gtk_window_get_size(window, &width, nullptr);
  return spot(window, width);
}

// Before the map the spot goes with the map request; the monitors may have changed since.
void place_on_realize(GtkWindow* window, gpointer) {
  if (on_x11(window))
    place(window);
}

gboolean place_on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* window = GTK_WINDOW(widget);
  if (!on_x11(window))
    return FALSE;
  auto* placement = static_cast<Placement*>(data);
  placement->corrections_left = max_corrections;
  GdkPoint to = spot_of(window);
  if (placement->last.width < 0 || placement->last.x != to.x || placement->last.y != to.y)
    place(window);
  return FALSE;
}

// fluxbox 1.3 gives a depth-32 window a frame of its parent's visual once the screen has
// changed, which the X server refuses: the window stays a child of the root, the window manager
// reports it where it placed the missing frame, and moves it to its place in that frame, the
// root's corner. A window of the screen's own visual gets its frame and its spot (opaque, as
// without a compositor). Told by a window manager's report (a synthetic configure event) of a
// spot the window is not at; once may be a report overtaken by the next move.
bool misreported(GtkWindow* window, const GdkEventConfigure* event) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (gtk_widget_get_visual(widget) == gdk_screen_get_system_visual(gtk_widget_get_screen(widget)))
    return false;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  gint x = 0;
  gint y = 0;
  gdk_window_get_origin(gdk_window, &x, &y);
  if (x == event->x && y == event->y)
    return false;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  gdk_x11_display_error_trap_push(display);
  Status status = XQueryTree(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_window), &root,
                             &parent, &children, &count);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (status && children)
    XFree(children);
  return status && parent == root;
}

gboolean remake_with_system_visual(gpointer data) {
  GRefPtr<GtkWidget> window(static_cast<GtkWidget*>(data), AdoptTag::Adopt);
  gtk_widget_hide(window.get());
  gtk_widget_unrealize(window.get());
  gtk_widget_set_visual(window.get(),
                        gdk_screen_get_system_visual(gtk_widget_get_screen(window.get())));
  gtk_widget_show(window.get());
  return G_SOURCE_REMOVE;
}

// A configure event at another spot is a window manager's own placement, or a new width.
gboolean follow_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* window = GTK_WINDOW(widget);
  auto* placement = static_cast<Placement*>(data);
  if (event->width != placement->last.width)
    placement->corrections_left = max_corrections;
  placement->last = {event->x, event->y, event->width, event->height};
  if (!gtk_widget_get_mapped(widget) || !on_x11(window))
    return FALSE;
  GdkPoint to = spot(window, event->width);
  if (event->send_event)
    placement->misreported = misreported(window, event) ? placement->misreported + 1 : 0;
  if (!placement->remade && placement->misreported == 2) {
    // Not from inside the window's own event.
    placement->remade = true;
    g_idle_add(remake_with_system_visual, GRefPtr<GtkWidget>(widget).leak());
    return FALSE;
  }
  if ((event->x != to.x || event->y != to.y) && placement->corrections_left > 0) {
    --placement->corrections_left;
    gtk_window_move(window, to.x, to.y);
  }
  return FALSE;
}

// A new resolution, or a monitor added, removed or moved, would otherwise leave the window
// off its monitor.
void place_on_monitors_changed(GtkWindow* window) {
  if (Placement* placement = placement_of(window))
    placement->corrections_left = max_corrections;
  place(window);
}

}  // namespace

void setup(GtkWindow* window) {
  gtk_window_set_accept_focus(window, FALSE);
  // A layer surface is placed, stacked and kept from the focus by the compositor; all below is
  // for X11 window managers.
  if (!on_x11(window))
    return;
  // Without focus on map GDK marks the map with a user time of 0, which GNOME's window managers
  // read as focus denied to a window that wanted it; mapped over the focused window, it is then
  // flagged as demanding attention ("is ready"). The input hint and the missing WM_TAKE_FOCUS
  // keep the focus away already.
  // See doc/ARCHITECTURE.md#user-time.
  gtk_window_set_focus_on_map(window, TRUE);
  // The spot is the window's own, not its frame's: window managers that draw a border round
  // an undecorated window (awesome) keep the window where it asked to be.
  gtk_window_set_gravity(window, GDK_GRAVITY_STATIC);
  // The _NET_WM_STATE hints conky sets: window managers that do little with the desktop
  // type still keep the window on every workspace, underneath, and out of task lists.
  gtk_window_stick(window);
  gtk_window_set_keep_below(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  g_signal_connect_after(window, "realize", G_CALLBACK(drop_take_focus), nullptr);
  desktop_stacking::setup(window);

  Placement* placement = make_owned_data<Placement>().data;
  g_object_set_data_full(G_OBJECT(window), "velmo-placement", placement,
                         OwnedData<Placement>::destroy);
  // After GTK's own realize, before the window's size and spot go to the X server.
  g_signal_connect_after(window, "realize", G_CALLBACK(place_on_realize), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(place_on_map), placement);
  g_signal_connect(window, "configure-event", G_CALLBACK(follow_configure), placement);
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  for (const char* signal : {"size-changed", "monitors-changed"})
    g_signal_connect_object(screen, signal, G_CALLBACK(place_on_monitors_changed), window,
                            G_CONNECT_SWAPPED);
}

void place(GtkWindow* window) {
  if (!on_x11(window))
    return;
  GdkPoint to = spot_of(window);
  gtk_window_move(window, to.x, to.y);
}

}  // namespace velmo::desktop_window
