#pragma once

#include <string_view>

namespace velmo {

// Ends the program at once with the message on standard error. Only for broken invariants:
// nothing the kernel or a user can do may lead here.
[[noreturn]] void fatal(std::string_view message);

}  // namespace velmo
