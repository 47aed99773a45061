// Process CPU times by clock against the same processes' stat files, on real processes in fresh
// PID and mount namespaces of the test's own. Needs root, and skips without it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "pid_namespace.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

namespace fs = std::filesystem;
using testing_support::in_pid_namespace;
using testing_support::Report;
using testing_support::run_time;
using testing_support::start_process;
using testing_support::wait_for_run_time;

// Descriptors of this process that are pidfds, the lowest of them, and those that are
// /proc/<pid>/stat files.
void count_held(std::size_t& pidfds, int& lowest_pidfd, std::size_t& stat_files) {
  pidfds = stat_files = 0;
  lowest_pidfd = -1;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = fs::read_symlink(entry.path(), error).string();
    int fd = std::stoi(entry.path().filename().string());
    if (target == "anon_inode:[pidfd]") {
      ++pidfds;
      lowest_pidfd = lowest_pidfd < 0 ? fd : std::min(lowest_pidfd, fd);
    } else if (target.starts_with("/proc/") && target.ends_with("/stat") && target != "/proc/stat")
      ++stat_files;
  }
}

const Process* listed(const SystemStats& stats, pid_t pid) {
  for (const Process& process : stats.processes())
    if (process.pid == pid)
      return &process;
  return nullptr;
}

// Sets the last pid the namespace handed out: the next process gets the one after it.
bool set_last_pid(pid_t pid) {
  FILE* last_pid = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
  if (!last_pid)
    return false;
  bool written = std::fprintf(last_pid, "%d", pid) > 0;
  return std::fclose(last_pid) == 0 && written;
}

// A busy process that started since the last refresh, over its first two refreshes: "<key>_first
// <share> <name>" (a new process: share 0) and "<key>_second <share>".
void report_first_two_shares(FILE* out, SystemStats& clocks, pid_t pid, const char* key) {
  wait_for_run_time(pid, 0, 0.2);
  clocks.refresh_processes();
  const Process* first = listed(clocks, pid);
  std::fprintf(out, "%s_first %f %s\n", key, first ? first->cpu_usage : -1.0,
               first ? std::string(first->name()).c_str() : "-");
  wait_for_run_time(pid, run_time(pid), 0.2);
  clocks.refresh_processes();
  const Process* second = listed(clocks, pid);
  std::fprintf(out, "%s_second %f\n", key, second ? second->cpu_usage : -1.0);
}

// A root whose proc is the namespace's /proc, by a path other than "/": the stat-file path.
struct ProcByStatFiles {
  ProcByStatFiles() {
    std::string pattern = (fs::temp_directory_path() / "velmo-proc-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
      path = pattern;
    fs::create_directory_symlink("/proc", path / "proc");
  }
  ~ProcByStatFiles() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

class ProcessClocks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "PID namespaces need root";
  }
};

// Shares by clock and by stat file of the same processes over the same second agree within the
// rounding of two ticks (each path rounds its times down to one), busy worker threads beside an
// idle main thread included; the clock path holds a pidfd a process and no stat file.
TEST_F(ProcessClocks, AgreeWithStatFilesOverTheSameInterval) {
  Report report = in_pid_namespace([](FILE* out) {
    pid_t workers = start_process("workers", 2, false);
    pid_t spinner = start_process("spinner", 0, true);
    pid_t sleeper = start_process("sleeper", 0, false);
    // A share is measured only for a process that had run for a tick at the refresh before.
    wait_for_run_time(spinner, 0, 0.05);
    wait_for_run_time(workers, 0, 0.05);
    ProcByStatFiles by_stat;
    SystemStats clocks = SystemStats::for_processes("/");
    SystemStats stat_files = SystemStats::for_processes(by_stat.path.c_str());
    // Clocks start at the second listing: the first keeps nothing open.
    clocks.refresh_processes();
    stat_files.refresh_processes();
    double base = run_time(spinner);
    auto start = std::chrono::steady_clock::now();
    if (!wait_for_run_time(spinner, base, 1.0))
      std::fputs("error the spinner did not run\n", out);
    clocks.refresh_processes();
    stat_files.refresh_processes();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(out, "seconds %f\n", seconds);
    for (auto [name, pid] : {std::pair{"workers", workers}, std::pair{"spinner", spinner},
                             std::pair{"sleeper", sleeper}}) {
      const Process* by_clock = listed(clocks, pid);
      const Process* by_file = listed(stat_files, pid);
      if (by_clock && by_file)
        std::fprintf(out, "%s %f %f %.*s\n", name, by_clock->cpu_usage, by_file->cpu_usage,
                     static_cast<int>(by_clock->name().size()), by_clock->name().data());
    }
    std::size_t pidfds, stat_fds;
    int lowest_pidfd;
    count_held(pidfds, lowest_pidfd, stat_fds);
    std::fprintf(out, "listed %zu %zu\nheld %zu %zu\nlowest_pidfd %d\n", clocks.processes().size(),
                 stat_files.processes().size(), pidfds, stat_fds, lowest_pidfd);
  });
  ASSERT_EQ(report.count("error"), 0u) << ::testing::PrintToString(report["error"]);
  double seconds = std::stod(report["seconds"].at(0));
  double two_ticks = 2 * 100.0 / (seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
  for (const char* name : {"workers", "spinner", "sleeper"}) {
    const std::vector<std::string>& figures = report[name];
    ASSERT_EQ(figures.size(), 3u) << name << " was not listed by both";
    double by_clock = std::stod(figures[0]), by_file = std::stod(figures[1]);
    EXPECT_NEAR(by_clock, by_file, two_ticks) << name;
    EXPECT_EQ(figures[2], name);
  }
  // Two spinning threads with an idle main thread: the clock counts every thread. How much of a
  // processor a spinner gets depends on what else runs (two loaded cores gave 49.7), so the
  // floor is only far above the two ticks the paths may differ by.
  EXPECT_GT(std::stod(report["workers"][0]), 10.0);
  EXPECT_GT(std::stod(report["spinner"][0]), 10.0);
  EXPECT_EQ(std::stod(report["sleeper"][0]), 0.0);
  // Each handle lists the same processes: init, the three and none else.
  EXPECT_EQ(report["listed"], (std::vector<std::string>{"4", "4"}));
  // A pidfd for each process the clocks time; the only stat files are the other handle's.
  EXPECT_EQ(report["held"], (std::vector<std::string>{"4", "4"}));
  // Out of select()'s range, as the collector's other descriptors.
  EXPECT_GE(std::stoi(report["lowest_pidfd"].at(0)), FD_SETSIZE);
}

// A pid that a new process takes over is a new process to the clocks: its name, and a share of
// 0 for its first interval, then its own; an ended process leaves the list; a shown name is read
// again after a change.
TEST_F(ProcessClocks, PidTakenOverIsANewProcessAndEndedOnesLeave) {
  Report report = in_pid_namespace([](FILE* out) {
    pid_t old = start_process("old", 0, true);
    pid_t ending = start_process("ending", 0, false);
    wait_for_run_time(old, 0, 0.05);
    SystemStats clocks = SystemStats::for_processes("/");
    clocks.refresh_processes();
    double base = run_time(old);
    wait_for_run_time(old, base, 0.2);
    clocks.refresh_processes();
    std::fprintf(out, "old %f\n", listed(clocks, old) ? listed(clocks, old)->cpu_usage : -1.0);

    // The same pid again, for a new process: the kernel hands out the pid after ns_last_pid.
    ::kill(old, SIGKILL);
    ::waitpid(old, nullptr, 0);
    ::kill(ending, SIGKILL);
    ::waitpid(ending, nullptr, 0);
    if (!set_last_pid(old - 1)) {
      std::fputs("error ns_last_pid\n", out);
      return;
    }
    pid_t reborn = start_process("reborn", 0, true);
    std::fprintf(out, "same_pid %d\n", reborn == old ? 1 : 0);
    report_first_two_shares(out, clocks, reborn, "reborn");
    std::fprintf(out, "ending_listed %d\n", listed(clocks, ending) ? 1 : 0);

    // A name changed since the process was first seen is read again when asked for.
    clocks.refresh_processes();
    auto report_name_after_renaming = [&](const char* name, const char* key) {
      ::prctl(PR_SET_NAME, name, 0, 0, 0);
      clocks.refresh_processes();
      std::int32_t self = ::getpid();
      clocks.refresh_names(std::span<const std::int32_t>(&self, 1));
      const Process* init = listed(clocks, self);
      std::fprintf(out, "%s %s\n", key, init ? std::string(init->name()).c_str() : "-");
    };
    report_name_after_renaming("renamed", "init_name");
    // Exactly as the kernel keeps it: /proc/<pid>/status, for one, would write "back\\slash".
    report_name_after_renaming("back\\slash", "escaped_name");
  });
  ASSERT_EQ(report.count("error"), 0u) << ::testing::PrintToString(report["error"]);
  ASSERT_EQ(report["same_pid"], std::vector<std::string>{"1"});
  EXPECT_GT(std::stod(report["old"].at(0)), 0.0);
  EXPECT_EQ(report["reborn_first"], (std::vector<std::string>{"0.000000", "reborn"}));
  EXPECT_EQ(report["ending_listed"], std::vector<std::string>{"0"});
  EXPECT_GT(std::stod(report["reborn_second"].at(0)), 0.0);
  EXPECT_EQ(report["init_name"], std::vector<std::string>{"renamed"});
  EXPECT_EQ(report["escaped_name"], std::vector<std::string>{"back\\slash"});
}

// While no pid is handed out, the processes known are read again without listing /proc: a busy
// one goes on being measured and one that ends leaves. A pid cursor set back (which only a
// checkpoint-restore tool can do) hides a process started meanwhile, which shows that nothing
// was listed; the next pid handed out brings listing back, and both are found as new processes.
TEST_F(ProcessClocks, KnownProcessesAreReadWithoutListingWhileNoPidIsHandedOut) {
  Report report = in_pid_namespace([](FILE* out) {
    pid_t spinner = start_process("spinner", 0, true);
    pid_t ending = start_process("ending", 0, false);
    wait_for_run_time(spinner, 0, 0.05);
    SystemStats clocks = SystemStats::for_processes("/");
    // A listing counts once no pid was handed out since the one before it.
    for (int i = 0; i < 3; ++i)
      clocks.refresh_processes();
    double base = run_time(spinner);
    wait_for_run_time(spinner, base, 0.2);
    clocks.refresh_processes();
    const Process* busy = listed(clocks, spinner);
    std::fprintf(out, "spinner %f\n", busy ? busy->cpu_usage : -1.0);

    ::kill(ending, SIGKILL);
    ::waitpid(ending, nullptr, 0);
    clocks.refresh_processes();
    std::fprintf(out, "ending_listed %d\n", listed(clocks, ending) ? 1 : 0);

    // The namespace hands out pids in order: the one before hidden's was the last before it.
    pid_t hidden = start_process("hidden", 0, false);
    if (!set_last_pid(hidden - 1)) {
      std::fputs("error ns_last_pid\n", out);
      return;
    }
    clocks.refresh_processes();
    std::fprintf(out, "hidden_listed %d\n", listed(clocks, hidden) ? 1 : 0);

    pid_t late = start_process("late", 0, true);
    report_first_two_shares(out, clocks, late, "late");
    std::fprintf(out, "hidden_found %d\n", listed(clocks, hidden) ? 1 : 0);
  });
  ASSERT_EQ(report.count("error"), 0u) << ::testing::PrintToString(report["error"]);
  EXPECT_GT(std::stod(report["spinner"].at(0)), 10.0);
  EXPECT_EQ(report["ending_listed"], std::vector<std::string>{"0"});
  EXPECT_EQ(report["hidden_listed"], std::vector<std::string>{"0"});
  EXPECT_EQ(report["late_first"], (std::vector<std::string>{"0.000000", "late"}));
  EXPECT_EQ(report["hidden_found"], std::vector<std::string>{"1"});
  EXPECT_GT(std::stod(report["late_second"].at(0)), 10.0);
}

// The namespace's pids 2 and 3, with a process named "hidden" on 2 that no refresh of `clocks`
// has listed: forked after the pid cursor was put back below 3, which was then set again, as if
// it had been there all along. Refreshes that list only the pids handed out since do not find
// it; one that lists all of /proc does. -1 when the namespace's pids were not as expected.
pid_t hide_a_process(FILE* out, SystemStats& clocks) {
  pid_t gap = start_process("gap", 0, false);
  pid_t kept = start_process("kept", 0, false);
  ::kill(gap, SIGKILL);
  ::waitpid(gap, nullptr, 0);
  // Caught up: two refreshes list, the third has nothing to list.
  for (int i = 0; i < 3; ++i)
    clocks.refresh_processes();
  if (gap != 2 || kept != 3 || !set_last_pid(1)) {
    std::fputs("error pids\n", out);
    return -1;
  }
  pid_t hidden = start_process("hidden", 0, false);
  if (hidden != gap || !set_last_pid(kept)) {
    std::fputs("error hidden pid\n", out);
    return -1;
  }
  clocks.refresh_processes();
  std::fprintf(out, "hidden_listed %d\n", listed(clocks, hidden) ? 1 : 0);
  return hidden;
}

// After a new pid only the entries of /proc from the pids handed out since are listed: a busy
// process started a second ago is in the list at the next refresh, with its share at the one
// after, while a process below those pids that no listing has seen stays unlisted.
TEST_F(ProcessClocks, NewProcessIsFoundByListingOnlyFromTheNewPids) {
  Report report = in_pid_namespace([](FILE* out) {
    SystemStats clocks = SystemStats::for_processes("/");
    pid_t hidden = hide_a_process(out, clocks);
    if (hidden < 0)
      return;
    // Far above the known pids, so that nothing between is what is found.
    if (!set_last_pid(99)) {
      std::fputs("error ns_last_pid\n", out);
      return;
    }
    pid_t busy = start_process("busy", 0, true);
    std::fprintf(out, "busy_pid %d\n", busy);
    report_first_two_shares(out, clocks, busy, "busy");
    std::fprintf(out, "hidden_found %d\n", listed(clocks, hidden) ? 1 : 0);
  });
  ASSERT_EQ(report.count("error"), 0u) << ::testing::PrintToString(report["error"]);
  EXPECT_EQ(report["hidden_listed"], std::vector<std::string>{"0"});
  EXPECT_EQ(report["busy_pid"], std::vector<std::string>{"100"});
  EXPECT_EQ(report["busy_first"], (std::vector<std::string>{"0.000000", "busy"}));
  EXPECT_GT(std::stod(report["busy_second"].at(0)), 10.0);
  EXPECT_EQ(report["hidden_found"], std::vector<std::string>{"0"});
}

// Pids that wrap (here the cursor put back below the highest pid, as a wrap puts it back to the
// lowest free one) may hand a new process any pid: the next refresh lists all of /proc, and
// finds it and the process that no listing had seen.
TEST_F(ProcessClocks, PidsThatWrapListAllOfProc) {
  Report report = in_pid_namespace([](FILE* out) {
    SystemStats clocks = SystemStats::for_processes("/");
    pid_t hidden = hide_a_process(out, clocks);
    if (hidden < 0)
      return;
    pid_t high = -1;
    if (set_last_pid(99))
      high = start_process("high", 0, false);
    clocks.refresh_processes();
    clocks.refresh_processes();
    std::fprintf(out, "high_listed %d\nhidden_listed_after_high %d\n", listed(clocks, high) ? 1 : 0,
                 listed(clocks, hidden) ? 1 : 0);
    pid_t wrapped = -1;
    if (set_last_pid(4))
      wrapped = start_process("wrapped", 0, false);
    std::fprintf(out, "wrapped_pid %d\n", wrapped);
    clocks.refresh_processes();
    std::fprintf(out, "wrapped_listed %d\nhidden_found %d\n", listed(clocks, wrapped) ? 1 : 0,
                 listed(clocks, hidden) ? 1 : 0);
  });
  ASSERT_EQ(report.count("error"), 0u) << ::testing::PrintToString(report["error"]);
  EXPECT_EQ(report["hidden_listed"], std::vector<std::string>{"0"});
  EXPECT_EQ(report["high_listed"], std::vector<std::string>{"1"});
  EXPECT_EQ(report["hidden_listed_after_high"], std::vector<std::string>{"0"});
  EXPECT_EQ(report["wrapped_pid"], std::vector<std::string>{"5"});
  EXPECT_EQ(report["wrapped_listed"], std::vector<std::string>{"1"});
  EXPECT_EQ(report["hidden_found"], std::vector<std::string>{"1"});
}

// After a wrap the new pids come below processes that have run all along. Only the pids handed
// out since are listed: a busy process among them is found at the next refresh and has its share
// at the one after, the known busy one above them keeps its share, and a process above them that
// no listing has seen stays unlisted.
TEST_F(ProcessClocks, AfterAWrapOnlyTheNewPidsAreListed) {
  Report report = in_pid_namespace([](FILE* out) {
    SystemStats clocks = SystemStats::for_processes("/");
    if (!set_last_pid(49)) {
      std::fputs("error ns_last_pid\n", out);
      return;
    }
    pid_t spinner = start_process("spinner", 0, true);
    wait_for_run_time(spinner, 0, 0.05);
    for (int i = 0; i < 3; ++i)
      clocks.refresh_processes();
    // The wrap, then two refreshes that list all of /proc and one that has nothing to list.
    if (!set_last_pid(9) || start_process("wrapped", 0, false) != 10) {
      std::fputs("error wrap\n", out);
      return;
    }
    for (int i = 0; i < 3; ++i)
      clocks.refresh_processes();
    pid_t hidden = -1;
    if (set_last_pid(59))
      hidden = start_process("hidden", 0, false);
    if (hidden != 60 || !set_last_pid(10)) {
      std::fputs("error hidden pid\n", out);
      return;
    }
    clocks.refresh_processes();
    pid_t late = start_process("late", 0, true);
    std::fprintf(out, "late_pid %d\n", late);
    report_first_two_shares(out, clocks, late, "late");
    const Process* known = listed(clocks, spinner);
    std::fprintf(out, "spinner %f\nhidden_found %d\n", known ? known->cpu_usage : -1.0,
                 listed(clocks, hidden) ? 1 : 0);
  });
  ASSERT_EQ(report.count("error"), 0u) << ::testing::PrintToString(report["error"]);
  EXPECT_EQ(report["late_pid"], std::vector<std::string>{"11"});
  EXPECT_EQ(report["late_first"], (std::vector<std::string>{"0.000000", "late"}));
  EXPECT_GT(std::stod(report["late_second"].at(0)), 10.0);
  EXPECT_GT(std::stod(report["spinner"].at(0)), 10.0);
  EXPECT_EQ(report["hidden_found"], std::vector<std::string>{"0"});
}

// A /proc/loadavg that is not the kernel's (a container's stand-in, such as lxcfs's) may not
// follow every pid: with one there, /proc is listed at every refresh, and a process started
// while its last pid stays put is found.
TEST_F(ProcessClocks, ListsAtEveryRefreshUnderAStandInLoadavg) {
  Report report = in_pid_namespace([](FILE* out) {
    char stand_in[] = "/tmp/velmo-loadavg-XXXXXX";
    int fd = ::mkstemp(stand_in);
    constexpr char frozen[] = "0.00 0.00 0.00 1/2 1\n";
    bool made = fd >= 0 && ::write(fd, frozen, sizeof frozen - 1) == sizeof frozen - 1;
    if (fd >= 0)
      ::close(fd);
    // The bind mount holds the file; the namespace's end takes the mount.
    made = made && ::mount(stand_in, "/proc/loadavg", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(stand_in);
    if (!made) {
      std::fputs("error stand-in loadavg\n", out);
      return;
    }
    SystemStats clocks = SystemStats::for_processes("/");
    for (int i = 0; i < 3; ++i)
      clocks.refresh_processes();
    pid_t late = start_process("late", 0, false);
    clocks.refresh_processes();
    std::fprintf(out, "late_listed %d\n", listed(clocks, late) ? 1 : 0);
  });
  ASSERT_EQ(report.count("error"), 0u) << ::testing::PrintToString(report["error"]);
  EXPECT_EQ(report["late_listed"], std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace velmo::system_stats
