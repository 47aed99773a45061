#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmo {

using ImageBytes = std::vector<std::uint8_t>;

// Where the pixel memory of one with_surface call comes back to once Cairo lets go of it.
struct ReturnSlot {
  std::optional<ImageBytes> bytes;
};

// Owns an image's pixel memory for as long as a Cairo surface draws into it; the surface
// destroys the holder, which hands the memory back through the slot.
class ImageHolder {
 public:
  ImageHolder(ImageBytes bytes, std::shared_ptr<ReturnSlot> slot);
  ImageHolder(const ImageHolder&) = delete;
  ImageHolder& operator=(const ImageHolder&) = delete;
  ~ImageHolder();

  std::span<std::uint8_t> bytes();

 private:
  std::optional<ImageBytes> bytes_;
  std::shared_ptr<ReturnSlot> slot_;
};

}  // namespace velmo
