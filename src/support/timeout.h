#pragma once

#include <glib.h>

#include <utility>

#include "support/owned_data.h"

namespace velmo {

// Runs `tick(state)` at once and then every `interval_seconds` on the default main context for
// the rest of the run. The timer owns the state and destroys it with its source.
template <typename State, typename Tick>
void run_now_and_every(guint interval_seconds, State state, Tick tick) {
  struct Timer {
    State state;
    Tick tick;
  };
  OwnedData<Timer> timer = make_owned_data<Timer>(std::move(state), std::move(tick));
  timer.data->tick(timer.data->state);
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, interval_seconds,
      [](gpointer data) -> gboolean {
        auto* timer = static_cast<Timer*>(data);
        timer->tick(timer->state);
        return G_SOURCE_CONTINUE;
      },
      timer.data, timer.destroy);
}

}  // namespace velmo
