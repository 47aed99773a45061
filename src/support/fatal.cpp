#include "support/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace velmo {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // No atexit handlers: the process may be in the middle of a GTK or Cairo call.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace velmo
