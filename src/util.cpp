#include "util.h"

#include <cstring>

#include "support/label_text.h"

namespace velmo {

void set_label_text(GtkLabel* label, const char* text) {
  if (std::strcmp(gtk_label_get_text(label), text) != 0)
    gtk_label_set_text(label, text);
}

std::string pretty_bytes(std::uint64_t bytes) {
  LabelText text;
  text.append_pretty_bytes(bytes);
  return std::string(text.view());
}

}  // namespace velmo
