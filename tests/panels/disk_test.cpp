/*
 * Checks that the disk panel shows the space of its mounted file systems without letting a slow or
 * missing one disturb the rows. An update reads the fake mount list and hands queries to the
 * worker, whose threads ask the shared fake file systems. Answers come back over a channel to the
 * GLib main loop, where a handler shows them and counts them. The tests therefore run the main
 * loop until an expected number of answers has arrived before they look at labels and bars. The
 * fakes are shared by the whole program, so a test resets them before its panel starts to query.
 */
#include "disk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "channel_probe.h"
#include "fake_root.h"
#include "labels.h"

namespace velmo::disk {
namespace {

using system_stats::Space;
using testing_support::ChannelProbe;
using testing_support::FakeRoot;
using testing_support::new_label;
using testing_support::text_of;

// The fake file systems, queried from the worker's threads: what each reports in bytes (block
// size 1), which ones hang until released, and how many queries each has had.
class FakeDisks {
 public:
  // Clears the figures and the query counts but not the set of hung mounts, which release_all()
  // empties.
  void reset(std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> spaces) {
    std::lock_guard lock(mutex_);
    spaces_ = std::move(spaces);
    asked_.clear();
  }
  void set(const std::string& mount_point, std::uint64_t total, std::uint64_t available) {
    std::lock_guard lock(mutex_);
    spaces_[mount_point] = {total, available};
  }
  void hang(const std::string& mount_point) {
    std::lock_guard lock(mutex_);
    hung_.insert(mount_point);
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    hung_.clear();
    released_.notify_all();
  }
  // A mount that was never queried counts as 0, since the map lookup inserts a zero.
  int asked(const std::string& mount_point) {
    std::lock_guard lock(mutex_);
    return asked_[mount_point];
  }

  // The query is counted before it may block, so asked() also sees queries that are still hanging.
  // Waiting gives up the mutex, which lets the test thread change figures or release mounts
  // meanwhile, and the figures are looked up only after the wait. A mount without figures makes
  // the query fail.
  bool query(const char* mount_point, Space& out) {
    std::unique_lock lock(mutex_);
    ++asked_[mount_point];
    released_.wait(lock, [&] { return !hung_.contains(mount_point); });
    auto found = spaces_.find(mount_point);
    if (found == spaces_.end())
      return false;
    out = {1, found->second.first, found->second.second};
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> spaces_;
  std::set<std::string> hung_;
  std::map<std::string, int> asked_;
};

// One instance for the program, because fake_query is a plain function and has no other way to
// reach the fakes.
FakeDisks& fake_disks() {
  // Never destroyed: a pool thread may still be on its way out of a query at exit.
  static FakeDisks& disks = *new FakeDisks;
  return disks;
}

bool fake_query(const char* mount_point, Space& out) {
  return fake_disks().query(mount_point, out);
}

// The panel as setup() wires it, over a fake tree and the fake file systems.
class Panel {
 public:
  Panel() : Panel(make_main_loop_channel<SpaceAnswer>()) {}
  // Runs before the members are destroyed, so a query still hanging is woken before the worker
  // goes, even if a failed assertion left the test early. It also leaves no mount hung for the
  // next test.
  ~Panel() { fake_disks().release_all(); }

  void update_from(const FakeRoot& root) {
    // The state is new for each call, so nothing that must last from one update to the next, such
    // as which queries are outstanding, can be kept in it.
    DiskState state{worker, root.c_str()};
    update(state);
  }

  // Lets the main loop run until `done()`; false after a generous deadline.
  template <typename Done>
  static bool wait_until(Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      // Does not block when the loop is idle, so that the condition and the deadline are checked
      // again after a short sleep. Conditions may depend on the worker's threads and not just on
      // main loop events.
      if (!g_main_context_iteration(nullptr, FALSE))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Until `count` answers in all have been shown.
  bool wait_for_answers(std::size_t count) {
    return wait_until([&] { return *answers >= count; });
  }

  GRefPtr<GtkLabel> root_usage = new_label(), root_percent = new_label(), data_usage = new_label(),
                    data_percent = new_label();
  ChannelProbe<double> root_bar, data_bar;
  std::shared_ptr<std::size_t> answers = std::make_shared<std::size_t>(0);
  SpaceWorker worker;

 private:
  // Takes the channel as a pair so that its two ends can part: the sender goes to the worker in
  // the initializer, the receiver to the main loop in the body. The handler shares ownership of
  // the counter, which stays valid as long as the handler does, and raises it after showing the
  // answer, so a counted answer is already on display.
  explicit Panel(std::pair<MainLoopSender<SpaceAnswer>, MainLoopReceiver<SpaceAnswer>> channel)
      : worker(mount_points, std::move(channel.first), fake_query) {
    DiskDisplay display{{DiskRow{root_usage, root_percent, root_bar.sender()},
                         DiskRow{data_usage, data_percent, data_bar.sender()}}};
    std::move(channel.second)
        .attach(g_main_context_default(),
                [display = std::move(display), answers = answers](SpaceAnswer answer) mutable {
                  show_space(display, answer);
                  ++*answers;
                });
  }
};

// The last two paths differ only by a trailing 2, so a mount point has to match as a whole and not
// by its prefix.
constexpr const char* both_mounted =
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw 0 0\n"
    "/dev/sdb1 /media/quil/data2 ext4 rw 0 0\n"
    "tmpfs /media/quil/data tmpfs rw 0 0\n";

TEST(DiskPanel, ShowsUsedAndTotalSpaceAndTheShare) {
  struct Case {
    std::uint64_t total, available;
    const char* usage;
    const char* percent;
    double share;
  };
  // Used space is total minus available, and a gigabyte is 10^9 bytes: 500'107'862'016 -
  // 379'580'000'000 = 120'527'862'016, shown as 120.5.
  const Case cases[] = {
      {500'107'862'016, 379'580'000'000, "120.5  /  500.1 GB", "24.1%", 0.24100373373483167},
      {250'000'000'000, 250'000'000'000, "0.0  /  250.0 GB", "0.0%", 0.0},
      {250'000'000'000, 0, "250.0  /  250.0 GB", "100.0%", 1.0},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    root.write("proc/mounts", both_mounted);
    fake_disks().reset({{"/", {c.total, c.available}},
                        {"/media/quil/data", {c.total, c.available}},
                        {"/media/quil/data2", {1'000, 0}}});
    Panel panel;
    panel.update_from(root);
    ASSERT_TRUE(panel.wait_for_answers(2));
    for (const auto& label : {panel.root_usage, panel.data_usage})
      EXPECT_EQ(text_of(label), c.usage);
    for (const auto& label : {panel.root_percent, panel.data_percent})
      EXPECT_EQ(text_of(label), c.percent);
    ASSERT_EQ(panel.root_bar.values().size(), 1u);
    EXPECT_NEAR(panel.root_bar.values()[0], c.share, 1e-8);
    ASSERT_EQ(panel.data_bar.values().size(), 1u);
    EXPECT_EQ(fake_disks().asked("/media/quil/data2"), 0);
  }
}

TEST(DiskPanel, RowKeepsItsFiguresWhenItsFileSystemGoesAway) {
  FakeRoot root;
  root.write("proc/mounts", both_mounted);
  fake_disks().reset({{"/", {2'000'000'000, 1'000'000'000}},
                      {"/media/quil/data", {4'000'000'000, 1'000'000'000}}});
  Panel panel;
  panel.update_from(root);
  ASSERT_TRUE(panel.wait_for_answers(2));
  EXPECT_EQ(text_of(panel.data_usage), "3.0  /  4.0 GB");

  // The data mount leaves the list while a similar path stays. Only the root answers this time,
  // which makes three answers in all.
  root.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/quil/data2 ext4 rw 0 0\n");
  fake_disks().set("/", 2'000'000'000, 500'000'000);
  panel.update_from(root);
  ASSERT_TRUE(panel.wait_for_answers(3));
  EXPECT_EQ(text_of(panel.root_usage), "1.5  /  2.0 GB");
  EXPECT_EQ(text_of(panel.data_usage), "3.0  /  4.0 GB");
  EXPECT_EQ(text_of(panel.data_percent), "75.0%");
  EXPECT_EQ(panel.data_bar.values().size(), 1u);
  EXPECT_EQ(fake_disks().asked("/media/quil/data"), 1) << "not listed, so not asked";
}

TEST(DiskPanel, UnmountedOrFailingDataKeepsItsPlaceholders) {
  // In the first case the data mount is not listed; in the second it is listed, but its query
  // fails for lack of figures. The waits below count on one root answer for each update.
  for (const char* mounts : {"/dev/sda1 / ext4 rw 0 0\n", both_mounted}) {
    FakeRoot root;
    root.write("proc/mounts", mounts);
    fake_disks().reset({{"/", {2'000'000'000, 1'000'000'000}}});
    Panel panel;
    panel.update_from(root);
    ASSERT_TRUE(panel.wait_for_answers(1));
    panel.update_from(root);
    ASSERT_TRUE(panel.wait_for_answers(2));
    EXPECT_EQ(text_of(panel.data_usage), "placeholder");
    EXPECT_EQ(text_of(panel.data_percent), "placeholder");
    EXPECT_TRUE(panel.data_bar.values().empty());
  }
}

TEST(DiskPanel, HungMountHasOneQueryOutstandingAndItsRowKeepsWhatItShowed) {
  FakeRoot root;
  root.write("proc/mounts", both_mounted);
  fake_disks().reset({{"/", {2'000'000'000, 1'000'000'000}},
                      {"/media/quil/data", {4'000'000'000, 1'000'000'000}}});
  fake_disks().hang("/media/quil/data");
  Panel panel;
  // However often the timer fires, the hung mount is asked once; the root answers each time.
  for (std::size_t tick = 1; tick <= 4; ++tick) {
    panel.update_from(root);
    ASSERT_TRUE(panel.wait_for_answers(tick));
  }
  EXPECT_EQ(fake_disks().asked("/"), 4);
  // The data query runs on a thread of its own accord and may start after the root has answered,
  // so its count is waited for and not checked at once.
  ASSERT_TRUE(Panel::wait_until([] { return fake_disks().asked("/media/quil/data") == 1; }));
  EXPECT_EQ(text_of(panel.root_usage), "1.0  /  2.0 GB");
  EXPECT_EQ(text_of(panel.data_usage), "placeholder");
  EXPECT_EQ(text_of(panel.data_percent), "placeholder");

  fake_disks().release_all();
  // Four answers came from the root; the fifth is the released data query.
  ASSERT_TRUE(panel.wait_for_answers(5));
  EXPECT_EQ(text_of(panel.data_usage), "3.0  /  4.0 GB");

  // Hung again after it showed figures: the row keeps them until the answer comes.
  fake_disks().hang("/media/quil/data");
  fake_disks().set("/media/quil/data", 4'000'000'000, 3'000'000'000);
  panel.update_from(root);
  ASSERT_TRUE(panel.wait_for_answers(6));
  panel.update_from(root);
  ASSERT_TRUE(panel.wait_for_answers(7));
  ASSERT_TRUE(Panel::wait_until([] { return fake_disks().asked("/media/quil/data") == 2; }));
  EXPECT_EQ(text_of(panel.data_usage), "3.0  /  4.0 GB");
  EXPECT_EQ(text_of(panel.data_percent), "75.0%");

  // Answers 6 and 7 were the root's, so the eighth is the second data answer: 4 - 3 = 1 GB used, a
  // quarter of the total.
  fake_disks().release_all();
  ASSERT_TRUE(panel.wait_for_answers(8));
  EXPECT_EQ(text_of(panel.data_usage), "1.0  /  4.0 GB");
  EXPECT_EQ(text_of(panel.data_percent), "25.0%");
  EXPECT_EQ(panel.data_bar.values().size(), 2u);
}

TEST(DiskPanel, MountPointListedTwiceIsAskedOnce) {
  FakeRoot root;
  root.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n/dev/sda1 / ext4 rw 0 0\n");
  fake_disks().reset({{"/", {2'000'000'000, 1'000'000'000}}});
  // Hanging keeps the first query outstanding while the second listing is handled, so a repeated
  // query could not hide behind one already finished.
  fake_disks().hang("/");
  Panel panel;
  panel.update_from(root);
  fake_disks().release_all();
  ASSERT_TRUE(panel.wait_for_answers(1));
  EXPECT_EQ(fake_disks().asked("/"), 1);
  EXPECT_EQ(panel.root_bar.values().size(), 1u);
}

}  // namespace
}  // namespace velmo::disk
