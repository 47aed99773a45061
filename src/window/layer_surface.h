#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

// Under a Wayland compositor that offers layer-shell, the window is a layer surface on GDK's
// Wayland backend: compositors place and stack X11 clients (XWayland) as they see fit, which no
// window hint can overrule. Everywhere else it stays an X11 window.
namespace velmo::layer_surface {

// Whether the session's Wayland compositor answers and advertises zwlr_layer_shell_v1. Asked
// before GDK opens its display, to choose GDK's backend.
bool session_offers_layer_shell();

// Makes every window the application gets from now on a layer surface at the window's spot, when
// GDK runs on Wayland and the compositor offers layer-shell; otherwise does nothing.
void setup(GtkApplication* application);

// The height the compositor leaves free on an output once other surfaces' exclusive zones (a
// bar, a dock) are taken out: GDK tells only the output's whole size. It is what a layer surface
// stretched from the output's top to its bottom is given; velmo keeps one such surface, never
// shown, and the compositor tells it again whenever it arranges the output anew.
class UsableHeight {
 public:
  // Null where the window is no layer surface. `changed` runs when a height, once told, changes.
  static std::unique_ptr<UsableHeight> watch(GtkWindow* window, std::function<void()> changed);
  ~UsableHeight();
  UsableHeight(const UsableHeight&) = delete;
  UsableHeight& operator=(const UsableHeight&) = delete;

  // The usable height of `monitor`'s output in logical pixels, or 0 while the compositor has not
  // told it. Asked for another output, it starts to watch that one.
  gint of(GdkMonitor* monitor);

  struct State;

 private:
  explicit UsableHeight(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmo::layer_surface
