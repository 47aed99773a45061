#pragma once

#include <cairo.h>

#include <string>
#include <string_view>

namespace velmo {

// Ends the program at once with the message on standard error. Only for broken invariants:
// nothing the kernel or a user can do may lead here.
[[noreturn]] void fatal(std::string_view message);

// Ends the program with "`what`: <Cairo's reason>" unless `status` is a success. Cairo fails
// only for want of memory or on a surface we made wrong, so there is nothing to fall back to.
inline void fatal_on_cairo_error(cairo_status_t status, std::string_view what) {
  if (status != CAIRO_STATUS_SUCCESS)
    fatal(std::string(what) + ": " + cairo_status_to_string(status));
}

inline void fatal_on_cairo_error(cairo_t* cr, std::string_view what) {
  fatal_on_cairo_error(cairo_status(cr), what);
}

}  // namespace velmo
