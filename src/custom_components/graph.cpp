#include "custom_components/graph.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "custom_components/component.h"
#include "support/fatal.h"

namespace velmo {
namespace {

std::int32_t history_length(std::int32_t width) {
  return std::clamp<std::int32_t>(width, 1, static_cast<std::int32_t>(history_capacity));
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
    text.append_pretty_bytes(value);
  else
    text.append_unsigned(value).append("%");
}

void describe_graph(const GraphFrame& frame, GraphUnit unit, LabelText& text) {
  append_in_unit(text, frame.samples[frame.index], unit);
  text.append(" of ");
  append_in_unit(text, frame.maximum, unit);
}

// The newest sample and all but the two oldest of the ring are drawn.
std::size_t line_count(std::size_t ring) {
  return ring > 2 ? ring - 2 : 1;
}

std::size_t next_slot(std::size_t index, std::size_t ring) {
  return index >= ring - 1 ? 0 : index + 1;
}

// Adds the lines of the samples `first` up to `end` (not included) places before the newest:
// one 2 px wide from the bottom edge up to its share of the maximum, a pixel further left for
// each place.
void add_lines(cairo_t* cr, double width, double height, const GraphFrame& frame, std::size_t ring,
               std::size_t first, std::size_t end) {
  auto maximum = static_cast<double>(frame.maximum);
  double x0 = width - 1.0;
  std::size_t k = (std::min(frame.index, ring - 1) + ring - first % ring) % ring;
  for (std::size_t j = first; j < end; ++j) {
    double x = x0 - static_cast<double>(j);
    cairo_move_to(cr, x, height);
    double y = static_cast<double>(frame.samples[k]) / maximum;
    if (std::isnan(y))
      y = 0;
    cairo_line_to(cr, x, height - y * height);
    k = k == 0 ? ring - 1 : k - 1;
  }
}

// Moves the picture one logical pixel left: columns 2 to W − 2 onto 1 to W − 3, the outline's
// rows with them (they are the same all along) and its columns staying put.
bool shift_left(cairo_surface_t* surface, std::int32_t columns) {
  unsigned char* data = cairo_image_surface_get_data(surface);
  if (!data)
    return false;
  cairo_surface_flush(surface);
  double scale = 1, y_scale = 1;
  cairo_surface_get_device_scale(surface, &scale, &y_scale);
  std::size_t step = static_cast<std::size_t>(scale) * 4;  // bytes of one logical column
  std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  auto length = static_cast<std::size_t>(columns - 3) * step;
  for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
    unsigned char* row = data + static_cast<std::size_t>(y) * stride;
    std::memmove(row + step, row + 2 * step, length);
  }
  cairo_surface_mark_dirty(surface);
  return true;
}

// Paints one column inside the outline afresh, from the two lines that cover it: those centred
// on its left and on its right edge.
void repaint_column(cairo_t* cr, double width, double height, const GraphFrame& frame,
                    std::size_t ring, std::int32_t column) {
  cairo_save(cr);
  cairo_rectangle(cr, column, 1, 1, height - 2);
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  auto first = static_cast<std::size_t>(static_cast<std::int32_t>(width) - 2 - column);
  std::size_t end = std::min(first + 2, line_count(ring));
  if (first < end) {
    add_lines(cr, width, height, frame, ring, first, end);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

}  // namespace

void paint_graph(cairo_t* cr, double width, double height, const GraphFrame& frame,
                 std::int32_t history_width) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2.0);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_stroke(cr);
  std::size_t ring = static_cast<std::size_t>(history_length(history_width));
  add_lines(cr, width, height, frame, ring, 0, line_count(ring));
  cairo_stroke(cr);
  fatal_on_cairo_error(cr, "Failed to paint graph");
}

void GraphPainter::operator()(cairo_t* cr, double width, double height, const GraphFrame& frame) {
  paint_graph(cr, width, height, frame, history_width_);
  last_index_ = frame.index;
  last_maximum_ = frame.maximum;
}

bool GraphPainter::paint_changes(cairo_t* cr, double width, double height,
                                 const GraphFrame& frame) {
  auto ring = static_cast<std::size_t>(history_length(history_width_));
  auto columns = static_cast<std::int32_t>(width);
  // A new maximum changes every line; a narrow graph has too few columns to shift.
  if (!last_index_ || frame.index != next_slot(*last_index_, ring) ||
      frame.maximum != last_maximum_ || ring < 4 || ring > static_cast<std::size_t>(columns) ||
      height < 3)
    return false;
  if (!shift_left(cairo_get_target(cr), columns))
    return false;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2.0);
  // Every column now shows what its right neighbour showed, but for the newest one and the two
  // where the oldest line drops out; left of those everything was clear already.
  std::int32_t oldest = columns - static_cast<std::int32_t>(line_count(ring));
  for (std::int32_t column : {oldest - 2, oldest - 1, columns - 2})
    if (column >= 1)
      repaint_column(cr, width, height, frame, ring, column);
  fatal_on_cairo_error(cr, "Failed to paint graph");
  last_index_ = frame.index;
  return true;
}

bool GraphPainter::same_picture(const GraphFrame& painted, const GraphFrame& frame) {
  auto ring = static_cast<std::ptrdiff_t>(history_length(history_width_));
  auto level = [ring](const GraphFrame& f) {
    return std::all_of(f.samples.begin(), f.samples.begin() + ring,
                       [&f](std::uint64_t sample) { return sample == f.samples[0]; });
  };
  if (frame.maximum != painted.maximum || frame.samples[0] != painted.samples[0] || !level(frame) ||
      !level(painted))
    return false;
  last_index_ = frame.index;
  return true;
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
      area, width, height, std::move(frame_receiver), GraphPainter(history_width),
      [unit](const GraphFrame& frame, LabelText& text) { describe_graph(frame, unit, text); });
}

}  // namespace velmo
