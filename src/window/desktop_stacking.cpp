#include "window/desktop_stacking.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "support/owned_data.h"

namespace velmo::desktop_stacking {
namespace {

// A window manager that puts the desktop's window back over ours at each request would
// otherwise trade places with us for ever.
constexpr int max_requests = 3;

struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

// A managed window and the root's child that holds it (its frame, or itself).
struct Placed {
  Window client = None;
  Window top = None;
};

struct Watch {
  GdkDisplay* display = nullptr;
  GdkWindow* root = nullptr;
  GdkWindow* window = nullptr;
  Window self = None;
  // The root's child that holds ours, as found at the last check.
  Window self_top = None;
  Atom client_list_stacking = None;
  Atom supported = None;
  Atom window_type = None;
  Atom type_desktop = None;
  Atom restack_window = None;
  int requests_left = max_requests;
  guint pending_check = 0;
  // Kept from check to check: the frames found last time, and the order being worked out.
  std::vector<Placed> known;
  std::vector<std::pair<size_t, Placed>> order;

  Watch() = default;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    if (pending_check)
      g_source_remove(pending_check);
  }
};

Display* xdisplay(const Watch& watch) {
  return GDK_DISPLAY_XDISPLAY(watch.display);
}

Window root_xid(const Watch& watch) {
  return GDK_WINDOW_XID(watch.root);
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

bool has_long(const Watch& watch, Window window, Atom property, Atom type, unsigned long value) {
  unsigned long count = 0;
  XData data = get_longs(watch, window, property, type, &count);
  const auto* longs = reinterpret_cast<const unsigned long*>(data.get());
  return std::find(longs, longs + count, value) != longs + count;
}

bool is_desktop(const Watch& watch, Window window) {
  return has_long(watch, window, watch.window_type, XA_ATOM, watch.type_desktop);
}

// The root's child that holds `window`: its frame, or the window itself; None once it is gone.
Window top_of(const Watch& watch, Window window) {
  Window root = root_xid(watch);
  gdk_x11_display_error_trap_push(watch.display);
  // A frame nested deeper than this is no frame.
  for (int depth = 0; depth < 16 && window != None; ++depth) {
    Window tree_root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(xdisplay(watch), window, &tree_root, &parent, &children, &count)) {
      window = None;
      break;
    }
    if (children)
      XFree(children);
    if (parent == root)
      break;
    window = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(watch.display);
  return window;
}

// EWMH's _NET_RESTACK_WINDOW, as a pager sends it: window managers take it from pagers
// without the focus-stealing checks they apply to applications.
void send_restack(const Watch& watch, Window sibling) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = watch.self;
  event.xclient.message_type = watch.restack_window;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source indication: a pager
  event.xclient.data.l[1] = static_cast<long>(sibling);
  event.xclient.data.l[2] = Above;
  XSendEvent(xdisplay(watch), root_xid(watch), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// ICCCM's stacking request of the window itself. marco has no _NET_RESTACK_WINDOW; it raises
// the window within the layer of desktop windows whatever the sibling, but only for a window
// used more recently than the focused one (else it flags it as demanding attention): the
// request answers the user's click that restacked the desktop, so it carries the time of now.
void request_restack(const Watch& watch, Window sibling) {
  gdk_x11_window_set_user_time(watch.window, gdk_x11_get_server_time(watch.window));
  XWindowChanges changes = {};
  changes.sibling = sibling;
  changes.stack_mode = Above;
  int screen = gdk_x11_screen_get_screen_number(gdk_window_get_screen(watch.window));
  gdk_x11_display_error_trap_push(watch.display);
  XReconfigureWMWindow(xdisplay(watch), watch.self, screen, CWSibling | CWStackMode, &changes);
  gdk_x11_display_error_trap_pop_ignored(watch.display);
}

void restack_above(const Watch& watch, Window sibling) {
  if (has_long(watch, root_xid(watch), watch.supported, XA_ATOM, watch.restack_window))
    send_restack(watch, sibling);
  else
    request_restack(watch, sibling);
}

// The managed windows from bottom to top as the X server stacks their frames: some window
// managers (icewm) restack frames without updating _NET_CLIENT_LIST_STACKING. Windows whose
// frames cannot be told apart keep the list's order.
void order_by_frames(Watch& watch, const unsigned long* stacking, unsigned long count) {
  watch.order.clear();
  Window tree_root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int child_count = 0;
  gdk_x11_display_error_trap_push(watch.display);
  Status status =
      XQueryTree(xdisplay(watch), root_xid(watch), &tree_root, &parent, &children, &child_count);
  gdk_x11_display_error_trap_pop_ignored(watch.display);
  std::unique_ptr<Window, XFreeDeleter> owner(status ? children : nullptr);
  if (!status)
    child_count = 0;
  const Window* begin = children;
  const Window* end = begin + child_count;
  for (unsigned long i = 0; i < count; ++i) {
    Window client = stacking[i];
    auto cached = std::find_if(watch.known.begin(), watch.known.end(),
                               [client](const Placed& p) { return p.client == client; });
    Window top = cached != watch.known.end() ? cached->top : None;
    const Window* at = top != None ? std::find(begin, end, top) : end;
    if (at == end) {
      // New, or put in another frame since.
      top = top_of(watch, client);
      at = top != None ? std::find(begin, end, top) : end;
    }
    if (at != end)
      watch.order.emplace_back(static_cast<size_t>(at - begin), Placed{client, top});
  }
  std::stable_sort(watch.order.begin(), watch.order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  watch.known.clear();
  for (const auto& [position, placed] : watch.order)
    watch.known.push_back(placed);
}

// Called when the stacking order may have changed: the desktop-type windows right above ours,
// if any, go below it.
void check(Watch& watch) {
  unsigned long count = 0;
  XData data = get_longs(watch, root_xid(watch), watch.client_list_stacking, XA_WINDOW, &count);
  order_by_frames(watch, reinterpret_cast<const unsigned long*>(data.get()), count);
  const std::vector<Placed>& order = watch.known;  // bottom to top
  auto self = std::find_if(order.begin(), order.end(),
                           [&watch](const Placed& p) { return p.client == watch.self; });
  watch.self_top = self != order.end() ? self->top : None;
  Window highest_desktop = None;
  if (self != order.end())
    for (auto above = self + 1; above != order.end() && is_desktop(watch, above->client); ++above)
      highest_desktop = above->client;
  if (highest_desktop == None) {
    watch.requests_left = max_requests;
    return;
  }
  if (watch.requests_left == 0)
    return;
  --watch.requests_left;
  restack_above(watch, highest_desktop);
}

gboolean run_check(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  watch->pending_check = 0;
  check(*watch);
  return G_SOURCE_REMOVE;
}

// A burst of events (a restack moves several frames) is checked once, after the last.
void schedule_check(Watch& watch) {
  if (!watch.pending_check)
    watch.pending_check = g_idle_add(run_check, &watch);
}

// The window an event reports on through the root's SubstructureNotifyMask, or None.
Window child_reported(const XEvent& event) {
  switch (event.type) {
    case ConfigureNotify:
      return event.xconfigure.window;
    case MapNotify:
      return event.xmap.window;
    case UnmapNotify:
      return event.xunmap.window;
    case DestroyNotify:
      return event.xdestroywindow.window;
    case CreateNotify:
      return event.xcreatewindow.window;
    case ReparentNotify:
      return event.xreparent.window;
    case GravityNotify:
      return event.xgravity.window;
    case CirculateNotify:
      return event.xcirculate.window;
    default:
      return None;
  }
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(xevent);
  auto* watch = static_cast<Watch*>(data);
  if (event->type == PropertyNotify && event->xproperty.atom == watch->client_list_stacking)
    schedule_check(*watch);
  Window child = child_reported(*event);
  if (child == None || child == event->xany.window)
    return GDK_FILTER_CONTINUE;
  // Our frame moved, or another frame went right above it.
  if (event->type == ConfigureNotify && watch->self_top != None &&
      (child == watch->self_top || event->xconfigure.above == watch->self_top))
    schedule_check(*watch);
  // Asked for here alone; GDK would take those about our own window for a second copy of its
  // own map, unmap and configure events.
  return GDK_FILTER_REMOVE;
}

void stop_watching(GtkWidget*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  if (watch->root)
    gdk_window_remove_filter(watch->root, on_root_event, watch);
  watch->root = nullptr;
  if (watch->pending_check)
    g_source_remove(watch->pending_check);
  watch->pending_check = 0;
  watch->self_top = None;
  watch->known.clear();
}

void start_watching(GtkWidget* widget, gpointer data) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!GDK_IS_X11_WINDOW(window))
    return;
  auto* watch = static_cast<Watch*>(data);
  watch->display = gdk_window_get_display(window);
  watch->root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
  watch->window = window;
  watch->self = GDK_WINDOW_XID(window);
  auto atom = [watch](const char* name) {
    return gdk_x11_get_xatom_by_name_for_display(watch->display, name);
  };
  watch->client_list_stacking = atom("_NET_CLIENT_LIST_STACKING");
  watch->supported = atom("_NET_SUPPORTED");
  watch->window_type = atom("_NET_WM_WINDOW_TYPE");
  watch->type_desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  watch->restack_window = atom("_NET_RESTACK_WINDOW");
  // The stacking list changes only when windows come, go or change places: a user's doing; so
  // do the frames the X server stacks.
  gdk_window_set_events(watch->root,
                        GdkEventMask(gdk_window_get_events(watch->root) | GDK_PROPERTY_CHANGE_MASK |
                                     GDK_SUBSTRUCTURE_MASK));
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
