#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fake_root.h"
#include "system_stats/kernel_file.h"
#include "system_stats/processes.h"
#include "system_stats/system_stats.h"

namespace velmo::system_stats {
namespace {

using testing_support::FakeRoot;

// /proc/<pid>/stat: (1) pid (2) (comm) (3) state … (14) utime (15) stime … (22) starttime …
std::string process_stat(int pid, std::string_view name, std::uint64_t utime, std::uint64_t stime,
                         std::uint64_t start_time = 1000) {
  // Eleven fields, from the state S to the 0 before utime, put utime and stime at places 14 and
  // 15; the six after stime put the start time at 22. Adding or dropping one here would shift
  // every figure the tests rely on.
  return std::to_string(pid) + " (" + std::string(name) + ") S 1 1 1 0 -1 4194560 100 0 0 0 " +
         std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 1 0 " +
         std::to_string(start_time) + " 1000000 100 18446744073709551615 1 1 0 0 0 0 0 0 0\n";
}

// /proc/stat of `processors` processors with `all` ticks in total on the machine-wide line.
std::string machine_stat(std::uint64_t all, int processors = 2) {
  // The whole total sits in the first field and the rest are 0, so the difference between two
  // calls is exactly the difference of their `all` arguments.
  std::string text = "cpu  " + std::to_string(all) + " 0 0 0 0 0 0 0 0 0\n";
  // The number of processors is conveyed by these per-processor lines alone; their own ticks stay
  // 0.
  for (int i = 0; i < processors; ++i)
    text += "cpu" + std::to_string(i) + " 0 0 0 0\n";
  return text + "intr 1\n";
}

class Processes : public ::testing::Test {
 protected:
  void write_process(int pid, std::string_view name, std::uint64_t utime, std::uint64_t stime,
                     std::uint64_t start_time = 1000) {
    // Called again for the same pid, this gives the process its next reading. The start time must
    // stay the same, or the pid counts as a new process.
    root.write("proc/" + std::to_string(pid) + "/stat",
               process_stat(pid, name, utime, stime, start_time));
  }
  // Keeps the order of the list, so comparisons with the result check the sorting as well as the
  // members.
  static std::vector<std::int32_t> pids(const SystemStats& stats) {
    std::vector<std::int32_t> result;
    for (const Process& process : stats.processes())
      result.push_back(process.pid);
    return result;
  }
  // Throws for an unlisted pid, so a missing process fails the test instead of leaving a reference
  // to nothing. Tests look the process up again after each refresh.
  static const Process& process(const SystemStats& stats, std::int32_t pid) {
    for (const Process& process : stats.processes()) {
      if (process.pid == pid)
        return process;
    }
    throw std::runtime_error("no process " + std::to_string(pid));
  }
  FakeRoot root;
};

class ProcessNames : public Processes, public ::testing::WithParamInterface<std::string> {};

TEST_P(ProcessNames, NameIsTheKernelsBytesBetweenTheFirstAndLastParenthesis) {
  root.write("proc/stat", machine_stat(1000));
  write_process(42, GetParam(), 7, 3, 555);
  SystemStats stats = SystemStats::for_processes(root.c_str());
  ASSERT_EQ(stats.processes().size(), 1u);
  EXPECT_EQ(stats.processes()[0].pid, 42);
  EXPECT_EQ(stats.processes()[0].name(), GetParam());

  // The fields after the name were found where they are: a share comes out right.
  root.write("proc/stat", machine_stat(1200));
  // From 7+3 to 57+53 is 100 ticks; the machine gained 200 over two processors, 100 each, so the
  // share is 100.
  write_process(42, GetParam(), 57, 53, 555);
  stats.refresh_processes();
  EXPECT_FLOAT_EQ(stats.processes()[0].cpu_usage, 100);
}

// Several names imitate the end of the name field. The last one even carries utime 999, stime 999
// and start time 1 in the right places: a parser stopping at its first ")" would see times that
// never move and report 0 instead of 100. Cases are named by index because test names can't hold
// such characters.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessNames,
                         ::testing::Values("bash", "a) (b", "with spaces", "new\nline",
                                           std::string("\xff\xfe\x80 invalid UTF-8"),
                                           "fifteen_chars15", "(sd-pam)", ") S 1 2 3 (", "",
                                           "x) S 1 1 1 0 -1 0 0 0 0 0 999 999 0 0 20 0 1 0 1"),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Processes, ListFollowsTheProcessesThatComeAndGo) {
  root.write("proc/stat", machine_stat(1000));
  write_process(1, "init", 1, 1);
  write_process(300, "old", 1, 1);
  // Not processes: other entries, a numeric file, non-canonical numbers, a pid out of range.
  root.write("proc/self/stat", process_stat(1, "self", 1, 1));
  root.write("proc/77", "");
  // A leading zero is rejected even though 0010 would read as a number, and 9999999999 doesn't fit
  // a 32-bit pid.
  root.write("proc/0010/stat", process_stat(10, "zero", 1, 1));
  root.write("proc/9999999999/stat", process_stat(1, "big", 1, 1));
  root.write("proc/uptime", "1.0 1.0\n");
  SystemStats stats = SystemStats::for_processes(root.c_str());
  EXPECT_EQ(pids(stats), (std::vector<std::int32_t>{1, 300}));

  root.remove("proc/300");
  write_process(20, "new", 1, 1);
  write_process(5, "newer", 1, 1);
  stats.refresh_processes();
  // 20 was written before 5, yet the list comes out in pid order.
  EXPECT_EQ(pids(stats), (std::vector<std::int32_t>{1, 5, 20}));
  EXPECT_EQ(process(stats, 5).name(), "newer");
}

TEST_F(Processes, ProcessVanishingMidScanIsNotListed) {
  root.write("proc/stat", machine_stat(1000));
  write_process(1, "init", 1, 1);
  write_process(2, "two", 1, 1);
  SystemStats stats = SystemStats::for_processes(root.c_str());
  // In turn: an empty file, a name never closed, a line that ends after utime, a utime that is no
  // number, and one too large for 64 bits. Each makes the process count as gone for that refresh,
  // while pid 1 stays listed.
  for (const char* stat :
       {"", "2 (two", "2 (two) S 1 1 1 0 -1 0 0 0 0 0 5",
        "2 (two) S 1 1 1 0 -1 0 0 0 0 0 x 5 0 0 20 0 1 0 1000",
        "2 (two) S 1 1 1 0 -1 0 0 0 0 0 99999999999999999999999 5 0 0 20 0 1 0 1"}) {
    root.write("proc/2/stat", stat);
    stats.refresh_processes();
    EXPECT_EQ(pids(stats), (std::vector<std::int32_t>{1})) << ::testing::PrintToString(stat);
  }
  // Now the pid's directory is there without a stat file.
  root.remove("proc/2/stat");
  stats.refresh_processes();
  EXPECT_EQ(pids(stats), (std::vector<std::int32_t>{1}));
}

// Two readings of the machine total and of one process, with the share expected from them, in
// percent of one processor.
struct ShareCase {
  const char* what;
  int processors;
  std::uint64_t all_before, all_after;
  std::uint64_t utime_before, stime_before;
  std::uint64_t utime_after, stime_after;
  float share;
};

class ProcessShare : public Processes, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ProcessShare, ShareOfOneProcessor) {
  const ShareCase& c = GetParam();
  root.write("proc/stat", machine_stat(c.all_before, c.processors));
  write_process(7, "work", c.utime_before, c.stime_before);
  SystemStats stats = SystemStats::for_processes(root.c_str());
  EXPECT_EQ(stats.processes()[0].cpu_usage, 0) << "0 at creation";
  root.write("proc/stat", machine_stat(c.all_after, c.processors));
  write_process(7, "work", c.utime_after, c.stime_after);
  stats.refresh_processes();
  EXPECT_FLOAT_EQ(stats.processes()[0].cpu_usage, c.share);
}

// In half_of_one the process goes from 20 to 70 ticks: 50 of 100, so 50. The capped case gains 500
// ticks, which would be 500, but two processors allow 200 at most. A process with no ticks at all
// at the first reading gets 0 although it gained 100; one tick of stime is enough for it to be
// measured.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessShare,
    ::testing::Values(
        // Δall 200 over 2 processors: 100 ticks a processor.
        ShareCase{"half_of_one", 2, 1000, 1200, 10, 10, 40, 30, 50},
        ShareCase{"two_busy_processors", 2, 1000, 1200, 100, 50, 200, 150, 200},
        ShareCase{"capped_at_processors_times_100", 2, 1000, 1200, 100, 50, 400, 250, 200},
        ShareCase{"one_processor_capped", 1, 1000, 1100, 1, 0, 500, 0, 100},
        ShareCase{"times_went_backwards", 2, 1000, 1200, 100, 50, 10, 5, 0},
        ShareCase{"no_times_before", 2, 1000, 1200, 0, 0, 50, 50, 0},
        ShareCase{"stime_alone_counts", 2, 1000, 1200, 0, 1, 0, 51, 50},
        // Nothing can be measured against a total that went backwards: 0, not the cap.
        ShareCase{"all_went_backwards", 2, 1200, 1000, 10, 10, 11, 10, 0},
        ShareCase{"all_stood_still", 2, 1000, 1000, 10, 10, 11, 10, 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Processes, ReusedPidIsANewProcess) {
  root.write("proc/stat", machine_stat(1000));
  write_process(7, "old", 100, 100, 5000);
  SystemStats stats = SystemStats::for_processes(root.c_str());
  root.write("proc/stat", machine_stat(1200));
  // The start time moves from 5000 to 9000 while the ticks grow from 200 to 300. Taken for the
  // same process, it would show 100; the changed start time makes it 0.
  write_process(7, "new", 150, 150, 9000);
  stats.refresh_processes();
  EXPECT_EQ(process(stats, 7).name(), "new");
  EXPECT_EQ(process(stats, 7).cpu_usage, 0);

  // Its own times are the base from now on.
  root.write("proc/stat", machine_stat(1400));
  // 350 ticks against the 300 of the previous refresh: 50 of 100.
  write_process(7, "new", 200, 150, 9000);
  stats.refresh_processes();
  EXPECT_FLOAT_EQ(process(stats, 7).cpu_usage, 50);
}

struct TotalCase {
  const char* what;
  const char* before;  // the machine-wide line's fields
  const char* after;
  float share;
};

class MachineTotal : public Processes, public ::testing::WithParamInterface<TotalCase> {};

// 35 ticks of work on two processors, over totals whose fields do not all move forward.
TEST_P(MachineTotal, ShareAgainstEachFieldsOwnDifference) {
  const TotalCase& c = GetParam();
  // Written out by hand because machine_stat() fills only the first field, and these cases need
  // several to move in different directions.
  root.write("proc/stat", std::string("cpu  ") + c.before + "\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n");
  write_process(7, "shell", 100, 0);
  SystemStats stats = SystemStats::for_processes(root.c_str());
  root.write("proc/stat", std::string("cpu  ") + c.after + "\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n");
  write_process(7, "shell", 135, 0);
  stats.refresh_processes();
  EXPECT_FLOAT_EQ(process(stats, 7).cpu_usage, c.share);
}

// A field that falls counts as 0 instead of being subtracted. In iowait_fell the first and the
// idle field gain 100 each and iowait loses 1000: the total is 200, 100 a processor, so 35 ticks
// give 35. Summing the lines first would give -800 and nothing to measure.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineTotal,
    ::testing::Values(
        // Hot-plug idle accounting lost 683,203 ticks while 200 of work passed: 100 a processor.
        TotalCase{"idle_lost", "10000 0 0 700000 0", "10200 0 0 16797 0", 35},
        TotalCase{"iowait_fell", "10000 0 0 20000 5000", "10100 0 0 20100 4000", 35},
        // Every field went back or stood still: nothing to measure against.
        TotalCase{"all_fields_went_back", "10000 0 0 20000 5000", "9000 0 0 20000 4000", 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Processes, ProcStatUnreadableMeasuresNothing) {
  root.write("proc/stat", machine_stat(1000));
  write_process(7, "work", 10, 10);
  SystemStats stats = SystemStats::for_processes(root.c_str());
  root.remove("proc/stat");
  write_process(7, "work", 50, 10);
  stats.refresh_processes();
  EXPECT_EQ(process(stats, 7).cpu_usage, 0) << "no total for this interval";
  // The total read now has no reading of the refresh before to be measured against.
  root.write("proc/stat", machine_stat(1200));
  write_process(7, "work", 90, 10);
  stats.refresh_processes();
  EXPECT_EQ(process(stats, 7).cpu_usage, 0) << "no total for the interval before";
  root.write("proc/stat", machine_stat(1400));
  // Both ends of the interval have a total again: 150 ticks against 100 is 50, over 200 machine
  // ticks on two processors.
  write_process(7, "work", 140, 10);
  stats.refresh_processes();
  EXPECT_FLOAT_EQ(process(stats, 7).cpu_usage, 50);
}

TEST_F(Processes, NoProcDirectoryKeepsTheList) {
  root.write("proc/stat", machine_stat(1000));
  write_process(7, "work", 10, 10);
  SystemStats stats = SystemStats::for_processes(root.c_str());
  root.remove("proc");
  stats.refresh_processes();
  // An unlistable /proc is no evidence that the processes ended, so the old list stays; a handle
  // that never had one starts empty.
  EXPECT_EQ(pids(stats), (std::vector<std::int32_t>{7}));
  EXPECT_TRUE(SystemStats::for_processes("/nonexistent/velmo").processes().empty());
}

// A refresh read in parts finds what one read at once finds, whatever the size of a part: the
// same processes, names and shares, as processes come and go between refreshes.
class RefreshInParts : public Processes, public ::testing::WithParamInterface<std::size_t> {
 protected:
  struct Row {
    std::int32_t pid;
    std::string name;
    float share;
    bool operator==(const Row&) const = default;
  };
  static std::vector<Row> rows(const SystemStats& stats) {
    std::vector<Row> result;
    for (const Process& process : stats.processes())
      result.push_back({process.pid, std::string(process.name()), process.cpu_usage});
    return result;
  }
};

TEST_P(RefreshInParts, FindsWhatARefreshAtOnceFinds) {
  // A clock that stands still: every part is read at the same moment, as at once.
  auto still = [] { return std::int64_t{0}; };
  root.write("proc/stat", machine_stat(1000));
  root.write("proc/uptime", "1.0 1.0\n");
  write_process(1, "init", 1, 1);
  write_process(40, "forty", 5, 5);
  write_process(300, "old", 1, 1);
  SystemStats at_once = SystemStats::for_processes(root.c_str(), still);
  SystemStats in_parts = SystemStats::for_processes(root.c_str(), still);
  auto refresh_both = [&] {
    at_once.refresh_processes();
    std::size_t parts = 1;
    while (!in_parts.refresh_some_processes(GetParam()))
      ++parts;
    if (GetParam() < 5) {
      EXPECT_GT(parts, 1u) << "five entries in /proc";
    }
  };

  root.write("proc/stat", machine_stat(1200));
  write_process(40, "forty", 55, 55);
  write_process(300, "old", 51, 1);
  refresh_both();
  EXPECT_EQ(rows(in_parts), rows(at_once));
  EXPECT_FLOAT_EQ(process(in_parts, 40).cpu_usage, 100);

  root.write("proc/stat", machine_stat(1400));
  root.remove("proc/300");
  write_process(40, "forty", 80, 80);
  write_process(20, "new", 1, 1);
  write_process(5, "newer", 1, 1);
  refresh_both();
  EXPECT_EQ(rows(in_parts), rows(at_once));
  EXPECT_EQ(pids(in_parts), (std::vector<std::int32_t>{1, 5, 20, 40}));
}

INSTANTIATE_TEST_SUITE_P(PartSizes, RefreshInParts, ::testing::Values(1, 2, 3, 100));

// A part read later than its processes were read at the refresh before measures them over their
// own, longer interval, and the refresh after over a shorter one: a process half busy all along
// shows half, whichever part reads it.
TEST_F(Processes, EachPartMeasuresItsProcessesOverTheirOwnInterval) {
  constexpr std::int64_t second = 1'000'000'000;
  std::int64_t now = 0;
  root.write("proc/stat", machine_stat(1000));
  write_process(10, "ten", 100, 0);
  write_process(20, "twenty", 100, 0);
  SystemStats stats = SystemStats::for_processes(root.c_str(), [&now] { return now; });

  // Part p of a refresh, one entry each, reads the p-th entry of the listing.
  std::map<std::string, std::int64_t> part;
  detail::UniqueFd proc(::open((root / "proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  detail::DirectoryReader reader;
  std::int64_t entries = 0;
  reader.for_each(proc.get(), [&](std::string_view name, unsigned char) {
    part[std::string(name)] = entries++;
  });
  // 100 ticks a second, and half of that for each process: 50 ticks over each second of its own
  // interval, which for part p starts half a second later for each part before it.
  root.write("proc/stat", machine_stat(1200));
  write_process(10, "ten", 100 + 50 + 25 * part["10"], 0);
  write_process(20, "twenty", 100 + 50 + 25 * part["20"], 0);
  now = 1 * second;
  while (!stats.refresh_some_processes(1))
    now += second / 2;
  EXPECT_FLOAT_EQ(process(stats, 10).cpu_usage, 50);
  EXPECT_FLOAT_EQ(process(stats, 20).cpu_usage, 50);

  now = 3 * second;
  root.write("proc/stat", machine_stat(1600));
  write_process(10, "ten", 250, 0);
  write_process(20, "twenty", 250, 0);
  stats.refresh_processes();
  EXPECT_FLOAT_EQ(process(stats, 10).cpu_usage, 50);
  EXPECT_FLOAT_EQ(process(stats, 20).cpu_usage, 50);
}

// A listing made on its own thread and taken by a handle is the handle's first two refreshes:
// the next one measures against the second. A listing of another root is not taken.
TEST_F(Processes, ListingMadeAheadIsTakenByAHandleOfItsRoot) {
  root.write("proc/stat", machine_stat(1000));
  write_process(7, "work", 10, 10);
  write_process(8, "idle", 10, 10);
  FakeRoot elsewhere;
  elsewhere.write("proc/stat", machine_stat(1000));
  elsewhere.write("proc/9/stat", process_stat(9, "other", 1, 1));
  ProcessListing listing(root.c_str());
  ProcessListing other_root(elsewhere.c_str());
  ProcStatShare proc_stat(root.c_str());
  SystemStats stats = SystemStats::for_processes(proc_stat, listing);
  EXPECT_EQ(pids(stats), (std::vector<std::int32_t>{7, 8}));
  // Readings of their own, so that the handle's next refresh reads the file again.
  ProcStatShare theirs(root.c_str());
  SystemStats again = SystemStats::for_processes(theirs, listing);
  SystemStats not_taken = SystemStats::for_processes(theirs, other_root);
  EXPECT_EQ(pids(again), (std::vector<std::int32_t>{7, 8})) << "a listing is taken once";
  EXPECT_EQ(pids(not_taken), (std::vector<std::int32_t>{7, 8}));

  root.write("proc/stat", machine_stat(1200));
  write_process(7, "work", 60, 10);
  stats.refresh_processes();
  EXPECT_FLOAT_EQ(process(stats, 7).cpu_usage, 50);
  EXPECT_FLOAT_EQ(process(stats, 8).cpu_usage, 0);
}

// The real /proc: a stat file kept open from scan to scan stops answering when its process ends,
// and the process leaves the list.
TEST(LiveProcesses, ProcessThatEndsLeavesTheList) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Never outlives a test that failed before it could end it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pause();
    // Should pause() return, the child must not go on into the test runner's code; _exit also
    // skips the exit handlers inherited from the parent.
    _exit(0);
  }
  auto listed = [&](const SystemStats& stats) {
    for (const Process& process : stats.processes())
      if (process.pid == child)
        return true;
    return false;
  };
  SystemStats stats = SystemStats::for_processes("/");
  EXPECT_TRUE(listed(stats));
  stats.refresh_processes();
  EXPECT_TRUE(listed(stats));
  kill(child, SIGKILL);
  // Reaping comes before the refresh: until then the killed child is a zombie, which still has its
  // entry in /proc.
  waitpid(child, nullptr, 0);
  stats.refresh_processes();
  EXPECT_FALSE(listed(stats));
}

// Whether /proc can be listed from a given pid on is tried once on the process's own pid: the
// real /proc can, a test's tree (or any directory that places entries otherwise) can't, and
// either way the directory is left at its start for the listing that follows.
TEST(ProcSeek, OnlyProcfsListsFromAGivenPid) {
  FakeRoot root;
  pid_t self = ::getpid();
  for (pid_t pid : {1, self - 1, self, self + 1})
    root.make_directory("proc/" + std::to_string(pid));
  char link[16] = {};
  bool own_proc = ::readlink("/proc/self", link, sizeof link - 1) > 0 && std::stoi(link) == self;
  struct Case {
    std::string proc;
    bool seeks;
  };
  std::vector<Case> cases{{(root / "proc").string(), false}};
  if (own_proc)
    cases.push_back({"/proc", true});
  for (const Case& c : cases) {
    detail::UniqueFd proc(::open(c.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(proc.get(), 0) << c.proc;
    EXPECT_EQ(detail::seeks_by_pid(proc.get(), self), c.seeks) << c.proc;
    bool found_self = false, found_first = false;
    detail::DirectoryReader reader;
    reader.for_each(proc.get(), [&](std::string_view name, unsigned char) {
      found_self = found_self || name == std::to_string(self);
      found_first = found_first || name == "1";
    });
    EXPECT_TRUE(found_self && found_first) << c.proc << ": not listed from its start";
  }
}

}  // namespace
}  // namespace velmo::system_stats
