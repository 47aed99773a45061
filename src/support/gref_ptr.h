#pragma once

// A ref-counting owner for GLib and GObject handles, after WebKit's GRefPtr.

#include <gio/gio.h>
#include <glib-object.h>

#include <utility>

namespace velmo {

// Reference counting for one pointee type. The primary template serves every GObject; other
// ref-counted GLib types have their own specialisation below.
template <typename T>
struct GRefTraits {
  // Sinks a floating reference, so that a widget made in code is owned like one from a builder.
  static T* ref(T* ptr) { return static_cast<T*>(g_object_ref_sink(ptr)); }
  static void unref(T* ptr) { g_object_unref(ptr); }
};

template <>
struct GRefTraits<GMainContext> {
  static GMainContext* ref(GMainContext* ptr) { return g_main_context_ref(ptr); }
  static void unref(GMainContext* ptr) { g_main_context_unref(ptr); }
};

template <>
struct GRefTraits<GBytes> {
  static GBytes* ref(GBytes* ptr) { return g_bytes_ref(ptr); }
  static void unref(GBytes* ptr) { g_bytes_unref(ptr); }
};

template <>
struct GRefTraits<GObjectClass> {
  static GObjectClass* ref(GObjectClass* ptr) {
    return static_cast<GObjectClass*>(g_type_class_ref(G_TYPE_FROM_CLASS(ptr)));
  }
  static void unref(GObjectClass* ptr) { g_type_class_unref(ptr); }
};

enum class AdoptTag { Adopt };

template <typename T>
class GRefPtr {
 public:
  GRefPtr() = default;
  // Takes a reference of its own (sinking a floating one).
  explicit GRefPtr(T* ptr) : ptr_(ptr ? GRefTraits<T>::ref(ptr) : nullptr) {}
  // Takes over a reference the caller already owns.
  GRefPtr(T* ptr, AdoptTag) : ptr_(ptr) {}

  GRefPtr(const GRefPtr& other) : GRefPtr(other.ptr_) {}
  GRefPtr(GRefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GRefPtr& operator=(GRefPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GRefPtr() {
    if (ptr_)
      GRefTraits<T>::unref(ptr_);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Gives up ownership of the reference to the caller.
  [[nodiscard]] T* leak() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

template <typename T>
GRefPtr<T> adopt_gref(T* ptr) {
  return GRefPtr<T>(ptr, AdoptTag::Adopt);
}

}  // namespace velmo
