#include "legible_colours.h"

#include <gtk/gtk.h>

#include <string>

#include "support/fatal.h"
#include "support/gref_ptr.h"
#include "support/gunique_ptr.h"

namespace velmo::legible_colours {
namespace {

// The window paints its own dark background whatever the theme, so the text colour cannot be
// left to the theme: light themes and HighContrast draw dark text on it, and themes that dim
// an unfocused window's text (:backdrop) blur the figures into the captions. This is the
// default dark theme's own foreground, so the default look stays as it is.
constexpr char figure_colour[] = "label { color: #eeeeec; }";

// Above the theme and the user's settings, but under the style sheet, whose caption grey wins.
constexpr guint priority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1;

}  // namespace

void install() {
  // The theme's dark variant, where there is one, suits the dark background in all else.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

  GRefPtr<GtkCssProvider> provider = adopt_gref(gtk_css_provider_new());
  GErrorSlot error;
  if (!gtk_css_provider_load_from_data(provider.get(), figure_colour, sizeof figure_colour - 1,
                                       error.out()))
    fatal(std::string("Failed to load CSS: ") + (error ? error.get()->message : ""));
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen)
    fatal("Error initializing gtk css provider.");
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()), priority);
}

}  // namespace velmo::legible_colours
