// /proc/meminfo, read twice: a field missing from the second reading keeps the first's value.
#include "fuzz_support.h"
#include "system_stats/meminfo.h"

using namespace velmo::system_stats::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Meminfo meminfo;
  for (std::string_view text : velmo::fuzz::readings(velmo::fuzz::as_text(data, size), 3)) {
    meminfo.update(text);
    FUZZ_CHECK(meminfo.used() <= meminfo.total());
  }
  return 0;
}
