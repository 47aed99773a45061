/*
 * Checks the accessible name and description that build_bar and build_graph give a drawing area,
 * read back through ATK. Each test builds the component on an offscreen widget, shows it, sends
 * values through the channel and runs the main loop before it looks at the final description,
 * because sent values are handled only once the loop turns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "custom_components/bar.h"
#include "custom_components/graph.h"
#include "widget_fixture.h"

namespace velmo {
namespace {

using testing_support::OffscreenWidget;
using testing_support::run_pending;

// A null name becomes an empty string, since a std::string must not be built from null.
std::string name_of(GtkDrawingArea* area) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(area)));
  return name ? name : "";
}

std::string description_of(GtkDrawingArea* area) {
  const char* text = atk_object_get_description(gtk_widget_get_accessible(GTK_WIDGET(area)));
  return text ? text : "";
}

TEST(AccessibleComponents, BarTellsItsNameAndTheFillDrawnLast) {
  OffscreenWidget widget;
  auto [sender, receiver] = make_main_loop_channel<double>();
  build_bar(widget.area(), 120, 6, std::move(receiver), "Core 3 load");
  widget.show();
  EXPECT_EQ(name_of(widget.area()), "Core 3 load");
  EXPECT_EQ(description_of(widget.area()), "");
  sender.send(0.35);
  sender.send(0.0625);  // 6.25: a tie, to even
  run_pending();
  EXPECT_EQ(description_of(widget.area()), "6.2%");
}

TEST(AccessibleComponents, GraphTellsItsNewestSampleAndScaleInItsUnit) {
  struct Case {
    GraphUnit unit;
    std::optional<std::uint64_t> maximum;
    std::uint64_t samples[2];
    const char* description;
  };
  // With no maximum the larger sample sets the scale: 3,000 reads as 3.0 KB, so a KB is 1,000
  // bytes here (1,024 would give 2.9), and 1,536 rounds to 1.5.
  const Case cases[] = {
      {GraphUnit::percent, 100, {80, 45}, "45% of 100%"},
      {GraphUnit::bytes, std::nullopt, {3'000, 1'536}, "1.5 KB of 3.0 KB"},
      {GraphUnit::bytes, std::nullopt, {0, 0}, "0.0 B of 0.0 B"},
  };
  for (const Case& c : cases) {
    OffscreenWidget widget;
    auto [sender, receiver] = make_main_loop_channel<std::uint64_t>();
    build_graph(widget.area(), 248, 50, std::move(receiver), c.maximum, "enp3s0 upload", c.unit);
    widget.show();
    for (std::uint64_t sample : c.samples)
      sender.send(sample);
    run_pending();
    EXPECT_EQ(name_of(widget.area()), "enp3s0 upload");
    EXPECT_EQ(description_of(widget.area()), c.description);
  }
}

}  // namespace
}  // namespace velmo
