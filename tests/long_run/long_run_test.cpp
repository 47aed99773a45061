// Every panel's update driven for thousands of ticks over one fake kernel tree whose files rotate
// through healthy and hostile contents, with real bars and graphs on the other end of the
// channels. Memory and the collector's tables must stay bounded; leaks are the sanitizer run's.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "built_interface.h"
#include "cpu.h"
#include "disk.h"
#include "fake_root.h"
#include "general.h"
#include "memory.h"
#include "network.h"
#include "processes.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMO_UNDER_ASAN 1
#endif
#endif

namespace velmo {
namespace {

using system_stats::SystemStats;
using testing_support::BuiltInterface;
using testing_support::FakeRoot;

constexpr int crowd_size = 10'000;  // processes of the crowded /proc
constexpr int usual_size = 40;      // of the usual one, some of them coming and going
constexpr int most_processors = 16;

// What the files hold during a stretch of ticks.
enum class Contents { healthy, garbage, truncated, backwards, vanished, crowd, three, wide };

struct Phase {
  Contents contents;
  int ticks;
};

// One cycle; every kind of content comes back each cycle, so a table that only grew would show.
constexpr Phase one_cycle[] = {
    {Contents::healthy, 150},  {Contents::garbage, 40},   {Contents::healthy, 20},
    {Contents::truncated, 40}, {Contents::backwards, 40}, {Contents::vanished, 40},
    {Contents::healthy, 20},   {Contents::crowd, 3},      {Contents::three, 40},
    {Contents::wide, 40},
};

int cycle_ticks() {
  int ticks = 0;
  for (const Phase& phase : one_cycle)
    ticks += phase.ticks;
  return ticks;
}

// Deterministic bytes of every value, NUL and newline included.
class Garbage {
 public:
  std::string next(std::size_t most) {
    std::string text(step() % (most + 1), '\0');
    for (char& c : text)
      c = static_cast<char>(step());
    return text;
  }
  std::uint32_t step() {
    state_ = state_ * 1'664'525u + 1'013'904'223u;
    return state_ >> 8;
  }

 private:
  std::uint32_t state_ = 12345;
};

std::string process_stat(int pid, const std::string& name, std::uint64_t ticks) {
  return std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 4194304 0 0 0 0 " +
         std::to_string(ticks) + " " + std::to_string(ticks / 2) + " 0 0 20 0 1 0 " +
         std::to_string(pid * 7) + " 1000000 100 18446744073709551615\n";
}

// The fake kernel. "proc" is a symbolic link to one of two process directories, so that the
// crowd of 10,000 is written once and switched to in an instant.
class Kernel {
 public:
  Kernel() {
    for (const char* variant : {"proc-usual", "proc-crowd"})
      root_.make_directory(variant);
    for (int pid = 1; pid <= crowd_size; ++pid)
      root_.write("proc-crowd/" + std::to_string(pid) + "/stat",
                  process_stat(pid, "crowd " + std::to_string(pid), 10));
    point_proc_at("proc-usual");
    healthy(0);
  }

  const char* c_str() const { return root_.c_str(); }

  // The files of tick `tick`, the phase's `index`th, of a phase with `contents`.
  void write(Contents contents, std::uint64_t tick, std::uint64_t index) {
    bool first = index == 0;
    if (first && contents == Contents::crowd)
      point_proc_at("proc-crowd");
    else if (first && current_ == "proc-crowd")
      point_proc_at("proc-usual");
    switch (contents) {
      case Contents::healthy:
      case Contents::crowd:
        healthy(tick);
        break;
      case Contents::wide:
        healthy(tick, most_processors);
        break;
      case Contents::backwards:
        healthy(tick - 2 * index);  // a step back each tick; no phase starts before tick 150
        break;
      case Contents::three:
        if (first) {
          for (int pid = 1; pid <= usual_size; ++pid)
            root_.remove("proc/" + std::to_string(pid));
          for (int pid = 1; pid <= 3; ++pid)
            root_.write("proc/" + std::to_string(pid) + "/stat", process_stat(pid, "three", tick));
          first_write_ = true;
        }
        break;
      case Contents::garbage:
        for (const std::string& path : files())
          root_.write(path, garbage_.next(600));
        break;
      case Contents::truncated:
        for (const auto& [path, text] : healthy_text_)
          root_.write(path, text.substr(0, garbage_.step() % (text.size() + 1)));
        break;
      case Contents::vanished:
        if (first) {
          for (const std::string& path : files())
            root_.remove(path);
          root_.remove("sys/class/net/enp3s0");
          root_.remove("sys/class/hwmon/hwmon0");
          root_.remove("proc/mounts");
          for (int pid = 1; pid <= usual_size; ++pid)
            root_.remove("proc/" + std::to_string(pid));
          first_write_ = true;
        }
        break;
    }
  }

 private:
  void point_proc_at(const std::string& variant) {
    std::filesystem::path link = root_ / "proc.new";
    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink(variant, link);
    std::filesystem::rename(link, root_ / "proc");
    current_ = variant;
  }

  // Counters that grow with `tick`; processes of the usual /proc coming and going, their names
  // changing length.
  void healthy(std::uint64_t tick, int processors = 4) {
    std::string stat = "cpu  " + std::to_string(tick * 40 * processors) + " 0 0 " +
                       std::to_string(tick * 60 * processors) + " 0 0 0 0 0 0\n";
    for (int i = 0; i < processors; ++i)
      stat += "cpu" + std::to_string(i) + " " + std::to_string(tick * (10 * i + 5)) + " 0 0 " +
              std::to_string(tick * (95 - 10 * i)) + " 0 0 0 0 0 0\n";
    put("proc/stat", stat + "intr 1 2 3\nctxt 4\n");
    put("proc/meminfo",
        "MemTotal: 16000000 kB\nMemFree: " + std::to_string(2'000'000 + tick % 997) +
            " kB\nBuffers: 500000 kB\nCached: 4000000 kB\nSReclaimable: 50000 kB\n");
    put("proc/uptime", std::to_string(1000 + tick) + ".42 5000.00\n");
    root_.write("proc/mounts",
                "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n"
                "/dev/sdb1 /media/quil/data ext4 rw 0 0\n");
    for (const char* interface : {"enp3s0", "wlp5s0"}) {
      std::string directory = std::string("sys/class/net/") + interface + "/statistics/";
      put(directory + "rx_bytes", std::to_string(tick * 1'536) + "\n");
      put(directory + "tx_bytes", std::to_string(tick * 999'999) + "\n");
    }
    root_.write("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
    put("sys/class/hwmon/hwmon0/temp1_input", std::to_string(40'000 + tick % 30'000) + "\n");
    put("sys/class/thermal/thermal_zone0/temp", "45500\n");
    if (current_ != "proc-usual")
      return;
    for (int pid = 1; pid <= usual_size; ++pid) {
      std::string directory = "proc/" + std::to_string(pid);
      // Every seventh pid is gone on every other tick; an eighth of the others run each tick.
      if (pid % 7 == 0 && tick % 2 == 1) {
        root_.remove(directory);
        continue;
      }
      if (pid % 7 != 0 && pid % 8 != static_cast<int>(tick % 8) && !first_write_)
        continue;
      std::string name(1 + (tick + static_cast<std::uint64_t>(pid)) % 15, 'a' + pid % 26);
      put(directory + "/stat", process_stat(pid, name, tick * static_cast<std::uint64_t>(pid)));
    }
    first_write_ = false;
  }

  void put(const std::string& path, const std::string& text) {
    root_.write(path, text);
    healthy_text_[path] = text;
  }

  // Every file written healthy so far, processes that are gone included: they come back.
  std::vector<std::string> files() const {
    std::vector<std::string> paths;
    for (const auto& [path, text] : healthy_text_)
      paths.push_back(path);
    return paths;
  }

  FakeRoot root_;
  bool first_write_ = true;
  std::string current_;
  std::map<std::string, std::string> healthy_text_;
  Garbage garbage_;
};

// What the fake file systems report: now and then no space at all, more free than there is,
// or a product of block size and count that overflows.
// Read on the disk worker's threads.
std::atomic<std::uint64_t> disk_tick = 0;
bool fake_space(const char*, system_stats::Space& out) {
  switch (disk_tick % 5) {
    case 0:
      out = {4096, 1'000'000, 250'000};
      return true;
    case 1:
      out = {4096, 0, 0};
      return true;
    case 2:
      out = {4096, 100, 1'000};
      return true;
    case 3:
      out = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
      return true;
    default:
      return false;
  }
}

// Every panel, as setup() builds it but over the fake kernel and file systems.
struct Panels {
  explicit Panels(const Kernel& kernel)
      : root(kernel.c_str()),
        cpu(cpu::build_state(interface.get(), root)),
        memory(memory::build_state(interface.get(), root)),
        network(network::build_state(interface.get(), root)),
        processes(processes::build_state(interface.get(), root)),
        general(general::build_state(interface.get(), root)),
        disk(disk::build_state(interface.get(), root, fake_space)) {}

  void update() {
    cpu::update(cpu);
    memory::update(memory);
    network::update(network);
    processes::update(processes);
    general::update(general);
    disk::update(disk);
  }

  const char* root;
  BuiltInterface interface;
  cpu::CpuState cpu;
  memory::MemoryState memory;
  network::NetworkState network;
  processes::ProcessState processes;
  general::GeneralState general;
  disk::DiskState disk;
};

// Every value sent is drawn before the next tick, as the window's main loop would.
void run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Resident anonymous memory, the part a leak or a growing table would add to.
std::int64_t rss_anon_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    std::int64_t value = 0;
    if (key == "RssAnon:" && status >> value)
      return value;
    status.ignore(1 << 12, '\n');
  }
  ADD_FAILURE() << "no RssAnon in /proc/self/status";
  return 0;
}

// Descriptors open in this process: the collector keeps some open from refresh to refresh.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(LongRun, TablesAndMemoryStayBoundedOverHostileFiles) {
  // The tree in memory when there is a tmpfs for it: the run writes tens of thousands of files.
  if (std::filesystem::is_directory("/dev/shm"))
    ::setenv("TMPDIR", "/dev/shm", 1);
  constexpr int cycle_count = 12;
  constexpr int warm_up_cycles = 2;  // past every phase twice: buffers at their largest
  Kernel kernel;
  std::int64_t warm_rss = 0;
  std::int64_t end_rss = 0;
  std::size_t warm_descriptors = 0;
  std::uint64_t tick = 0;
  {
    Panels panels(kernel);
    run_pending();
    for (int cycle = 0; cycle < cycle_count; ++cycle) {
      if (cycle == warm_up_cycles) {
        warm_rss = rss_anon_kib();
        warm_descriptors = open_descriptors();
      }
      for (const Phase& phase : one_cycle) {
        for (int i = 0; i < phase.ticks; ++i, ++tick) {
          kernel.write(phase.contents, tick, static_cast<std::uint64_t>(i));
          disk_tick = tick;
          panels.update();
          run_pending();

          ASSERT_LE(panels.cpu.stats.cpus().size(), std::size_t{most_processors}) << tick;
          ASSERT_LE(panels.processes.stats.processes().size(), std::size_t{crowd_size}) << tick;
          ASSERT_EQ(panels.network.stats.networks().size(), 2u) << tick;
          ASSERT_EQ(panels.general.stats.sensors().size(), 2u) << tick;
        }
        if (phase.contents == Contents::crowd) {
          ASSERT_EQ(panels.processes.stats.processes().size(), std::size_t{crowd_size});
        }
        if (phase.contents == Contents::three) {
          ASSERT_EQ(panels.processes.stats.processes().size(), 3u);
        }
      }
    }
    end_rss = rss_anon_kib();
    // The same point of the cycle as at warm-up, so the same processes are listed.
    EXPECT_LE(open_descriptors(), warm_descriptors + 4);
  }
  run_pending();

  std::int64_t growth = end_rss - warm_rss;
  double measured_ticks = static_cast<double>((cycle_count - warm_up_cycles) * cycle_ticks());
  std::printf(
      "%llu ticks; anonymous resident memory %lld KiB after warm-up, %+lld KiB at the end: "
      "%.1f KiB per 10,000 ticks\n",
      static_cast<unsigned long long>(tick), static_cast<long long>(warm_rss),
      static_cast<long long>(growth), static_cast<double>(growth) * 10'000.0 / measured_ticks);
#ifdef VELMO_UNDER_ASAN
  // ASan holds freed memory in quarantine, so resident memory grows by design; LSan looks for
  // leaks instead.
  std::printf("under AddressSanitizer: resident memory not bounded here\n");
#else
  EXPECT_LT(growth, 2 * 1024) << "KiB of anonymous memory gained after warm-up";
#endif
}

}  // namespace
}  // namespace velmo
