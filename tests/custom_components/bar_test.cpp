/*
 * Checks the pixels a bar draws for a given fraction. Each test feeds a bar through its channel,
 * lets the main loop run and compares the rendered picture either with expected column counts or
 * with a second bar given an equivalent value. The outline takes the outermost pixels, so the fill
 * is judged only inside it.
 */
#include "custom_components/bar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "widget_fixture.h"

namespace velmo {
namespace {

using testing_support::expect_outline;
using testing_support::OffscreenWidget;
using testing_support::Pixels;
using testing_support::run_pending;
using testing_support::white;

// A bar widget on screen, fed through its channel.
class Bar {
 public:
  Bar(int width, int height) : width_(width), height_(height) {
    auto [sender, receiver] = make_main_loop_channel<double>();
    // The channel hands out both ends at once, so the member starts empty and is filled here;
    // keeping the sender lets show() send again later.
    sender_.emplace(std::move(sender));
    build_bar(widget_.area(), width, height, std::move(receiver));
    widget_.show();
  }
  Pixels show(double value) {
    sender_->send(value);
    run_pending();
    return widget_.render(width_, height_);
  }

 private:
  OffscreenWidget widget_;
  std::optional<MainLoopSender<double>> sender_;
  int width_;
  int height_;
};

// Inside the outline: opaque up to `filled` columns, then clear.
void expect_filled(const Pixels& pixels, int filled, std::optional<int> partial = {}) {
  for (int y = 1; y < pixels.height - 1; ++y)
    for (int x = 1; x < pixels.width - 1; ++x) {
      // An empty `partial` equals no int, so this branch is then skipped for the whole picture.
      if (x == partial) {
        EXPECT_GT(pixels.alpha(x, y), 0) << x << "," << y;
        EXPECT_LT(pixels.alpha(x, y), 255) << x << "," << y;
      } else if (x < filled) {
        EXPECT_EQ(pixels.at(x, y), white) << x << "," << y;
      } else {
        EXPECT_EQ(pixels.at(x, y), 0u) << x << "," << y;
      }
    }
}

TEST(BarTest, FillsTheFractionOfItsWidth) {
  struct Case {
    int width;
    double value;
    int filled;
    std::optional<int> partial;
  };
  // 500 × 0.301 is 150.5, so columns up to 149 are full and column 150 is half covered.
  for (Case c : {Case{500, 0.0, 0, {}}, Case{500, 0.5, 250, {}}, Case{120, 0.3, 36, {}},
                 Case{500, 1.0, 500, {}}, Case{500, 0.301, 150, 150}}) {
    SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.value));
    Bar bar(c.width, 6);
    Pixels pixels = bar.show(c.value);
    expect_outline(pixels);
    expect_filled(pixels, c.filled, c.partial);
  }
}

TEST(BarTest, ValuesOutsideZeroToOneAreCutOffAtTheEdges) {
  struct Case {
    double value;
    double looks_like;
  };
  for (Case c : {Case{1.7, 1.0}, Case{-0.2, 0.0}}) {
    SCOPED_TRACE(c.value);
    Bar bar(200, 6);
    Bar reference(200, 6);
    EXPECT_EQ(bar.show(c.value), reference.show(c.looks_like));
  }
}

TEST(BarTest, SmallerValueAfterALargerLeavesNoTrace) {
  Bar bar(500, 6);
  bar.show(0.9);
  Pixels pixels = bar.show(0.2);
  expect_outline(pixels);
  // 500 × 0.2 is 100: columns 100 to 449, white at 0.9, must be clear again.
  expect_filled(pixels, 100);
}

}  // namespace
}  // namespace velmo
