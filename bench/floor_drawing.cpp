// The least drawing a monitor with velmo's images can do: once a second, each of velmo's bars
// and graphs brought up to date with velmo's own painters at velmo's sizes, off screen,
// from the same kind of values (processor and memory shares read from /proc, network graphs at
// zero as on a machine without the two interfaces). Nothing is shown. The whole-program
// benchmark measures velmo against it.
#include <cairo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "custom_components/bar.h"
#include "custom_components/graph.h"
#include "image/image.h"
#include "support/gunique_ptr.h"

namespace {

using velmo::GraphFrame;
using velmo::GraphPainter;
using velmo::history_capacity;
using velmo::Image;

constexpr std::size_t cores = 8;

// A painter that can bring its last picture up to date (the graph's) is given that chance first.
template <typename Painter, typename Changes>
void repaint(Image& image, Painter&& painter, Changes&& paint_changes) {
  velmo::with_surface(image, [&](cairo_surface_t* surface) {
    velmo::GUniquePtr<cairo_t> cr(cairo_create(surface));
    if (paint_changes(cr.get(), double(image.width()), double(image.height()))) {
      cairo_surface_flush(surface);
      return;
    }
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr.get(), 0, 0, image.width(), image.height());
    cairo_paint_with_alpha(cr.get(), 1.0);
    cairo_new_path(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    painter(cr.get(), double(image.width()), double(image.height()));
    cairo_surface_flush(surface);
  });
}

struct Bar {
  Image image;
  void show(double fraction) {
    repaint(
        image, [&](cairo_t* cr, double w, double h) { velmo::paint_bar(cr, w, h, fraction); },
        [](cairo_t*, double, double) { return false; });
  }
};

struct Graph {
  Image image;
  std::int32_t history;
  std::uint64_t scale;  // 0: the largest sample
  GraphFrame frame{};
  GraphPainter painter;

  Graph(std::int32_t width, std::int32_t height, std::uint64_t maximum)
      : image(width, height),
        history(std::min<std::int32_t>(width, history_capacity)),
        scale(maximum),
        painter(history) {}

  void show(std::uint64_t sample) {
    frame.samples[frame.index] = sample;
    frame.maximum = scale ? scale : *std::max_element(frame.samples.begin(), frame.samples.end());
    repaint(
        image, [&](cairo_t* cr, double w, double h) { painter(cr, w, h, frame); },
        [&](cairo_t* cr, double w, double h) { return painter.paint_changes(cr, w, h, frame); });
    frame.index = frame.index + 1 >= std::size_t(history) ? 0 : frame.index + 1;
  }
};

// Busy and total ticks of the whole machine and of the first eight processors.
struct Times {
  std::array<std::uint64_t, cores + 1> busy{}, total{};
};

char buffer[65536];

ssize_t read_again(int fd) {
  ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
  buffer[n > 0 ? n : 0] = '\0';
  return n;
}

Times read_times(int fd) {
  Times times;
  read_again(fd);
  char* line = buffer;
  for (std::size_t slot = 0; slot <= cores && std::strncmp(line, "cpu", 3) == 0; ++slot) {
    char* field = std::strchr(line, ' ');
    std::uint64_t values[8] = {};
    for (auto& value : values)
      value = field ? std::strtoull(field, &field, 10) : 0;
    std::uint64_t idle = values[3] + values[4];
    for (auto value : values)
      times.total[slot] += value;
    times.busy[slot] = times.total[slot] - idle;
    line = std::strchr(line, '\n');
    if (!line)
      break;
    ++line;
  }
  return times;
}

double memory_share(int fd) {
  read_again(fd);
  auto field = [](const char* name) {
    const char* at = std::strstr(buffer, name);
    return at ? std::strtod(at + std::strlen(name), nullptr) : 0.0;
  };
  double total = field("MemTotal:");
  return total > 0 ? (total - field("MemAvailable:")) / total : 0.0;
}

}  // namespace

int main() {
  int stat = open("/proc/stat", O_RDONLY | O_CLOEXEC);
  int meminfo = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (stat < 0 || meminfo < 0)
    return 1;

  Bar cpu_bar{Image(500, 6)}, memory_bar{Image(500, 6)};
  std::vector<Bar> core_bars, disk_bars;
  for (std::size_t i = 0; i < cores; ++i)
    core_bars.push_back(Bar{Image(120, 6)});
  for (int i = 0; i < 2; ++i)
    disk_bars.push_back(Bar{Image(500, 6)});
  Graph cpu_graph(500, 100, 100), memory_graph(500, 50, 100);
  std::vector<Graph> core_graphs, network_graphs;
  for (std::size_t i = 0; i < cores; ++i)
    core_graphs.emplace_back(120, 50, 100);
  for (int i = 0; i < 4; ++i)
    network_graphs.emplace_back(248, 50, 0);

  Times last = read_times(stat);
  std::uint64_t ticks = 0;
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    next.tv_sec += 1;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    Times now = read_times(stat);
    auto share = [&](std::size_t slot) {
      std::uint64_t total = now.total[slot] - last.total[slot];
      return total ? double(now.busy[slot] - last.busy[slot]) / double(total) : 0.0;
    };
    cpu_bar.show(share(0));
    cpu_graph.show(std::uint64_t(share(0) * 100));
    for (std::size_t i = 0; i < cores; ++i) {
      core_bars[i].show(share(i + 1));
      core_graphs[i].show(std::uint64_t(share(i + 1) * 100));
    }
    last = now;
    double memory = memory_share(meminfo);
    memory_bar.show(memory);
    memory_graph.show(std::uint64_t(memory * 100));
    for (Graph& graph : network_graphs)
      graph.show(0);
    // velmo reads the disks every 30 s.
    if (ticks++ % 30 == 0)
      for (Bar& bar : disk_bars)
        bar.show(0.5);
  }
}
