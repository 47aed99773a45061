/* The least a GTK 3 desktop monitor can cost: a window of velmo's size, place and see-through
 * background whose only work is one label set once a second. The whole-program benchmark
 * measures velmo against it. */
#include <gtk/gtk.h>

static gboolean draw_background(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget;
  (void)data;
  cairo_set_source_rgba(cr, 0.15, 0.15, 0.15, 0.5);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

static gboolean tick(gpointer data) {
  static guint64 seconds = 0;
  char text[32];
  g_snprintf(text, sizeof text, "%" G_GUINT64_FORMAT " s", ++seconds);
  gtk_label_set_text(GTK_LABEL(data), text);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  /* As velmo does for itself: no GL stack loaded only to rank the visuals. */
  g_setenv("GDK_GL", "disable", FALSE);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "velmo-floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 1030);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DESKTOP);
  gtk_widget_set_app_paintable(window, TRUE);
  GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
  if (visual)
    gtk_widget_set_visual(window, visual);
  g_signal_connect(window, "draw", G_CALLBACK(draw_background), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_move(GTK_WINDOW(window), gdk_screen_width() - 520 - 10, 40);
  G_GNUC_END_IGNORE_DEPRECATIONS

  GtkWidget* label = gtk_label_new("0 s");
  gtk_container_add(GTK_CONTAINER(window), label);
  g_timeout_add_seconds(1, tick, label);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
