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

// The theme's dark variant, where there is one, suits the dark background in all else.
constexpr char dark_variant[] = "gtk-application-prefer-dark-theme";

}  // namespace

void prefer_dark_variant() {
  // GTK loads the theme once, as it creates its settings from the properties' defaults and the
  // settings files. Chosen after that, the variant made it parse the whole theme again, a sixth
  // of velmo's start-up.
  GRefPtr<GObjectClass> settings_class =
      adopt_gref(static_cast<GObjectClass*>(g_type_class_ref(GTK_TYPE_SETTINGS)));
  if (GParamSpec* pspec = g_object_class_find_property(settings_class.get(), dark_variant);
      pspec && G_IS_PARAM_SPEC_BOOLEAN(pspec))
    G_PARAM_SPEC_BOOLEAN(pspec)->default_value = TRUE;
}

void install() {
  // A settings file may still ask for the light variant; set only when needed, as each change
  // loads the theme again.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean dark = FALSE;
    g_object_get(settings, dark_variant, &dark, nullptr);
    if (!dark)
      g_object_set(settings, dark_variant, TRUE, nullptr);
  }

  add_screen_style(figure_colour, sizeof figure_colour - 1, priority);
}

}  // namespace velmo::legible_colours
