/*
 * Queries file systems on GLib's task threads, at most one query at a time per mount point. ask()
 * claims the row's flag and hands a Job to a GTask; the pool thread runs the query, clears the
 * flag and sends what it found through the channel. Each Job shares ownership of the state, so the
 * slots and the sender outlive the worker while a query runs.
 */
#include "disk_space_worker.h"

#include <gio/gio.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/gref_ptr.h"
#include "support/owned_data.h"

namespace velmo::disk {

struct SpaceWorker::Shared {
  struct Slot {
    std::string mount_point;
    std::atomic<bool> outstanding = false;
  };

  // Sized once here: the atomic makes Slot immovable, so the vector could not grow later.
  Shared(std::span<const std::string_view> mount_points, MainLoopSender<SpaceAnswer> answers,
         system_stats::SpaceQuery query)
      : slots(mount_points.size()), answers(std::move(answers)), query(query) {
    for (std::size_t row = 0; row < slots.size(); ++row)
      slots[row].mount_point = mount_points[row];
  }

  std::vector<Slot> slots;
  const MainLoopSender<SpaceAnswer> answers;
  const system_stats::SpaceQuery query;
};

struct SpaceWorker::Job {
  std::shared_ptr<Shared> shared;
  std::size_t row;
};

SpaceWorker::SpaceWorker(std::span<const std::string_view> mount_points,
                         MainLoopSender<SpaceAnswer> answers, system_stats::SpaceQuery query)
    : shared_(std::make_shared<Shared>(mount_points, std::move(answers), query)) {}

bool SpaceWorker::ask(std::size_t row) {
  // The range check must come before the indexing. The exchange tests and claims in one step: of
  // two quick asks for row 0, the first reads false and goes on, the second reads true and
  // returns.
  if (row >= shared_->slots.size() || shared_->slots[row].outstanding.exchange(true))
    return false;
  GRefPtr<GTask> task = adopt_gref(g_task_new(nullptr, nullptr, nullptr, nullptr));
  g_task_set_name(task.get(), "velmo space query");
  OwnedData<Job> job = make_owned_data<Job>(shared_, row);
  g_task_set_task_data(task.get(), job.data, job.destroy);
  g_task_run_in_thread(task.get(), [](GTask* task, gpointer, gpointer data, GCancellable*) {
    const Job& job = *static_cast<const Job*>(data);
    Shared::Slot& slot = job.shared->slots[job.row];
    std::optional<system_stats::DiskSpace> space =
        system_stats::disk_space(slot.mount_point.c_str(), job.shared->query);
    // Cleared before the answer goes, so that a tick that sees the answer may ask again.
    slot.outstanding.store(false);
    if (space)
      job.shared->answers.send(SpaceAnswer{job.row, *space});
    g_task_return_boolean(task, TRUE);
  });
  return true;
}

}  // namespace velmo::disk
