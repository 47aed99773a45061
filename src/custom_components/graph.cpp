#include "custom_components/graph.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "custom_components/component.h"
#include "support/fatal.h"

namespace velmo {
namespace {

std::int32_t history_length(std::int32_t width) {
  return std::clamp<std::int32_t>(width, 1, static_cast<std::int32_t>(HISTORY_LEN));
}

void record(GraphHistory& history, std::uint64_t sample) {
  history.samples[history.index] = sample;
  std::uint64_t maximum = history.maximum
                              ? *history.maximum
                              : *std::max_element(history.samples.begin(), history.samples.end());
  history.frames.send(GraphFrame{history.index, maximum, history.samples});
  history.index =
      history.index >= static_cast<std::size_t>(history.width - 1) ? 0 : history.index + 1;
}

void append_in_unit(LabelText& text, std::uint64_t value, GraphUnit unit) {
  if (unit == GraphUnit::bytes)
    text.append_bytes(value);
  else
    text.append_unsigned(value).append("%");
}

void describe_graph(const GraphFrame& frame, GraphUnit unit, LabelText& text) {
  append_in_unit(text, frame.samples[frame.index], unit);
  text.append(" of ");
  append_in_unit(text, frame.maximum, unit);
}

}  // namespace

void paint_graph(cairo_t* cr, double width, double height, const GraphFrame& frame,
                 std::int32_t history_width) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2.0);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_stroke(cr);

  std::size_t ring = static_cast<std::size_t>(history_length(history_width));
  auto maximum = static_cast<double>(frame.maximum);
  double x0 = width - 1.0;
  std::size_t k = std::min(frame.index, ring - 1);
  std::size_t lines = ring > 2 ? ring - 2 : 1;
  for (std::size_t j = 0; j < lines; ++j) {
    double x = x0 - static_cast<double>(j);
    cairo_move_to(cr, x, height);
    double y = static_cast<double>(frame.samples[k]) / maximum;
    if (std::isnan(y))
      y = 0;
    cairo_line_to(cr, x, height - y * height);
    k = k == 0 ? ring - 1 : k - 1;
  }
  cairo_stroke(cr);
  if (cairo_status_t status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS)
    fatal(std::string("Failed to paint graph: ") + cairo_status_to_string(status));
}

void build_graph(GtkDrawingArea* area, std::int32_t width, std::int32_t height,
                 MainLoopReceiver<std::uint64_t> receiver, std::optional<std::uint64_t> maximum,
                 const char* accessible_name, GraphUnit unit) {
  if (accessible_name)
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(area)), accessible_name);
  auto [frames, frame_receiver] = make_main_loop_channel<GraphFrame>(0);
  std::int32_t history_width = history_length(width);
  if (maximum == 0u)
    maximum.reset();

  GMainContext* context = g_main_context_get_thread_default();
  if (!context)
    context = g_main_context_default();
  std::move(receiver).attach(
      context, [history = GraphHistory{{}, 0, maximum, std::move(frames), history_width}](
                   std::uint64_t sample) mutable { record(history, sample); });

  build_component(
      area, width, height, std::move(frame_receiver),
      [history_width](cairo_t* cr, double w, double h, const GraphFrame& frame) {
        paint_graph(cr, w, h, frame, history_width);
      },
      [unit](const GraphFrame& frame, LabelText& text) { describe_graph(frame, unit, text); });
}

}  // namespace velmo
