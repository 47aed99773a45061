#include "window/desktop_stacking.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <memory>

#include "support/owned_data.h"

namespace velmo::desktop_stacking {
namespace {

// A window manager that puts the desktop's window back over ours at each request would
// otherwise trade places with us for ever.
constexpr int max_requests = 3;

struct XFreeDeleter {
  void operator()(unsigned char* data) const { XFree(data); }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

struct Watch {
  GdkDisplay* display = nullptr;
  GdkWindow* root = nullptr;
  Window self = None;
  Atom client_list_stacking = None;
  Atom window_type = None;
  Atom type_desktop = None;
  Atom restack_window = None;
  int requests_left = max_requests;
};

Display* xdisplay(const Watch& watch) {
  return GDK_DISPLAY_XDISPLAY(watch.display);
}

// The whole of a 32-bit property: longs, as Xlib hands them out whatever the format.
XData get_longs(const Watch& watch, Window window, Atom property, Atom type, unsigned long* count) {
  Atom actual_type = None;
  int format = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  *count = 0;
  // The window may be gone already; its error must not end the program.
  gdk_x11_display_error_trap_push(watch.display);
  int status = XGetWindowProperty(xdisplay(watch), window, property, 0, 4096, False, type,
                                  &actual_type, &format, count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(watch.display);
  XData owner(status == Success ? data : nullptr);
  if (status != Success || actual_type != type || format != 32) {
    *count = 0;
    return nullptr;
  }
  return owner;
}

bool is_desktop(const Watch& watch, Window window) {
  unsigned long count = 0;
  XData data = get_longs(watch, window, watch.window_type, XA_ATOM, &count);
  const auto* types = reinterpret_cast<const unsigned long*>(data.get());
  for (unsigned long i = 0; i < count; ++i)
    if (types[i] == watch.type_desktop)
      return true;
  return false;
}

// EWMH's _NET_RESTACK_WINDOW, as a pager sends it: window managers take it from pagers
// without the focus-stealing checks they apply to applications.
void restack_above(const Watch& watch, Window sibling) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = watch.self;
  event.xclient.message_type = watch.restack_window;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source indication: a pager
  event.xclient.data.l[1] = static_cast<long>(sibling);
  event.xclient.data.l[2] = Above;
  Window root = GDK_WINDOW_XID(watch.root);
  XSendEvent(xdisplay(watch), root, False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
}

// Called when the stacking order changed: the desktop-type windows right above ours, if any,
// go below it.
void check(Watch& watch) {
  unsigned long count = 0;
  XData data =
      get_longs(watch, GDK_WINDOW_XID(watch.root), watch.client_list_stacking, XA_WINDOW, &count);
  const auto* stacking = reinterpret_cast<const unsigned long*>(data.get());  // bottom to top
  unsigned long self = 0;
  while (self < count && stacking[self] != watch.self)
    ++self;
  Window highest_desktop = None;
  for (unsigned long i = self + 1; i < count && is_desktop(watch, stacking[i]); ++i)
    highest_desktop = stacking[i];
  if (self == count || highest_desktop == None) {
    watch.requests_left = max_requests;
    return;
  }
  if (watch.requests_left == 0)
    return;
  --watch.requests_left;
  restack_above(watch, highest_desktop);
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(xevent);
  auto* watch = static_cast<Watch*>(data);
  if (event->type == PropertyNotify && event->xproperty.atom == watch->client_list_stacking)
    check(*watch);
  return GDK_FILTER_CONTINUE;
}

void stop_watching(GtkWidget*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  if (watch->root)
    gdk_window_remove_filter(watch->root, on_root_event, watch);
  watch->root = nullptr;
}

void start_watching(GtkWidget* widget, gpointer data) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!GDK_IS_X11_WINDOW(window))
    return;
  auto* watch = static_cast<Watch*>(data);
  watch->display = gdk_window_get_display(window);
  watch->root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
  watch->self = GDK_WINDOW_XID(window);
  watch->client_list_stacking =
      gdk_x11_get_xatom_by_name_for_display(watch->display, "_NET_CLIENT_LIST_STACKING");
  watch->window_type = gdk_x11_get_xatom_by_name_for_display(watch->display, "_NET_WM_WINDOW_TYPE");
  watch->type_desktop =
      gdk_x11_get_xatom_by_name_for_display(watch->display, "_NET_WM_WINDOW_TYPE_DESKTOP");
  watch->restack_window =
      gdk_x11_get_xatom_by_name_for_display(watch->display, "_NET_RESTACK_WINDOW");
  // The stacking list changes only when windows come, go or change places: a user's doing.
  gdk_window_set_events(
      watch->root, GdkEventMask(gdk_window_get_events(watch->root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(watch->root, on_root_event, watch);
}

}  // namespace

void setup(GtkWindow* window) {
  Watch* watch = make_owned_data<Watch>().data;
  g_object_set_data_full(G_OBJECT(window), "velmo-desktop-stacking", watch,
                         OwnedData<Watch>::destroy);
  g_signal_connect_after(window, "realize", G_CALLBACK(start_watching), watch);
  g_signal_connect(window, "unrealize", G_CALLBACK(stop_watching), watch);
}

}  // namespace velmo::desktop_stacking
