// One timer tick of each panel against a kernel tree whose counters move on every tick, with
// real labels, bars and graphs whose channels are drained (so painting is included), each beside
// its floor: the same tree advanced and the panel's collector refreshed, without GTK. Heap
// allocations per tick are counted. Needs a display: run inside scripts/with-display.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "allocation_counter.h"
#include "built_interface.h"
#include "cpu.h"
#include "disk.h"
#include "general.h"
#include "memory.h"
#include "network.h"
#include "processes.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using system_stats::SystemStats;
using testing_support::BuiltInterface;

constexpr int processor_count = 16;
// An upper limit on the processes whose times move; the spacing chosen in Tree's constructor can
// give fewer.
constexpr int busy_processes = 10;

// Text built in a fixed buffer, so advancing the tree allocates nothing.
class Text {
 public:
  // The copy does not check for room, so the whole text must fit in the 8192 bytes of the buffer.
  Text& add(std::string_view s) {
    s.copy(buffer_ + size_, s.size());
    size_ += s.size();
    return *this;
  }
  // to_chars returns the end of the digits it wrote, and the new size is its distance from the
  // start: adding 42 at size 3 gives size 5.
  Text& add(std::uint64_t n) {
    size_ = static_cast<std::size_t>(
        std::to_chars(buffer_ + size_, buffer_ + sizeof buffer_, n).ptr - buffer_);
    return *this;
  }
  // Points into the buffer, so it has to be used before the next clear() and add().
  std::string_view view() const { return {buffer_, size_}; }
  void clear() { size_ = 0; }

 private:
  char buffer_[8192];
  std::size_t size_ = 0;
};

// One file of the tree, rewritten in place.
class LiveFile {
 public:
  // The stream creates the file with one newline and closes it within its statement. The open
  // below has no O_CREAT and relies on the file being there.
  explicit LiveFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).put('\n');
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0)
      std::abort();
  }
  // Leaves -1 behind so that the moved-from object closes nothing. The vectors of files need this
  // when they grow and move their elements.
  LiveFile(LiveFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~LiveFile() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  // Overwrites from offset 0 and then cuts off what is left of a longer old text. The file itself
  // stays the same, so a reader that keeps it open sees the new text. A short write aborts, since
  // a half-written file would spoil the measurement.
  void put(std::string_view text) const {
    if (::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0)
      std::abort();
  }

 private:
  int fd_ = -1;
};

// A machine's kernel files whose counters advance by one second's worth on each advance().
class Tree {
 public:
  explicit Tree(int processes) {
    std::string pattern = (fs::temp_directory_path() / "velmo-panel-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so pattern holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data()))
      std::abort();
    root_ = pattern;
    // Creates the file and returns it open. Where the result is not stored, as for the mounts, it
    // is written once and closed at the end of the statement.
    auto file = [this](const std::string& relative) { return LiveFile(root_ / relative); };
    stat_ = std::make_unique<LiveFile>(file("proc/stat"));
    meminfo_ = std::make_unique<LiveFile>(file("proc/meminfo"));
    uptime_ = std::make_unique<LiveFile>(file("proc/uptime"));
    file("proc/mounts")
        .put(
            "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
            "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
            "udev /dev devtmpfs rw,nosuid,relatime,size=8123456k,nr_inodes=2030864 0 0\n"
            "/dev/nvme0n1p2 / ext4 rw,relatime,errors=remount-ro 0 0\n"
            "tmpfs /run tmpfs rw,nosuid,nodev,noexec,relatime,size=1629272k 0 0\n"
            "/dev/nvme0n1p1 /boot/efi vfat rw,relatime,fmask=0077,dmask=0077 0 0\n"
            "/dev/sda1 /media/quil/data ext4 rw,relatime 0 0\n");
    // Four names with two counters each give 8 files, the size of bytes_. Another name here needs
    // a larger bytes_, because advance() indexes it by counter.
    for (const char* name : {"enp3s0", "wlp5s0", "lo", "docker0"}) {
      std::string statistics = std::string("sys/class/net/") + name + "/statistics/";
      counters_.push_back(file(statistics + "rx_bytes"));
      counters_.push_back(file(statistics + "tx_bytes"));
    }
    for (int i = 1; i <= 4; ++i)
      file("sys/class/hwmon/hwmon0/temp" + std::to_string(i) + "_label")
          .put("Core " + std::to_string(i) + "\n");
    for (int i = 1; i <= 4; ++i)
      temperatures_.push_back(file("sys/class/hwmon/hwmon0/temp" + std::to_string(i) + "_input"));
    temperatures_.push_back(file("sys/class/thermal/thermal_zone0/temp"));
    for (int pid = 1; pid <= processes; ++pid) {
      LiveFile stat = file("proc/" + std::to_string(pid) + "/stat");
      // Spreads the busy processes over the pids. For 300 processes the step is 300 / 10 + 1 = 31,
      // so pids 31, 62 and so on up to 279 are busy, nine in all. The others get one fixed text
      // and their files are closed.
      if (pid % (processes / busy_processes + 1) == 0 && busy_.size() < busy_processes) {
        busy_.push_back({pid, std::move(stat)});
      } else {
        process_text(pid, 1234);
        stat.put(text_.view());
      }
    }
    // Fills the files that have only their first newline so far, so a panel built on the new tree
    // finds complete figures.
    advance();
  }
  ~Tree() {
    // Errors go into a code that is dropped, because an exception must not leave a destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Valid only while the tree lives; the benchmarks declare the tree before the panel, so it is
  // destroyed after it.
  const char* c_str() const { return root_.c_str(); }

  void advance() {
    ++tick_;
    // Each processor's busy share moves on every tick; 100 ticks pass per second.
    std::uint64_t all_user = 0, all_idle = 0;
    for (int i = 0; i < processor_count; ++i) {
      // On tick 1 processor 2 is busy for 13 + 14 = 27 ticks and idle for 73. The two parts add up
      // to 100 for each processor, and both totals only grow.
      std::uint64_t busy = (tick_ * 13 + static_cast<std::uint64_t>(i) * 7) % 100;
      user_[i] += busy;
      idle_[i] += 100 - busy;
      // Sums the running totals, not this tick's share, so the machine's line stays equal to the
      // sum of the processors' lines.
      all_user += user_[i];
      all_idle += idle_[i];
    }
    text_.clear();
    text_.add("cpu  ").add(all_user).add(" 0 0 ").add(all_idle).add(" 0 0 0 0 0 0\n");
    for (int i = 0; i < processor_count; ++i)
      text_.add("cpu")
          .add(static_cast<std::uint64_t>(i))
          .add(" ")
          .add(user_[i])
          .add(" 0 0 ")
          .add(idle_[i])
          .add(" 0 0 0 0 0 0\n");
    text_.add("intr 199292 0 0 0\nctxt 1990473\nbtime 1700000000\nprocesses 52000\n");
    stat_->put(text_.view());

    text_.clear();
    // Stays from 9,000,000 to 9,999,999, so the subtractions below cannot wrap around. Tick 1
    // gives 9,007,919 available, 6,007,919 free and 3,007,919 cached.
    std::uint64_t available = 9'000'000 + (tick_ * 7919) % 1'000'000;
    text_.add("MemTotal:       16316360 kB\nMemFree:         ")
        .add(available - 3'000'000)
        .add(" kB\nMemAvailable:   ")
        .add(available)
        .add(" kB\nBuffers:          523412 kB\nCached:         ")
        .add(available - 6'000'000)
        .add(" kB\nSwapCached:            0 kB\nActive:         4123456 kB\n")
        .add("SwapTotal:      2097148 kB\nSwapFree:       2097148 kB\nShmem:           412345 kB\n")
        .add("SReclaimable:    312345 kB\nSUnreclaim:      123456 kB\n");
    meminfo_->put(text_.view());

    text_.clear();
    text_.add(90'000 + tick_).add(".27 1234567.89\n");
    uptime_->put(text_.view());

    for (std::size_t i = 0; i < counters_.size(); ++i) {
      // Adds less than 2,000,000 bytes a tick, at a different pace for each counter: on tick 1 the
      // first gains 104,729 and the second 209,458.
      bytes_[i] += (tick_ * 104'729 * (i + 1)) % 2'000'000;
      text_.clear();
      text_.add(bytes_[i]).add("\n");
      counters_[i].put(text_.view());
    }
    for (std::size_t i = 0; i < temperatures_.size(); ++i) {
      text_.clear();
      // In thousandths of a degree, from 40,000 to 69,999; on tick 1 the first sensor shows 40,977
      // and the second 42,477.
      text_.add(40'000 + (tick_ * 977 + i * 1500) % 30'000).add("\n");
      temperatures_[i].put(text_.view());
    }
    for (std::size_t i = 0; i < busy_.size(); ++i) {
      // Gains 0 to 99 ticks, so the order of the busiest processes shifts: on tick 1 the first
      // goes from 1000 to 1031 and the second to 1048.
      busy_[i].times += (tick_ * 31 + i * 17) % 100;
      process_text(busy_[i].pid, busy_[i].times);
      busy_[i].stat.put(text_.view());
    }
  }

 private:
  struct Busy {
    int pid;
    LiveFile stat;
    std::uint64_t times = 1000;
  };

  // Leaves the line in text_, replacing what was there, so the caller must write it out before
  // building another text. Only utime, field 14, varies between calls for one pid; the start time,
  // field 22, is 1000 + pid and stays fixed, so the process keeps its identity.
  void process_text(int pid, std::uint64_t utime) {
    text_.clear();
    text_.add(static_cast<std::uint64_t>(pid))
        .add(" (kworker/u16:3) S 2 0 0 0 -1 69238880 0 0 0 0 ")
        .add(utime)
        .add(" 567 0 0 20 0 1 0 ")
        .add(static_cast<std::uint64_t>(1000 + pid))
        .add(" 0 0 18446744073709551615 0 0 0 0 0 0 0 2147483647 0 0 0 0 17 3 0 0 0 0 0\n");
  }

  fs::path root_;
  // Scratch space shared by advance() and process_text(); each text starts with a clear().
  Text text_;
  std::uint64_t tick_ = 0;
  std::array<std::uint64_t, processor_count> user_{}, idle_{};
  std::array<std::uint64_t, 8> bytes_{};
  // Held by pointer because a LiveFile cannot be made without a path, and the root directory is
  // only known inside the constructor's body.
  std::unique_ptr<LiveFile> stat_, meminfo_, uptime_;
  std::vector<LiveFile> counters_, temperatures_;
  std::vector<Busy> busy_;
};

// Runs the default main context until nothing is ready. FALSE keeps it from waiting, so it returns
// even if a timer is still due later.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Times the tick in the loop, then the floor for as many iterations, and reports the ratio.
template <typename Tick, typename Floor>
void measure(benchmark::State& state, Tick&& tick, Floor&& floor) {
  // Past the first ticks, which grow buffers, rings and caches.
  for (int i = 0; i < 3; ++i)
    tick();
  // Read after the warm-up ticks, so their allocations are left out of the count.
  std::size_t before = testing_support::allocations.load();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    tick();
  auto ticked = std::chrono::steady_clock::now() - start;
  std::size_t allocated = testing_support::allocations.load() - before;
  auto iterations = static_cast<double>(state.iterations());

  // The floor gets the same warm-up. It runs outside the benchmark's own loop, so its time does
  // not enter the reported time and is taken by hand.
  for (int i = 0; i < 3; ++i)
    floor();
  std::size_t floor_before = testing_support::allocations.load();
  start = std::chrono::steady_clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    floor();
  auto floored = std::chrono::steady_clock::now() - start;
  std::size_t floor_allocated = testing_support::allocations.load() - floor_before;

  using ns = std::chrono::duration<double, std::nano>;
  state.counters["allocs_per_tick"] = static_cast<double>(allocated) / iterations;
  state.counters["floor_allocs"] = static_cast<double>(floor_allocated) / iterations;
  // Nanoseconds in total, to microseconds per tick: 2,000,000 ns over 100 iterations gives 20.
  state.counters["floor_us"] = ns(floored).count() / iterations / 1000.0;
  // The totals can be divided directly because both loops ran the same number of iterations. Where
  // both sides advance the tree, that cost is in both terms and draws the ratio towards 1.
  state.counters["ratio_to_floor"] = ns(ticked).count() / ns(floored).count();
}

void BM_GeneralTick(benchmark::State& state) {
  Tree tree(0);
  BuiltInterface interface;
  general::GeneralState panel = general::build_state(interface.get(), tree.c_str());
  measure(
      state,
      [&] {
        tree.advance();
        general::update(panel);
        drain();
      },
      [&] {
        tree.advance();
        // The uptime is not used otherwise; this keeps the compiler from dropping its computation.
        benchmark::DoNotOptimize(panel.stats.uptime());
        panel.stats.refresh_sensors();
      });
}
BENCHMARK(BM_GeneralTick);

void BM_ProcessesTick(benchmark::State& state) {
  Tree tree(static_cast<int>(state.range(0)));
  BuiltInterface interface;
  processes::ProcessState panel = processes::build_state(interface.get(), tree.c_str());
  measure(
      state,
      [&] {
        tree.advance();
        processes::update(panel);
        drain();
      },
      [&] {
        tree.advance();
        panel.stats.refresh_processes();
      });
}
// Nine processes move at either size, so the two runs differ in how many unchanged ones have to be
// gone through.
BENCHMARK(BM_ProcessesTick)->Arg(300)->Arg(1000);

void BM_CpuTick(benchmark::State& state) {
  Tree tree(0);
  BuiltInterface interface;
  cpu::CpuState panel = cpu::build_state(interface.get(), tree.c_str());
  measure(
      state,
      [&] {
        tree.advance();
        cpu::update(panel);
        drain();
      },
      [&] {
        tree.advance();
        panel.stats.refresh_cpu();
      });
}
BENCHMARK(BM_CpuTick);

void BM_MemoryTick(benchmark::State& state) {
  Tree tree(0);
  BuiltInterface interface;
  memory::MemoryState panel = memory::build_state(interface.get(), tree.c_str());
  measure(
      state,
      [&] {
        tree.advance();
        memory::update(panel);
        drain();
      },
      [&] {
        tree.advance();
        panel.stats.refresh_memory();
      });
}
BENCHMARK(BM_MemoryTick);

void BM_NetworkTick(benchmark::State& state) {
  Tree tree(0);
  BuiltInterface interface;
  network::NetworkState panel = network::build_state(interface.get(), tree.c_str());
  measure(
      state,
      [&] {
        tree.advance();
        network::update(panel);
        drain();
      },
      [&] {
        tree.advance();
        panel.stats.refresh_networks();
      });
}
BENCHMARK(BM_NetworkTick);

bool fake_query(const char* mount_point, system_stats::Space& out) {
  // Called from the worker's threads.
  static std::atomic<std::uint64_t> calls = 0;
  // The increment and the read are one atomic step, so calls running at the same time get
  // different numbers.
  std::uint64_t call = ++calls;
  // For "/" the second character is the terminator, which selects 122,000,000; a longer path gets
  // 488,000,000. The last value changes from call to call, so a new answer differs from the one
  // before.
  out = {4096, mount_point[1] ? 488'000'000u : 122'000'000u, 40'000'000 + call % 1000};
  return true;
}

// A tick of the disk panel up to both rows shown: the queries' round trip through the worker.
void BM_DiskTick(benchmark::State& state) {
  // Never advanced here: the mounts stay fixed, and the changing figures come from fake_query.
  Tree tree(0);
  BuiltInterface interface;
  // The panel's own rows, behind a handler that also counts the answers shown.
  auto [answers, receiver] = make_main_loop_channel<disk::SpaceAnswer>();
  // Shared so that the count stays valid for both the handler and this function, whichever lasts
  // longer. It needs no atomic, since the handler runs while this thread iterates the default
  // context.
  auto shown = std::make_shared<std::size_t>(0);
  std::move(receiver).attach(
      g_main_context_default(),
      [display = disk::build_display(interface.get()), shown](disk::SpaceAnswer answer) mutable {
        disk::show_space(display, answer);
        ++*shown;
      });
  disk::DiskState panel{disk::SpaceWorker(disk::mount_points, std::move(answers), fake_query),
                        tree.c_str()};
  const std::array<std::string_view, 2> watched = {disk::root_mount_point, disk::data_mount_point};
  measure(
      state,
      [&] {
        // Taken before the update, so the wait counts only new answers: from 6 shown it goes on
        // until 8.
        std::size_t before = *shown;
        disk::update(panel);
        // TRUE makes each iteration sleep until something is ready instead of spinning. The loop
        // ends only when an answer for each watched mount point has been shown.
        while (*shown < before + watched.size())
          g_main_context_iteration(nullptr, TRUE);
        drain();
      },
      [&] {
        // What the panel's collector does on each tick: list the mounts and query both.
        SystemStats stats = SystemStats::for_disks(watched, tree.c_str());
        for (const system_stats::Disk& disk : stats.disks())
          benchmark::DoNotOptimize(system_stats::disk_space(disk.mount_point.c_str(), fake_query));
      });
}
BENCHMARK(BM_DiskTick);

// The four panels of the one-second timers, as one second of the running program.
void BM_EverySecond(benchmark::State& state) {
  Tree tree(300);
  BuiltInterface interface;
  cpu::CpuState cpu = cpu::build_state(interface.get(), tree.c_str());
  memory::MemoryState memory = memory::build_state(interface.get(), tree.c_str());
  network::NetworkState network = network::build_state(interface.get(), tree.c_str());
  processes::ProcessState processes = processes::build_state(interface.get(), tree.c_str());
  measure(
      state,
      [&] {
        // One advance serves the four panels, here and in the floor, so adding up the single
        // benchmarks would count that work several times.
        tree.advance();
        cpu::update(cpu);
        memory::update(memory);
        network::update(network);
        processes::update(processes);
        // Runs after the four updates, so what they queued is handled together.
        drain();
      },
      [&] {
        tree.advance();
        cpu.stats.refresh_cpu();
        memory.stats.refresh_memory();
        network.stats.refresh_networks();
        processes.stats.refresh_processes();
      });
}
BENCHMARK(BM_EverySecond);

}  // namespace
}  // namespace velmo

int main(int argc, char** argv) {
  // Unlike gtk_init, this returns false without a display instead of ending the program. It also
  // takes GTK's own options out of argv before the benchmark library rejects those it does not
  // know.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run inside scripts/with-display\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
