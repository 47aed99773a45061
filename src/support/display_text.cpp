#include "support/display_text.h"

#include <glib.h>

namespace velmo {

std::string one_line_text(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string text;
  text.reserve(bytes.size());
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      text += replacement;  // one per invalid byte
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    // A NUL decodes as a valid character but would end the label's text early.
    if (c == 0 || g_unichar_iscntrl(c))
      text += replacement;
    else
      text.append(p, next);
    p = next;
  }
  return text;
}

}  // namespace velmo
