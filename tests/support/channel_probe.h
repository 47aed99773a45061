#pragma once

#include <glib.h>

#include <memory>
#include <vector>

#include "channel/main_loop_channel.h"

namespace velmo::testing_support {

// The sending end of a channel whose values are collected for a test to look at.
template <typename T>
class ChannelProbe {
 public:
  ChannelProbe() : ChannelProbe(make_main_loop_channel<T>()) {}

  const MainLoopSender<T>& sender() const { return sender_; }

  // Everything delivered so far, after letting the main loop run.
  const std::vector<T>& values() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return *values_;
  }

 private:
  explicit ChannelProbe(std::pair<MainLoopSender<T>, MainLoopReceiver<T>> channel)
      : sender_(std::move(channel.first)), values_(std::make_shared<std::vector<T>>()) {
    std::move(channel.second).attach(g_main_context_default(), [values = values_](T value) {
      values->push_back(value);
    });
  }

  MainLoopSender<T> sender_;
  std::shared_ptr<std::vector<T>> values_;
};

}  // namespace velmo::testing_support
