#pragma once

#include <glib.h>

#include <utility>

#include "support/owned_data.h"

namespace velmo {

// Work done in parts, one a turn of the default main context below input and drawing: from the
// turn after resume(), `step` runs once a turn until it returns G_SOURCE_REMOVE. One source
// serves every resume, so that work resumed every second allocates nothing.
class TurnByTurn {
 public:
  TurnByTurn() = default;
  template <typename Step>
  explicit TurnByTurn(Step step)
      : source_(g_source_new(const_cast<GSourceFuncs*>(&funcs), sizeof(GSource))) {
    OwnedData<Step> data = make_owned_data<Step>(std::move(step));
    g_source_set_callback(
        source_, [](gpointer step) -> gboolean { return (*static_cast<Step*>(step))(); }, data.data,
        data.destroy);
    g_source_set_priority(source_, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_name(source_, "velmo turn by turn");
    g_source_set_ready_time(source_, -1);
    g_source_attach(source_, nullptr);
  }
  TurnByTurn(TurnByTurn&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  TurnByTurn& operator=(TurnByTurn&& other) noexcept {
    std::swap(source_, other.source_);
    return *this;
  }
  TurnByTurn(const TurnByTurn&) = delete;
  TurnByTurn& operator=(const TurnByTurn&) = delete;
  ~TurnByTurn() {
    if (!source_)
      return;
    g_source_destroy(source_);
    g_source_unref(source_);
  }

  explicit operator bool() const { return source_ != nullptr; }
  void resume() { g_source_set_ready_time(source_, 0); }
  bool running() const { return source_ && g_source_get_ready_time(source_) != -1; }

 private:
  static gboolean dispatch(GSource* source, GSourceFunc step, gpointer data) {
    if (!step(data))
      g_source_set_ready_time(source, -1);
    return G_SOURCE_CONTINUE;
  }
  static constexpr GSourceFuncs funcs = {nullptr, nullptr, dispatch, nullptr, nullptr, nullptr};

  GSource* source_ = nullptr;
};

}  // namespace velmo
