#include "util.h"

#include "support/label_text.h"

namespace velmo {

std::string pretty_bytes(std::uint64_t bytes) {
  LabelText text;
  text.append_bytes(bytes);
  return std::string(text.view());
}

}  // namespace velmo
