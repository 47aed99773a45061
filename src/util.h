#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "channel/main_loop_channel.h"
#include "custom_components/bar.h"
#include "custom_components/graph.h"
#include "support/fatal.h"
#include "support/gref_ptr.h"
#include "system_stats/system_stats.h"

namespace velmo {

template <typename T>
struct WidgetType;
template <>
struct WidgetType<GtkApplicationWindow> {
  static GType get() { return GTK_TYPE_APPLICATION_WINDOW; }
};
template <>
struct WidgetType<GtkDrawingArea> {
  static GType get() { return GTK_TYPE_DRAWING_AREA; }
};
template <>
struct WidgetType<GtkLabel> {
  static GType get() { return GTK_TYPE_LABEL; }
};
template <>
struct WidgetType<GtkBox> {
  static GType get() { return GTK_TYPE_BOX; }
};

// The object `id` of the built interface, with a reference of the caller's own. Ends the program
// when there is none or it is not a T: the interface is compiled in, so that is a broken build.
template <typename T>
GRefPtr<T> get_widget(const char* id, GtkBuilder* builder) {
  GObject* object = gtk_builder_get_object(builder, id);
  if (object && G_TYPE_CHECK_INSTANCE_TYPE(object, WidgetType<T>::get()))
    return GRefPtr<T>(reinterpret_cast<T*>(object));
  fatal(std::string("Couldn't get ") + id);
}

// Loads the style sheet `text` (`length` bytes) and applies it to every widget of the default
// screen at `priority`. Ends the program when GTK refuses it or there is no screen: the sheets
// are the program's own.
void add_screen_style(const char* text, gssize length, guint priority);

// Sets the label's text unless it already shows it: an unchanged text would still cost the
// label a new layout and the window a resize pass every tick.
void set_label_text(GtkLabel* label, const char* text);

// A bar built on the drawing area `id` of the interface, as the sender that feeds it.
inline MainLoopSender<double> bar_on(GtkBuilder* builder, const char* id, std::int32_t width,
                                     std::int32_t height, const char* accessible_name) {
  auto [sender, receiver] = make_main_loop_channel<double>();
  build_bar(get_widget<GtkDrawingArea>(id, builder).get(), width, height, std::move(receiver),
            accessible_name);
  return std::move(sender);
}

// A graph built on the drawing area `id` of the interface, as the sender that feeds it.
inline MainLoopSender<std::uint64_t> graph_on(GtkBuilder* builder, const char* id,
                                              std::int32_t width, std::int32_t height,
                                              std::optional<std::uint64_t> maximum,
                                              const char* accessible_name,
                                              GraphUnit unit = GraphUnit::percent) {
  auto [sender, receiver] = make_main_loop_channel<std::uint64_t>();
  build_graph(get_widget<GtkDrawingArea>(id, builder).get(), width, height, std::move(receiver),
              maximum, accessible_name, unit);
  return std::move(sender);
}

// A percentage as a graph sample: its integer part; a negative value or one that is not a
// number gives 0.
inline std::uint64_t whole_percent(double percent) {
  if (!(percent > 0.0))
    return 0;
  if (percent >= 18446744073709551615.0)
    return UINT64_MAX;
  return static_cast<std::uint64_t>(percent);
}

// The /proc/stat readings of the panels built from one interface, kept with its builder, the
// one thing their setups have in common: the process and CPU panels, refreshed in the same tick,
// read the file once between them. Panels below another root get readings of their own.
system_stats::ProcStatShare proc_stat_share(GtkBuilder* builder, const char* root);

// The process listing started before GTK, handed on with the application and then the builder
// to the process panel; it stays its starter's and must outlive the builder's setups.
void hand_process_listing(GObject* holder, system_stats::ProcessListing* listing);
system_stats::ProcessListing* process_listing(GObject* holder);

// A byte count in decimal units with one decimal: "1.5 KB", "999.0 B", "2.5 GB". The one
// formatter of byte counts; a tick writes the same text into a LabelText with
// append_pretty_bytes (support/label_text.h), which allocates nothing.
std::string pretty_bytes(std::uint64_t bytes);

}  // namespace velmo
