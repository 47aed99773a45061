/*
 * Keeps pixel bytes for a surface and, when destroyed, moves them into the shared slot, where the
 * lender picks them up without a copy.
 */
#include "image/image_holder.h"

#include <utility>

#include "support/fatal.h"

namespace velmo {

ImageHolder::ImageHolder(ImageBytes bytes, std::shared_ptr<ReturnSlot> slot)
    : bytes_(std::move(bytes)), slot_(std::move(slot)) {}

ImageHolder::~ImageHolder() {
  if (!bytes_)
    fatal("Holding no image");
  slot_->bytes = std::move(bytes_);
}

std::span<std::uint8_t> ImageHolder::bytes() {
  if (!bytes_)
    fatal("Holding no image");
  return {bytes_->data(), bytes_->size()};
}

}  // namespace velmo
