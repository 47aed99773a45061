#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "channel/main_loop_channel.h"

namespace velmo {

// The longest history a graph keeps: one sample per pixel column of the widest graph.
inline constexpr std::size_t history_capacity = 500;

// What one repaint of a graph needs: the ring of samples, where its newest sample is, and the
// value drawn at full height.
struct GraphFrame {
  std::size_t index;
  std::uint64_t maximum;
  std::array<std::uint64_t, history_capacity> samples;
};

// The sample ring behind one graph. Only the first `width` entries are in use.
struct GraphHistory {
  std::array<std::uint64_t, history_capacity> samples{};
  std::size_t index = 0;
  std::optional<std::uint64_t> maximum;
  MainLoopSender<GraphFrame> frames;
  std::int32_t width;
};

// What a graph's samples count, for assistive technology.
enum class GraphUnit { percent, bytes };

// A scrolling graph, newest sample at the right edge. Without a maximum (or with 0) it scales
// to the largest sample in its history. The history is `width` samples long, kept within
// 1..history_capacity; the widget itself is width × height whatever that is. Assistive
// technology reads it as `accessible_name`, with the newest sample and the scale maximum in
// `unit` ("45% of 100%", "1.5 KB of 3.0 KB").
void build_graph(GtkDrawingArea* area, std::int32_t width, std::int32_t height,
                 MainLoopReceiver<std::uint64_t> receiver, std::optional<std::uint64_t> maximum,
                 const char* accessible_name = nullptr, GraphUnit unit = GraphUnit::percent);

// Draws one frame of a history `history_width` samples long: one vertical line per sample,
// one pixel apart, from the right edge leftwards.
void paint_graph(cairo_t* cr, double width, double height, const GraphFrame& frame,
                 std::int32_t history_width);

// Paints the frames of one history in the order it sends them, as paint_graph does. While the
// maximum stays, a new frame only moves the picture a pixel left, so paint_changes shifts the
// image it painted last and repaints the few columns that differ, to the same pixels.
class GraphPainter {
 public:
  explicit GraphPainter(std::int32_t history_width) : history_width_(history_width) {}

  void operator()(cairo_t* cr, double width, double height, const GraphFrame& frame);
  bool paint_changes(cairo_t* cr, double width, double height, const GraphFrame& frame);
  // A level history (all samples alike, as an idle link's zeros) under the same maximum draws
  // the same picture whichever sample is newest. Takes `frame` as painted when it does.
  bool same_picture(const GraphFrame& painted, const GraphFrame& frame);

 private:
  std::int32_t history_width_;
  // Of the frame painted last.
  std::optional<std::size_t> last_index_;
  std::uint64_t last_maximum_ = 0;
};

}  // namespace velmo
