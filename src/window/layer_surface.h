#pragma once

#include <gtk/gtk.h>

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

}  // namespace velmo::layer_surface
