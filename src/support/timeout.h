#pragma once

#include <glib.h>

#include <utility>

namespace velmo {

// Registers `tick(state)` to run every `interval_seconds` on the default main context for the
// rest of the run. The timer owns the state and destroys it with its source.
template <typename State, typename Tick>
void add_seconds_timer(guint interval_seconds, State state, Tick tick) {
  struct Timer {
    State state;
    Tick tick;
  };
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, interval_seconds,
      [](gpointer data) -> gboolean {
        auto* timer = static_cast<Timer*>(data);
        timer->tick(timer->state);
        return G_SOURCE_CONTINUE;
      },
      new Timer{std::move(state), std::move(tick)},
      [](gpointer data) { delete static_cast<Timer*>(data); });
}

}  // namespace velmo
