#include "util.h"

#include <cstring>
#include <utility>

#include "custom_components/bar.h"
#include "support/label_text.h"

namespace velmo {

void set_label_text(GtkLabel* label, const char* text) {
  if (std::strcmp(gtk_label_get_text(label), text) != 0)
    gtk_label_set_text(label, text);
}

MainLoopSender<double> bar_on(GtkBuilder* builder, const char* id, std::int32_t width,
                              std::int32_t height, const char* accessible_name) {
  auto [sender, receiver] = make_main_loop_channel<double>();
  build_bar(get_widget<GtkDrawingArea>(id, builder).get(), width, height, std::move(receiver),
            accessible_name);
  return std::move(sender);
}

MainLoopSender<std::uint64_t> graph_on(GtkBuilder* builder, const char* id, std::int32_t width,
                                       std::int32_t height, std::optional<std::uint64_t> maximum,
                                       const char* accessible_name, GraphUnit unit) {
  auto [sender, receiver] = make_main_loop_channel<std::uint64_t>();
  build_graph(get_widget<GtkDrawingArea>(id, builder).get(), width, height, std::move(receiver),
              maximum, accessible_name, unit);
  return std::move(sender);
}

std::string pretty_bytes(std::uint64_t bytes) {
  LabelText text;
  text.append_pretty_bytes(bytes);
  return std::string(text.view());
}

}  // namespace velmo
