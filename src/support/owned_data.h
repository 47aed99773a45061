#pragma once

// Data handed to a GLib, GObject or Cairo call that keeps it and frees it later through a
// notify function: a timer's state, a signal handler's data, a task's data, a surface's user data.

#include <glib-object.h>

#include <type_traits>
#include <utility>

namespace velmo {

// `data` belongs to whoever is handed it together with one of the two notifies, at once: from
// then on that owner deletes it, and nothing else may.
template <typename T>
struct OwnedData {
  T* data;

  // GDestroyNotify (and Cairo's destroy function, which has its signature).
  static void destroy(gpointer data) { delete static_cast<T*>(data); }
  // GClosureNotify, for g_signal_connect_data.
  static void destroy_closure(gpointer data, GClosure*) { delete static_cast<T*>(data); }
};

// A T made on the heap from `args`, for a C API that takes ownership with OwnedData<T>'s notify.
// An aggregate is brace-initialised: parentheses would need clang 16.
template <typename T, typename... Args>
OwnedData<T> make_owned_data(Args&&... args) {
  if constexpr (std::is_aggregate_v<T>)
    return {new T{std::forward<Args>(args)...}};
  else
    return {new T(std::forward<Args>(args)...)};
}

}  // namespace velmo
