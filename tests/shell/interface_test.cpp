/*
 * Pins down the interface description and style sheet that the program carries, without showing a
 * window. The tests build the interface afresh, then count its widgets, read the window's
 * properties or look widgets up by identifier through get_widget(). A failed lookup ends the
 * process, so those cases run as death tests. GTK must be initialised before any of them runs.
 * Tests that finish with the window destroy it themselves, since releasing the builder is not
 * enough.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/gref_ptr.h"
#include "util.h"
#include "window/ui_resources.h"

namespace velmo {
namespace {

// Adds `widget` and its descendants to `classes`, depth first, keyed by their exact GObject type
// name; a subclass is counted under its own name, not its parent's.
void count_tree(GtkWidget* widget, std::map<std::string, int>& classes) {
  ++classes[G_OBJECT_TYPE_NAME(widget)];
  if (!GTK_IS_CONTAINER(widget))
    return;
  // The returned list belongs to the caller but the widgets in it do not, so the list alone is
  // freed.
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child; child = child->next)
    count_tree(GTK_WIDGET(child->data), classes);
  g_list_free(children);
}

// Collects the identifiers written in the interface description. The set drops nothing of note, as
// identifiers are unique within a builder.
std::set<std::string> identifiers(GtkBuilder* builder) {
  std::set<std::string> ids;
  GSList* objects = gtk_builder_get_objects(builder);
  for (GSList* object = objects; object; object = object->next) {
    const char* id = gtk_buildable_get_name(GTK_BUILDABLE(object->data));
    // Objects without an identifier get one made up by the builder.
    if (id && !g_str_has_prefix(id, "___object_"))
      ids.insert(id);
  }
  g_slist_free(objects);
  return ids;
}

TEST(Interface, HoldsTheWholeWidgetTree) {
  GRefPtr<GtkBuilder> builder = interface_builder();
  auto window = get_widget<GtkApplicationWindow>("window_main", builder.get());
  std::map<std::string, int> classes;
  count_tree(GTK_WIDGET(window.get()), classes);
  // Comparing whole maps also catches a widget type that is not listed here. The counts add up to
  // 115 widgets; the 26 drawing areas are the ones looked up by name further down.
  const std::map<std::string, int> expected = {{"GtkApplicationWindow", 1},
                                               {"GtkBox", 26},
                                               {"GtkGrid", 7},
                                               {"GtkLabel", 55},
                                               {"GtkDrawingArea", 26}};
  EXPECT_EQ(classes, expected);
  // With 65 identifiers for 115 widgets, at least 50 widgets are anonymous and cannot be reached
  // through get_widget().
  EXPECT_EQ(identifiers(builder.get()).size(), 65u);
  // GTK keeps its own reference to a toplevel window, so it would outlive the builder and this
  // handle without an explicit destroy.
  gtk_widget_destroy(GTK_WIDGET(window.get()));
}

TEST(Interface, WindowIsAnUndecoratedFixedSizeDesktopWindow) {
  GRefPtr<GtkBuilder> builder = interface_builder();
  auto window = get_widget<GtkApplicationWindow>("window_main", builder.get());
  gboolean app_paintable, resizable, focus_on_map, decorated, deletable, show_menubar, can_focus,
      visible;
  gint width, height;
  GdkWindowTypeHint hint;
  // g_object_get() writes through untyped pointers, so each variable needs the property's exact C
  // type: gboolean is an int, and a C++ bool would be overrun. The closing nullptr ends the
  // argument list.
  g_object_get(window.get(), "app-paintable", &app_paintable, "resizable", &resizable,
               "focus-on-map", &focus_on_map, "decorated", &decorated, "deletable", &deletable,
               "show-menubar", &show_menubar, "can-focus", &can_focus, "visible", &visible,
               "default-width", &width, "default-height", &height, "type-hint", &hint, nullptr);
  EXPECT_TRUE(app_paintable);
  EXPECT_FALSE(resizable);
  EXPECT_FALSE(focus_on_map);
  EXPECT_FALSE(decorated);
  EXPECT_FALSE(deletable);
  EXPECT_FALSE(show_menubar);
  EXPECT_FALSE(can_focus);
  // Building the interface does not show the window; that is a separate step for its user.
  EXPECT_FALSE(visible);
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 1030);
  EXPECT_EQ(hint, GDK_WINDOW_TYPE_HINT_DESKTOP);
  gtk_widget_destroy(GTK_WIDGET(window.get()));
}

TEST(Interface, LooksUpEveryIdentifierThePanelsUseWithItsType) {
  const std::vector<std::string> labels = {"label_kernel_version",
                                           "label_uptime",
                                           "label_temperature",
                                           "process_percent1",
                                           "process_percent2",
                                           "process_percent3",
                                           "pid1",
                                           "pid2",
                                           "pid3",
                                           "process_name1",
                                           "process_name2",
                                           "process_name3",
                                           "label_cpu_percent",
                                           "label_memory_used",
                                           "label_memory_total",
                                           "label_memory_free",
                                           "label_memory_percent",
                                           "label_ethernet_up_speed",
                                           "label_ethernet_down_speed",
                                           "label_wifi_up_speed",
                                           "label_wifi_down_speed",
                                           "label_disk_root",
                                           "label_disk_root_percent",
                                           "label_disk_data",
                                           "label_disk_data_percent"};
  std::vector<std::string> areas = {"drawing_area_cpu_percent_bar",
                                    "cpu_graph",
                                    "memory_usage_bar",
                                    "memory_graph",
                                    "ethernet_upload_graph",
                                    "ethernet_download_graph",
                                    "wifi_upload_graph",
                                    "wifi_download_graph",
                                    "disk_root_bar",
                                    "disk_data_bar"};
  // Eight cores with a bar and a graph each add 16 areas to the 10 above, which makes 26.
  for (int i = 0; i < 8; ++i) {
    areas.push_back("cpu" + std::to_string(i) + "_bar");
    areas.push_back("cpu" + std::to_string(i) + "_graph");
  }
  // Guards the two lists themselves: 25 labels and 26 areas. Dropping an entry by accident would
  // otherwise just check less.
  ASSERT_EQ(labels.size() + areas.size(), 51u);  // and window_main makes 52

  GRefPtr<GtkBuilder> builder = interface_builder();
  // A failed lookup ends the whole test program with a message naming the identifier, instead of
  // failing this one expectation.
  for (const std::string& id : labels)
    EXPECT_TRUE(get_widget<GtkLabel>(id.c_str(), builder.get()));
  for (const std::string& id : areas)
    EXPECT_TRUE(get_widget<GtkDrawingArea>(id.c_str(), builder.get()));
  // The sixth core cell carries a misleading identifier; its areas are those of core 5.
  auto cell = get_widget<GtkBox>("cpu4_percent_graph", builder.get());
  GList* children = gtk_container_get_children(GTK_CONTAINER(cell.get()));
  // Has to be an ASSERT: the lines below dereference the first and second list entries, which a
  // shorter list would not have.
  ASSERT_EQ(g_list_length(children), 3u);
  // The visible captions count from 1 while the identifiers count from 0, so caption 6 belongs
  // with cpu5_bar.
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(children->data)), "6");
  EXPECT_STREQ(gtk_buildable_get_name(GTK_BUILDABLE(children->next->data)), "cpu5_bar");
  g_list_free(children);
  gtk_widget_destroy(
      GTK_WIDGET(get_widget<GtkApplicationWindow>("window_main", builder.get()).get()));
}

TEST(Interface, SameIdentifierTwiceGivesTheSameObjectWithOwnReferences) {
  GRefPtr<GtkBuilder> builder = interface_builder();
  auto first = get_widget<GtkLabel>("label_uptime", builder.get());
  auto second = get_widget<GtkLabel>("label_uptime", builder.get());
  EXPECT_EQ(first.get(), second.get());
  // The two handles and the builder hold one reference each, which makes three. The parent
  // container may add its own, so this is a lower bound.
  EXPECT_GE(G_OBJECT(first.get())->ref_count, 3u);
  gtk_widget_destroy(
      GTK_WIDGET(get_widget<GtkApplicationWindow>("window_main", builder.get()).get()));
}

TEST(StyleSheet, Is182BytesAndLoads) {
  GRefPtr<GBytes> css = style_sheet();
  gsize length = 0;
  const auto* text = static_cast<const gchar*>(g_bytes_get_data(css.get(), &length));
  // The size is pinned, so any edit of the style sheet has to change this number too. The length
  // is also passed to the loader, which then needs no terminating zero.
  EXPECT_EQ(length, 182u);
  GRefPtr<GtkCssProvider> provider = adopt_gref(gtk_css_provider_new());
  GError* error = nullptr;
  EXPECT_TRUE(
      gtk_css_provider_load_from_data(provider.get(), text, static_cast<gssize>(length), &error));
  EXPECT_EQ(error, nullptr);
  if (error)
    g_error_free(error);
}

TEST(GetWidgetDeathTest, MissingOrWrongTypeEndsTheProgram) {
  GRefPtr<GtkBuilder> builder = interface_builder();
  // The statement runs in a child process, so the builder here survives for the second check. The
  // pattern is matched against the child's error output, and the caret allows nothing to be
  // printed before the message.
  EXPECT_DEATH(get_widget<GtkLabel>("label_nowhere", builder.get()),
               "^Couldn't get label_nowhere\n");
  // A widget of another type is reported in the same words as a missing one.
  EXPECT_DEATH(get_widget<GtkDrawingArea>("box_cpu", builder.get()), "^Couldn't get box_cpu\n");
}

}  // namespace
}  // namespace velmo
