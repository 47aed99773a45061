#include "window/legible_colours.h"

#include <gtk/gtk.h>

#include "util.h"

namespace velmo::legible_colours {
namespace {

// The window paints its own dark background whatever the theme, so the text colour cannot be
// left to the theme: light themes and HighContrast draw dark text on it, and themes that dim
// an unfocused window's text (:backdrop) blur the figures into the captions. This is the
// default dark theme's own foreground, so the default look stays as it is.
constexpr char figure_colour[] = "label { color: #eeeeec; }";

// Above the theme (200) and GtkSettings (400), under the style sheet (600), whose caption grey
// wins, and under the user's ~/.config/gtk-3.0/gtk.css (800), which has the last word, as GTK
// means it to.
// See doc/ARCHITECTURE.md#legible-colours.
constexpr guint priority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1;

}  // namespace

void install() {
  // The theme's dark variant, where there is one, suits the dark background in all else.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

  add_screen_style(figure_colour, sizeof figure_colour - 1, priority);
}

}  // namespace velmo::legible_colours
