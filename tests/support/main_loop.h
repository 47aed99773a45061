#pragma once

#include <glib.h>

namespace velmo::testing_support {

// Runs the default main context until `done` holds or a generous deadline passes; returns
// whether it held.
template <typename Done>
bool run_until(Done done) {
  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  return done();
}

}  // namespace velmo::testing_support
