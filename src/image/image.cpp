/*
 * Allocates pixel memory and lends it to a Cairo surface. A SurfaceLoan moves the bytes into a
 * holder attached to the surface as user data. give_back() drops the surface, whose destruction
 * runs the holder's destructor, and takes the bytes from the slot back into the image.
 */
#include "image/image.h"

#include <cstddef>
#include <limits>

#include "support/fatal.h"
#include "support/owned_data.h"

namespace velmo {
namespace {

constexpr cairo_user_data_key_t holder_key{};

}  // namespace

Image::Image(std::int32_t width, std::int32_t height, std::int32_t scale)
    : width_(width), height_(height), scale_(scale) {
  constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  // Row bytes and device rows must each fit the 32-bit ints passed to Cairo: width 500 at scale 2
  // makes rows of 500 * 2 * 4 = 4000 bytes.
  if (width < 0 || height < 0 || scale < 1 || std::int64_t{width} * scale * 4 > limit ||
      std::int64_t{height} * scale > limit)
    fatal("Bad image size");
  std::int64_t size = std::int64_t{width} * scale * height * scale * 4;
  bytes_.emplace(static_cast<std::size_t>(size));
}

namespace image_detail {

SurfaceLoan::SurfaceLoan(Image& image) : image_(image), slot_(std::make_shared<ReturnSlot>()) {
  if (!image.bytes_)
    fatal("Empty image");
  // Every failure before the surface takes the holder ends the program, so nothing leaks.
  OwnedData<ImageHolder> holder = make_owned_data<ImageHolder>(std::move(*image.bytes_), slot_);
  // A moved-from optional still counts as full; without the reset a nested loan would get past the
  // check above.
  image.bytes_.reset();
  std::span<std::uint8_t> bytes = holder.data->bytes();
  std::int32_t width = image.width_ * image.scale_;
  surface_.reset(cairo_image_surface_create_for_data(bytes.data(), CAIRO_FORMAT_ARGB32, width,
                                                     image.height_ * image.scale_, width * 4));
  fatal_on_cairo_error(cairo_surface_status(surface_.get()), "Can't create surface");
  cairo_surface_set_device_scale(surface_.get(), image.scale_, image.scale_);
  fatal_on_cairo_error(
      cairo_surface_set_user_data(surface_.get(), &holder_key, holder.data, holder.destroy),
      "Can't create surface");
}

void SurfaceLoan::give_back() {
  surface_.reset();
  // The slot stays empty while anything still references the surface, such as a cairo_t left
  // alive.
  if (!slot_->bytes)
    fatal("Image not returned");
  image_.bytes_ = std::move(slot_->bytes);
  slot_->bytes.reset();
}

}  // namespace image_detail
}  // namespace velmo
