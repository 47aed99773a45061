#include "processes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "fake_root.h"
#include "labels.h"
#include "main_loop.h"

namespace velmo::processes {
namespace {

using system_stats::SystemStats;
using testing_support::FakeRoot;
using testing_support::new_label;
using testing_support::text_of;

// A /proc/<pid>/stat line; fields after the name as proc(5) numbers them.
std::string stat_line(int pid, const std::string& name, int utime, int stime) {
  // utime and stime land in fields 14 and 15. The start time in field 22 stays at 5000, so a
  // rewritten file still describes the same process.
  return std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 4194304 0 0 0 0 " +
         std::to_string(utime) + " " + std::to_string(stime) +
         " 0 0 20 0 1 0 5000 1000000 100 18446744073709551615\n";
}

// Two processors; `all` ticks of machine-wide time so far.
void write_machine(const FakeRoot& root, int all) {
  // cpu1 gets the remainder, so the two processors add up to `all` for odd totals too.
  int half = all / 2;
  root.write("proc/stat", "cpu  " + std::to_string(all) + " 0 0 0 0 0 0 0 0 0\ncpu0 " +
                              std::to_string(half) + " 0 0 0 0 0 0 0 0 0\ncpu1 " +
                              std::to_string(all - half) + " 0 0 0 0 0 0 0 0 0\n");
}

// The three initialisers of each array have to keep step with the panel's `rows`.
struct Rows {
  std::array<GRefPtr<GtkLabel>, rows> percent{new_label(), new_label(), new_label()};
  std::array<GRefPtr<GtkLabel>, rows> pid{new_label(), new_label(), new_label()};
  std::array<GRefPtr<GtkLabel>, rows> name{new_label(), new_label(), new_label()};

  void update_from(SystemStats stats) {
    // The state works on the same label widgets as this struct, which is why row() sees what
    // update() wrote.
    ProcessState state{std::move(stats), percent, pid, name};
    update(state);
  }
  std::string row(std::size_t i) const {
    return text_of(percent[i]) + " | " + text_of(pid[i]) + " | " + text_of(name[i]);
  }
};

TEST(ProcessPanel, ShowsTheThreeBusiestSortedStablyByShare) {
  FakeRoot root;
  write_machine(root, 1000);
  root.write("proc/10/stat", stat_line(10, "idle one", 5, 5));
  root.write("proc/20/stat", stat_line(20, "busy", 100, 0));
  root.write("proc/30/stat", stat_line(30, "idle two", 5, 5));
  root.write("proc/40/stat", stat_line(40, "half", 10, 10));
  root.write("proc/50/stat", stat_line(50, "idle three", 5, 5));
  SystemStats stats = SystemStats::for_processes(root.c_str());

  // 200 ticks of machine time on two processors: 100 ticks of one process is one processor.
  write_machine(root, 1200);
  // Process 20 goes from 100 to 300 ticks, 200 more and so 200%; process 40 goes from 20 to 70, so
  // 50%. The other three stand still and tie at 0 for the last row.
  root.write("proc/10/stat", stat_line(10, "idle one", 5, 5));
  root.write("proc/20/stat", stat_line(20, "busy", 250, 50));
  root.write("proc/30/stat", stat_line(30, "idle two", 5, 5));
  root.write("proc/40/stat", stat_line(40, "half", 40, 30));
  root.write("proc/50/stat", stat_line(50, "idle three", 5, 5));
  Rows rows;
  rows.update_from(std::move(stats));
  EXPECT_EQ(rows.row(0), "200.0% | 20 | busy");
  EXPECT_EQ(rows.row(1), "50.0% | 40 | half");
  EXPECT_EQ(rows.row(2), "0.0% | 10 | idle one");  // ties keep the collector's order
}

TEST(ProcessPanel, NamesAreShownOnOneLineAsValidText) {
  FakeRoot root;
  write_machine(root, 1000);
  // A name may itself hold parentheses, so it ends at the last closing one of the line, not at the
  // first.
  root.write("proc/7/stat", stat_line(7, "a) (b", 1, 1));
  // The invalid byte and the line break each become one U+FFFD, the bytes EF BF BD, hence two of
  // them in the expected text.
  root.write("proc/8/stat", stat_line(8, std::string("bad\xff\nname"), 1, 1));
  SystemStats stats = SystemStats::for_processes(root.c_str());
  write_machine(root, 1100);
  Rows rows;
  rows.update_from(std::move(stats));
  EXPECT_EQ(rows.row(0), "0.0% | 7 | a) (b");
  EXPECT_EQ(rows.row(1), "0.0% | 8 | bad\xEF\xBF\xBD\xEF\xBF\xBDname");
  EXPECT_TRUE(g_utf8_validate(text_of(rows.name[1]).c_str(), -1, nullptr));
  // A row without a process is emptied.
  EXPECT_EQ(rows.row(2), " |  | ");
}

// On the main loop a large table is read a part a turn: the rows change once it is read whole,
// and again at the next second's refresh.
TEST(ProcessPanel, ReadInPartsShowsTheRowsOnceTheRefreshIsWhole) {
  FakeRoot root;
  write_machine(root, 1000);
  for (int pid : {10, 20, 30, 40})
    root.write("proc/" + std::to_string(pid) + "/stat", stat_line(pid, "idle", 5, 5));
  SystemStats stats = SystemStats::for_processes(root.c_str());
  write_machine(root, 1200);
  root.write("proc/30/stat", stat_line(30, "busy", 55, 55));
  Rows rows;
  // One process or entry of /proc a turn.
  run(ProcessState{std::move(stats), rows.percent, rows.pid, rows.name}, TurnBudget{1, 0});
  EXPECT_EQ(rows.row(0), "placeholder | placeholder | placeholder")
      << "shown before the refresh was whole";
  EXPECT_TRUE(testing_support::run_until([&] { return rows.row(0) == "100.0% | 30 | busy"; }))
      << rows.row(0);

  write_machine(root, 1400);
  root.write("proc/30/stat", stat_line(30, "busy", 80, 80));
  root.write("proc/40/stat", stat_line(40, "busier", 105, 105));
  EXPECT_TRUE(testing_support::run_until([&] { return rows.row(0) == "200.0% | 40 | busier"; }))
      << rows.row(0);
  EXPECT_EQ(rows.row(1), "50.0% | 30 | busy");
}

}  // namespace
}  // namespace velmo::processes
