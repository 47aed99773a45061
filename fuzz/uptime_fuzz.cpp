// /proc/uptime through the collector over a fake procfs.
#include "fuzz_support.h"
#include "system_stats/system_stats.h"

namespace {

const velmo::fuzz::FuzzTree& tree() {
  static velmo::fuzz::FuzzTree fake;
  return fake;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velmo::system_stats::SystemStats stats =
      velmo::system_stats::SystemStats::for_cpu(tree().c_str());
  std::string_view text = velmo::fuzz::as_text(data, size);
  tree().write("proc/uptime", text);
  std::uint64_t seconds = stats.uptime();
  // Only a number of whole seconds at the front counts: none, no seconds.
  if (text.empty() || text.front() < '0' || text.front() > '9')
    FUZZ_CHECK(seconds == 0);
  return 0;
}
