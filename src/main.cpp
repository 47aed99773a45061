#include "main.h"

#include <glib-unix.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "cpu.h"
#include "disk.h"
#include "general.h"
#include "memory.h"
#include "network.h"
#include "processes.h"
#include "support/display_text.h"
#include "support/fatal.h"
#include "support/gref_ptr.h"
#include "support/gunique_ptr.h"
#include "system_stats/system_stats.h"
#include "util.h"
#include "window/accessible_layout.h"
#include "window/desktop_window.h"
#include "window/frame_memory.h"
#include "window/layer_surface.h"
#include "window/legible_colours.h"
#include "window/screen_fit.h"
#include "window/ui_resources.h"
#include "window/window_settle.h"

namespace velmo {
namespace {

gboolean draw_background(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0.15, 0.15, 0.15, 0.5);
  cairo_paint(cr);
  fatal_on_cairo_error(cr, "Failed to paint background");
  return FALSE;
}

void on_screen_changed(GtkWidget* window, GdkScreen*, gpointer) {
  set_visual(window);
}

// A session ends its programs with SIGTERM at logout: a request to quit, answered as a close
// request is, by destroying the window.
gboolean on_terminate(gpointer data) {
  auto* application = static_cast<GtkApplication*>(data);
  if (GtkWindow* window = gtk_application_get_active_window(application))
    gtk_widget_destroy(GTK_WIDGET(window));
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_CONTINUE;
}

// A worker thread stuck on a hung mount keeps the process, and with it the X connection, alive
// after the run, so the window's destruction must reach the X server before the run returns.
void flush_display(GApplication*, gpointer) {
  if (GdkDisplay* display = gdk_display_get_default())
    gdk_display_flush(display);
}

void quit_on_terminate(GtkApplication* application) {
  g_unix_signal_add(SIGTERM, on_terminate, application);
  g_signal_connect(application, "shutdown", G_CALLBACK(flush_display), nullptr);
}

// Pango reads the font configuration on a thread of its own from the moment the first font map
// is made. Made here, before the window is built, that reading runs beside the building rather
// than holding up the first layout; GTK takes this same map, the thread's default.
void start_reading_fonts() {
  pango_cairo_font_map_get_default();
}

void on_startup(GtkApplication* application, gpointer) {
  start_reading_fonts();
  // GTK has just taken the direction from its own translations, but velmo's texts and layout
  // are English: mirrored under a right-to-left locale, each value lands left of its caption.
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
  setup_css();
  legible_colours::install();
  layer_surface::setup(application);
  build_ui(application);
  quit_on_terminate(application);
}

void on_activate(GtkApplication*, gpointer) {}

// velmo never draws with OpenGL, but GDK's first client on a display loads the whole GL stack
// (tens of megabytes) to rank the visuals; without it GDK takes the X server's first depth-32
// visual, of the same pixel format as the one the ranking picks. Must run before GTK starts.
// See doc/ARCHITECTURE.md#no-gl-probe.
void skip_gl_visual_probe() {
  g_setenv("GDK_GL", "disable", FALSE);
}

// Each frame is drawn in the program's memory and sent to the X server once. Drawn on a server
// pixmap, every image of the frame went up on its own, and each upload's completion event woke
// the program again: about five wake-ups a second. Must run before GTK starts.
// See doc/ARCHITECTURE.md#frames-in-memory.
void draw_frames_in_memory() {
  g_setenv("GDK_RENDERING", "image", FALSE);
}

// velmo opens local files alone (the theme, the user's style sheet). Where gvfs is installed it is
// GIO's default file system, which on the first file GTK opens connects to the session bus and
// has the bus start the gvfs daemon, all before the window is built. Must run before GTK starts.
// See doc/ARCHITECTURE.md#local-files.
void open_files_locally() {
  g_setenv("GIO_USE_VFS", "local", FALSE);
}

// Words on the command line that are no option. velmo opens no files, and GApplication would only
// warn that it can't and run on.
constexpr GOptionEntry no_arguments[] = {{G_OPTION_REMAINING, 0, G_OPTION_FLAG_NONE,
                                          G_OPTION_ARG_FILENAME_ARRAY, nullptr, nullptr, nullptr},
                                         {}};

// In the launching process, before it registers or shows anything: a stray word ends it.
gint refuse_arguments(GApplication*, GVariantDict* options, gpointer) {
  GUniquePtr<GVariant> words(
      g_variant_dict_lookup_value(options, G_OPTION_REMAINING, G_VARIANT_TYPE_BYTESTRING_ARRAY));
  if (!words || g_variant_n_children(words.get()) == 0)
    return -1;
  GUniquePtr<GVariant> first(g_variant_get_child_value(words.get(), 0));
  std::string word = one_line_text(g_variant_get_bytestring(first.get()));
  g_printerr("velmo: unexpected argument \"%s\": velmo takes no arguments (see velmo --help)\n",
             word.c_str());
  return 1;
}

// Open files velmo needs at the most, the standard three included: 17 held all the time (X,
// the session and accessibility buses, GLib's wake-ups, a root directory per collector handle)
// and two while the process list is read. Measured on X11 with both buses; with one fewer the
// process rows stay empty, and further down fonts, CPU figures and accessibility go.
constexpr std::uint64_t least_descriptors = 19;

// After the soft limit is raised, as far as the hard one lets it: under it, a half-working
// window would show false figures, so nothing is shown at all.
bool enough_descriptors() {
  std::optional<std::uint64_t> limit = system_stats::descriptor_limit();
  if (!limit || *limit >= least_descriptors)
    return true;
  g_printerr("velmo: the limit of open files (ulimit -n) is %" G_GUINT64_FORMAT
             ", and velmo needs at least %" G_GUINT64_FORMAT "\n",
             static_cast<guint64>(*limit), static_cast<guint64>(least_descriptors));
  return false;
}

}  // namespace

void setup_css() {
  GRefPtr<GBytes> css = style_sheet();
  gsize length = 0;
  const auto* text = static_cast<const gchar*>(g_bytes_get_data(css.get(), &length));
  add_screen_style(text, static_cast<gssize>(length), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_visual(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (!screen)
    return;
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
    gtk_widget_set_visual(window, visual);
}

void build_ui(GtkApplication* application) {
  GRefPtr<GtkBuilder> builder = interface_builder();
  GRefPtr<GtkApplicationWindow> window =
      get_widget<GtkApplicationWindow>("window_main", builder.get());
  GtkWidget* widget = GTK_WIDGET(window.get());
  gtk_window_set_application(GTK_WINDOW(widget), application);
  g_signal_connect(widget, "screen-changed", G_CALLBACK(on_screen_changed), nullptr);
  g_signal_connect(widget, "draw", G_CALLBACK(draw_background), nullptr);
  set_visual(widget);
  settle_window(GTK_WINDOW(widget));

  desktop_window::setup(GTK_WINDOW(widget));

  accessible_layout::setup(builder.get());
  hand_process_listing(G_OBJECT(builder.get()), process_listing(G_OBJECT(application)));
  general::setup(builder.get());
  processes::setup(builder.get());
  cpu::setup(builder.get());
  memory::setup(builder.get());
  network::setup(builder.get());
  disk::setup(builder.get());
  screen_fit::setup(GTK_WINDOW(widget), builder.get());
  frame_memory::give_back_periodically(GTK_WINDOW(widget));

  gtk_widget_show_all(widget);
}

int run(int argc, char** argv) {
  system_stats::raise_descriptor_limit();
  if (!enough_descriptors())
    return EXIT_FAILURE;
  // Chosen before GTK opens its display (the startup handler would be too late), and only once:
  // GDK keeps the list it is given and drops the one before without freeing it. GDK_BACKEND would
  // narrow the list further, to nothing when it names none of it (a Wayland session's "wayland"
  // against "x11"), so it is not heeded. X11 stays the fallback should the compositor be gone by
  // the time GDK connects.
  // See doc/ARCHITECTURE.md#backend-choice.
  g_unsetenv("GDK_BACKEND");
  gdk_set_allowed_backends(layer_surface::session_offers_layer_shell() ? "wayland,x11" : "x11");
  skip_gl_visual_probe();
  draw_frames_in_memory();
  open_files_locally();
  legible_colours::prefer_dark_variant();
  // Read while GApplication and GTK mostly wait on the buses and the X server; after every
  // change of the environment above, which another thread must not see half made.
  system_stats::ProcessListing processes;
  GRefPtr<GtkApplication> application =
      adopt_gref(gtk_application_new(application_id, G_APPLICATION_DEFAULT_FLAGS));
  hand_process_listing(G_OBJECT(application.get()), &processes);
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(application.get(), "startup", G_CALLBACK(on_startup), nullptr);
  g_application_add_main_option_entries(G_APPLICATION(application.get()), no_arguments);
  g_signal_connect(application.get(), "handle-local-options", G_CALLBACK(refuse_arguments),
                   nullptr);
  return g_application_run(G_APPLICATION(application.get()), argc, argv);
}

}  // namespace velmo
