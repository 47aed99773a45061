#pragma once

// Pixel memory that outlives its Cairo surfaces: each drawing pass wraps the same bytes in a
// fresh surface, and the bytes come back when that surface is destroyed.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "image/image_holder.h"
#include "support/gunique_ptr.h"

namespace velmo {

namespace image_detail {
class SurfaceLoan;
}

// ARGB32 pixels, premultiplied, rows packed with no padding. Sizes are in logical pixels; on a
// HiDPI screen each of them is `scale` × `scale` device pixels, so that lines drawn one logical
// pixel wide stay sharp there. Surfaces lent out carry that device scale.
class Image {
 public:
  // Zero-filled: fully transparent.
  Image(std::int32_t width, std::int32_t height, std::int32_t scale = 1);

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t scale() const { return scale_; }

 private:
  friend class image_detail::SurfaceLoan;

  std::optional<ImageBytes> bytes_;
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t scale_;
};

namespace image_detail {

// The image's memory lent to a surface for one with_surface call.
class SurfaceLoan {
 public:
  explicit SurfaceLoan(Image& image);
  SurfaceLoan(const SurfaceLoan&) = delete;
  SurfaceLoan& operator=(const SurfaceLoan&) = delete;

  cairo_surface_t* surface() const { return surface_.get(); }
  // Destroys the surface and puts the memory back into the image.
  void give_back();

 private:
  Image& image_;
  std::shared_ptr<ReturnSlot> slot_;
  GUniquePtr<cairo_surface_t> surface_;
};

}  // namespace image_detail

// Runs function(cairo_surface_t*) over a surface on the image's memory. The function borrows
// the surface: everything it creates on it must be gone when it returns.
template <typename Function>
void with_surface(Image& image, Function&& function) {
  image_detail::SurfaceLoan loan(image);
  std::forward<Function>(function)(loan.surface());
  loan.give_back();
}

}  // namespace velmo
