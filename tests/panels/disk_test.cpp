#include "disk.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "channel_probe.h"
#include "fake_root.h"
#include "labels.h"

namespace velmo::disk {
namespace {

using system_stats::Space;
using testing::ChannelProbe;
using testing::FakeRoot;
using testing::new_label;
using testing::text_of;

// What the fake file systems report, by mount point, in bytes (block size 1).
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& fake_spaces() {
  static std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> spaces;
  return spaces;
}

bool fake_query(const char* mount_point, Space& out) {
  auto found = fake_spaces().find(mount_point);
  if (found == fake_spaces().end())
    return false;
  out = {1, found->second.first, found->second.second};
  return true;
}

struct Panel {
  void update_from(const FakeRoot& root) {
    update(root_usage.get(), root_percent.get(), data_usage.get(), data_percent.get(),
           root_bar.sender(), data_bar.sender(), DiskSource{root.c_str(), fake_query});
  }
  GRefPtr<GtkLabel> root_usage = new_label(), root_percent = new_label(), data_usage = new_label(),
                    data_percent = new_label();
  ChannelProbe<double> root_bar, data_bar;
};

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
  const Case cases[] = {
      {500'107'862'016, 379'580'000'000, "120.5  /  500.1 GB", "24.1%", 0.24100373373483167},
      {250'000'000'000, 250'000'000'000, "0.0  /  250.0 GB", "0.0%", 0.0},
      {250'000'000'000, 0, "250.0  /  250.0 GB", "100.0%", 1.0},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    root.write("proc/mounts", both_mounted);
    fake_spaces() = {{"/", {c.total, c.available}},
                     {"/media/quil/data", {c.total, c.available}},
                     {"/media/quil/data2", {1'000, 0}}};
    Panel panel;
    panel.update_from(root);
    for (const auto& label : {panel.root_usage, panel.data_usage})
      EXPECT_EQ(text_of(label), c.usage);
    for (const auto& label : {panel.root_percent, panel.data_percent})
      EXPECT_EQ(text_of(label), c.percent);
    ASSERT_EQ(panel.root_bar.values().size(), 1u);
    EXPECT_NEAR(panel.root_bar.values()[0], c.share, 1e-8);
    ASSERT_EQ(panel.data_bar.values().size(), 1u);
  }
}

TEST(DiskPanel, RowKeepsItsFiguresWhenItsFileSystemGoesAway) {
  FakeRoot root;
  root.write("proc/mounts", both_mounted);
  fake_spaces() = {{"/", {2'000'000'000, 1'000'000'000}},
                   {"/media/quil/data", {4'000'000'000, 1'000'000'000}}};
  Panel panel;
  panel.update_from(root);
  EXPECT_EQ(text_of(panel.data_usage), "3.0  /  4.0 GB");

  root.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/quil/data2 ext4 rw 0 0\n");
  fake_spaces()["/"] = {2'000'000'000, 500'000'000};
  panel.update_from(root);
  EXPECT_EQ(text_of(panel.root_usage), "1.5  /  2.0 GB");
  EXPECT_EQ(text_of(panel.data_usage), "3.0  /  4.0 GB");
  EXPECT_EQ(text_of(panel.data_percent), "75.0%");
  EXPECT_EQ(panel.data_bar.values().size(), 1u);
}

TEST(DiskPanel, UnmountedDataKeepsItsPlaceholders) {
  FakeRoot root;
  root.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
  fake_spaces() = {{"/", {2'000'000'000, 1'000'000'000}}};
  Panel panel;
  panel.update_from(root);
  EXPECT_EQ(text_of(panel.data_usage), "placeholder");
  EXPECT_TRUE(panel.data_bar.values().empty());
}

}  // namespace
}  // namespace velmo::disk
