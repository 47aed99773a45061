// /proc/<pid>/stat: the parser on its own, then the same text as two readings of one process in
// a fake /proc, so that hostile times reach the share computed between them.
#include <cmath>

#include "fuzz_support.h"
#include "system_stats/processes.h"
#include "system_stats/system_stats.h"

using namespace velmo::system_stats;

namespace {

velmo::fuzz::FuzzTree& tree() {
  static velmo::fuzz::FuzzTree fake;
  return fake;
}

// Two processors, 200 ticks of the machine between the readings.
constexpr const char stat_before[] =
    "cpu  100 0 0 100 0 0 0 0 0 0\ncpu0 50 0 0 50\ncpu1 50 0 0 50\n";
constexpr const char stat_after[] =
    "cpu  200 0 0 200 0 0 0 0 0 0\ncpu0 100 0 0 100\ncpu1 100 0 0 100\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = velmo::fuzz::as_text(data, size);
  std::vector<std::string_view> pieces = velmo::fuzz::readings(input, 2);

  detail::ProcessStat stat;
  if (detail::parse_process_stat(pieces[0], stat)) {
    // The name lies inside the text, between the parentheses.
    FUZZ_CHECK(stat.name.data() > pieces[0].data());
    FUZZ_CHECK(stat.name.data() + stat.name.size() < pieces[0].data() + pieces[0].size());
    FUZZ_CHECK(stat.name.data()[-1] == '(' && stat.name.data()[stat.name.size()] == ')');
  }

  const velmo::fuzz::FuzzTree& root = tree();
  root.write("proc/stat", stat_before);
  root.write("proc/42/stat", pieces[0]);
  SystemStats processes = SystemStats::for_processes(root.c_str());
  root.write("proc/stat", stat_after);
  root.write("proc/42/stat", pieces.back());
  processes.refresh_processes();
  FUZZ_CHECK(processes.processes().size() <= 1);
  for (const Process& process : processes.processes()) {
    FUZZ_CHECK(process.pid == 42);
    FUZZ_CHECK(std::isfinite(process.cpu_usage) && process.cpu_usage >= 0 &&
               process.cpu_usage <= 200);
  }
  return 0;
}
