#include "main.h"

#include <string>

#include "cpu.h"
#include "disk.h"
#include "general.h"
#include "memory.h"
#include "network.h"
#include "processes.h"
#include "support/fatal.h"
#include "support/gref_ptr.h"
#include "support/gunique_ptr.h"
#include "ui_resources.h"
#include "util.h"
#include "window_settle.h"

namespace velmo {
namespace {

gboolean draw_background(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0.15, 0.15, 0.15, 0.5);
  cairo_paint(cr);
  if (cairo_status_t status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS)
    fatal(std::string("Failed to paint background: ") + cairo_status_to_string(status));
  return FALSE;
}

void on_screen_changed(GtkWidget* window, GdkScreen*, gpointer) {
  set_visual(window);
}

// The style sheet sets no text colour, so a light theme would draw dark figures on the dark
// background; the theme's dark variant keeps them light whatever the user's theme.
void prefer_dark_theme() {
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

void on_startup(GtkApplication* application, gpointer) {
  gdk_set_allowed_backends("x11");
  prefer_dark_theme();
  setup_css();
  build_ui(application);
}

void on_activate(GtkApplication*, gpointer) {}

// velmo never draws with OpenGL, but GDK's first client on a display loads the whole GL stack
// (tens of megabytes) to rank the visuals; without it GDK takes the X server's first depth-32
// visual, of the same pixel format as the one the ranking picks. Must run before GTK starts.
void skip_gl_visual_probe() {
  g_setenv("GDK_GL", "disable", FALSE);
}

// Each frame is drawn in the program's memory and sent to the X server once. Drawn on a server
// pixmap, every image of the frame went up on its own, and each upload's completion event woke
// the program again: about five wake-ups a second. Must run before GTK starts.
void draw_frames_in_memory() {
  g_setenv("GDK_RENDERING", "image", FALSE);
}

}  // namespace

void setup_css() {
  GRefPtr<GtkCssProvider> provider = adopt_gref(gtk_css_provider_new());
  GRefPtr<GBytes> css = style_sheet();
  gsize length = 0;
  const auto* text = static_cast<const gchar*>(g_bytes_get_data(css.get(), &length));
  GErrorSlot error;
  if (!gtk_css_provider_load_from_data(provider.get(), text, static_cast<gssize>(length),
                                       error.out()))
    fatal(std::string("Failed to load CSS: ") + (error ? error.get()->message : ""));
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen)
    fatal("Error initializing gtk css provider.");
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_visual(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (!screen)
    return;
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
    gtk_widget_set_visual(window, visual);
}

void build_ui(GtkApplication* application) {
  GRefPtr<GBytes> definition = interface_definition();
  gsize length = 0;
  const auto* text = static_cast<const gchar*>(g_bytes_get_data(definition.get(), &length));
  GRefPtr<GtkBuilder> builder =
      adopt_gref(gtk_builder_new_from_string(text, static_cast<gssize>(length)));

  GRefPtr<GtkApplicationWindow> window =
      get_widget<GtkApplicationWindow>("window_main", builder.get());
  GtkWidget* widget = GTK_WIDGET(window.get());
  gtk_window_set_application(GTK_WINDOW(widget), application);
  g_signal_connect(widget, "screen-changed", G_CALLBACK(on_screen_changed), nullptr);
  g_signal_connect(widget, "draw", G_CALLBACK(draw_background), nullptr);
  set_visual(widget);
  settle_window(GTK_WINDOW(widget));

  gint default_width = 0;
  g_object_get(widget, "default-width", &default_width, nullptr);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gint screen_width = gdk_screen_width();
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_move(GTK_WINDOW(widget), screen_width - default_width - 10, 40);

  general::setup(builder.get());
  processes::setup(builder.get());
  cpu::setup(builder.get());
  memory::setup(builder.get());
  network::setup(builder.get());
  disk::setup(builder.get());

  gtk_widget_show_all(widget);
}

int run(int argc, char** argv) {
  // The startup handler runs after GTK has opened its display, too late for the backend choice
  // to take effect, so it is made here as well.
  gdk_set_allowed_backends("x11");
  skip_gl_visual_probe();
  draw_frames_in_memory();
  GRefPtr<GtkApplication> application =
      adopt_gref(gtk_application_new(application_id, G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(application.get(), "startup", G_CALLBACK(on_startup), nullptr);
  g_application_run(G_APPLICATION(application.get()), argc, argv);
  return 0;
}

}  // namespace velmo
