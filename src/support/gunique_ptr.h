#pragma once

// Single owners for GLib and Cairo values that are freed rather than unreferenced, after
// WebKit's GUniquePtr.

#include <cairo.h>
#include <glib.h>

#include <memory>

namespace velmo {

template <typename T>
struct GPtrDeleter;

// Bytes that GLib or GDK allocated for the caller, such as a window property's data.
template <>
struct GPtrDeleter<guchar> {
  void operator()(guchar* ptr) const { g_free(ptr); }
};

template <>
struct GPtrDeleter<GVariant> {
  void operator()(GVariant* ptr) const { g_variant_unref(ptr); }
};

template <>
struct GPtrDeleter<cairo_t> {
  void operator()(cairo_t* ptr) const { cairo_destroy(ptr); }
};

template <>
struct GPtrDeleter<cairo_surface_t> {
  void operator()(cairo_surface_t* ptr) const { cairo_surface_destroy(ptr); }
};

template <typename T>
using GUniquePtr = std::unique_ptr<T, GPtrDeleter<T>>;

// Receives a GError from a C call: `call(..., error.out())`.
class GErrorSlot {
 public:
  GError** out() { return &error_; }
  ~GErrorSlot() {
    if (error_)
      g_error_free(error_);
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

}  // namespace velmo
