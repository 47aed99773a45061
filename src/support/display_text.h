#pragma once

#include <string>
#include <string_view>

namespace velmo {

// Outside text (a process name any user can set) made fit for a one-line label: invalid UTF-8
// and control characters such as newlines and tabs become U+FFFD; everything else is kept.
std::string one_line_text(std::string_view bytes);

}  // namespace velmo
