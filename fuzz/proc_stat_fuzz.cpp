// /proc/stat: the machine-wide `cpu` line and the `cpuN` lines, read twice (the input's pieces
// before and after a NUL), with the usage between the readings.
#include <cmath>

#include "fuzz_support.h"
#include "system_stats/cpu_times.h"

using namespace velmo::system_stats::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ProcStat stat;
  CpuTable table;
  for (std::string_view text : velmo::fuzz::readings(velmo::fuzz::as_text(data, size), 3)) {
    bool parsed = parse_proc_stat(text, stat);
    FUZZ_CHECK(!parsed || !stat.processors.empty());
    if (stat.machine)
      FUZZ_CHECK(stat.machine->work <= stat.machine->all);
    for (const CpuTimes& times : stat.processors)
      FUZZ_CHECK(times.work <= times.all);
    table.update(parsed ? &stat : nullptr);
    for (const velmo::system_stats::Cpu& cpu : table.cpus())
      FUZZ_CHECK(std::isfinite(cpu.usage) && cpu.usage >= 0 && cpu.usage <= 100);
  }
  return 0;
}
