#pragma once

// The figures the collector hands out, one type for each kind.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo::system_stats {

namespace detail {
class ProcessTable;
}  // namespace detail

struct Cpu {
  float usage = 0;  // percent, 0..100
};

// `bytes` counted over `nanoseconds` as whole bytes a second, rounded to nearest (halves up);
// 0 for an interval under 50 ms, too short to measure. The interval is taken to the nearest
// tenth of a second: a seconds timer wakes early or late by milliseconds, tens of them on a busy
// machine, and the bytes of a steady second stay what they are, while a gap of any length gives
// its mean.
std::uint64_t bytes_per_second(std::uint64_t bytes, std::int64_t nanoseconds);

struct NetworkInterface {
  std::string name;  // the directory entry's bytes as they are

  // Bytes since the refresh before; 0 when a counter went backwards (a driver reset).
  std::uint64_t transmitted() const {
    return tx_bytes >= tx_bytes_previous ? tx_bytes - tx_bytes_previous : 0;
  }
  std::uint64_t received() const {
    return rx_bytes >= rx_bytes_previous ? rx_bytes - rx_bytes_previous : 0;
  }
  // The same over the time that passed between the two readings.
  std::uint64_t transmitted_per_second() const { return bytes_per_second(transmitted(), interval); }
  std::uint64_t received_per_second() const { return bytes_per_second(received(), interval); }

  // Counters as read at the last two refreshes; one that can't be read counts as 0.
  std::uint64_t rx_bytes = 0;
  std::uint64_t rx_bytes_previous = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t tx_bytes_previous = 0;
  std::int64_t interval = 0;  // nanoseconds of the monotonic clock between the two readings
};

struct Disk {
  std::string mount_point;
};

struct DiskSpace {
  std::uint64_t total = 0;      // bytes
  std::uint64_t available = 0;  // bytes, never above total
};

struct Process {
  std::int32_t pid = 0;
  // The kernel's raw bytes: may hold spaces, parentheses, newlines and invalid UTF-8. As read at
  // the last refresh where times come from the stat file; where they come from the clock, as
  // first seen or as SystemStats::refresh_names last read it.
  std::string_view name() const { return name_; }
  float cpu_usage = 0;  // percent of one processor, up to 100 × processors

 private:
  friend class detail::ProcessTable;
  std::string name_;
  // Clock ticks of CPU time, all threads: (14) utime + (15) stime, or the process's CPU-time
  // clock, which the kernel splits into those two.
  std::uint64_t times_ = 0;
  bool had_times_ = false;  // utime or stime was not 0 at the last refresh
  bool stat_only_ = false;  // ended (a zombie) or refused its clock: only its stat file tells
  std::uint64_t start_time_ = 0;
  std::uint32_t seen_ = 0;    // generation of the last listing it was in
  std::int64_t read_at_ = 0;  // when the part of that refresh that read it began
  int stat_fd_ = -1;          // /proc/<pid>/stat kept open; the table closes it
  int comm_fd_ = -1;          // /proc/<pid>/comm, kept open once its name is asked for
  // While open, this very process is alive and its times come from `clock_`: a pid taken over
  // by a new process has another pidfd. The table closes it.
  int pidfd_ = -1;
  clockid_t clock_ = 0;
};

struct Sensor {
  std::string label;
  float temperature = 0;  // degrees Celsius
};

struct Space {
  std::uint64_t block_size = 0;
  std::uint64_t blocks = 0;
  std::uint64_t blocks_available = 0;
};

}  // namespace velmo::system_stats
