// /proc/stat: the machine-wide `cpu` line and the `cpuN` lines, read up to three times (the
// input's pieces between NULs), with the usage between the readings.
#include <cmath>

#include "fuzz_support.h"
#include "system_stats/cpu_times.h"

using namespace velmo::system_stats::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ProcStat stat;
  CpuTable table;
  std::optional<CpuTimes> machine;
  for (std::string_view text : velmo::fuzz::readings(velmo::fuzz::as_text(data, size), 3)) {
    bool parsed = parse_proc_stat(text, stat);
    FUZZ_CHECK(!parsed || !stat.processors.empty());
    if (parsed && stat.machine && machine) {
      CpuDelta delta = cpu_delta(*stat.machine, *machine);
      FUZZ_CHECK(delta.work <= delta.all);
    }
    if (parsed)
      machine = stat.machine;
    std::size_t before = table.cpus().size();
    table.update(parsed ? &stat : nullptr);
    FUZZ_CHECK(table.cpus().size() == (parsed ? stat.processors.size() : before));
    for (const velmo::system_stats::Cpu& cpu : table.cpus())
      FUZZ_CHECK(std::isfinite(cpu.usage) && cpu.usage >= 0 && cpu.usage <= 100);
  }
  return 0;
}
