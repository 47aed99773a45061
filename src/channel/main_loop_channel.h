#pragma once

// A many-producer, single-consumer queue whose consumer runs on a GLib main context. Values may
// be sent from any thread and are always handled on a later turn of the receiver's loop, so a
// handler never runs inside the send that fed it.

#include <glib.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "support/fatal.h"
#include "support/owned_data.h"

namespace velmo {

template <typename T>
class MainLoopSender;
template <typename T>
class MainLoopReceiver;
template <typename T>
std::pair<MainLoopSender<T>, MainLoopReceiver<T>> make_main_loop_channel(
    int priority = G_PRIORITY_DEFAULT);

namespace channel_detail {

// FIFO over slots that are reused once the queue has grown to its working size, so a steady
// stream of values allocates nothing.
template <typename T>
class Ring {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

  void push(T value) {
    if (count_ == slots_.size())
      grow();
    std::size_t tail = head_ + count_;
    if (tail >= slots_.size())
      tail -= slots_.size();
    slots_[tail].emplace(std::move(value));
    ++count_;
  }

  T pop() {
    T value = std::move(*slots_[head_]);
    slots_[head_].reset();
    head_ = head_ + 1 == slots_.size() ? 0 : head_ + 1;
    --count_;
    return value;
  }

  void clear() {
    while (!empty())
      pop();
  }

 private:
  void grow() {
    std::vector<std::optional<T>> bigger(slots_.empty() ? 4 : slots_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i)
      bigger[i].emplace(pop_at(i));
    slots_ = std::move(bigger);
    head_ = 0;
  }
  T pop_at(std::size_t offset) {
    std::size_t at = head_ + offset;
    if (at >= slots_.size())
      at -= slots_.size();
    T value = std::move(*slots_[at]);
    slots_[at].reset();
    return value;
  }

  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

template <typename T>
struct Shared {
  explicit Shared(int priority) : priority(priority) {}

  std::mutex mutex;
  Ring<T> queue;
  std::size_t senders = 1;
  bool receiver_gone = false;
  // Not a reference: the main context owns the source. Cleared by the source's dispose
  // function, under the mutex, before the source can be freed.
  GSource* source = nullptr;
  const int priority;
};

// Wakes the source. The caller holds the mutex, so the source cannot be disposed meanwhile.
inline void wake(GSource* source) {
  if (source)
    g_source_set_ready_time(source, 0);
}

template <typename T, typename Handler>
class Dispatcher {
 public:
  static void attach(std::shared_ptr<Shared<T>> shared, GMainContext* context, Handler handler) {
    GSource* source = g_source_new(const_cast<GSourceFuncs*>(&funcs), sizeof(Block));
    auto* block = reinterpret_cast<Block*>(source);
    block->dispatcher = make_owned_data<Dispatcher>(Dispatcher(shared, std::move(handler))).data;
    g_source_set_dispose_function(source, dispose);
    g_source_set_priority(source, shared->priority);
    g_source_set_name(source, "velmo channel");
    {
      std::lock_guard lock(shared->mutex);
      // Values sent before the attach are waiting; so may be the end of every sender.
      g_source_set_ready_time(source, shared->queue.empty() && shared->senders > 0 ? -1 : 0);
      shared->source = source;
      g_source_attach(source, context);
    }
    // The context holds the source from here on.
    g_source_unref(source);
  }

 private:
  struct Block {
    GSource base;
    Dispatcher* dispatcher;
  };

  Dispatcher(std::shared_ptr<Shared<T>> shared, Handler handler)
      : shared_(std::move(shared)),
        handler_(std::in_place, std::move(handler)),
        owner_(std::this_thread::get_id()) {}

  static Dispatcher& of(GSource* source) { return *reinterpret_cast<Block*>(source)->dispatcher; }

  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    Dispatcher& self = of(source);
    if (std::this_thread::get_id() != self.owner_)
      fatal("Channel handler ran on another thread than the one that attached it");
    Shared<T>& shared = *self.shared_;
    std::size_t pending;
    {
      std::lock_guard lock(shared.mutex);
      g_source_set_ready_time(source, -1);
      pending = shared.queue.size();
    }
    // Only what was queued on entry: a busy sender must not keep the loop in here.
    for (; pending > 0; --pending) {
      std::optional<T> value;
      {
        std::lock_guard lock(shared.mutex);
        value.emplace(shared.queue.pop());
      }
      (*self.handler_)(std::move(*value));
    }
    {
      std::lock_guard lock(shared.mutex);
      if (shared.senders > 0 || !shared.queue.empty())
        return G_SOURCE_CONTINUE;
    }
    self.handler_.reset();
    return G_SOURCE_REMOVE;
  }

  static void dispose(GSource* source) {
    Shared<T>& shared = *of(source).shared_;
    std::lock_guard lock(shared.mutex);
    shared.source = nullptr;
    shared.receiver_gone = true;
  }

  static void finalize(GSource* source) { OwnedData<Dispatcher>::destroy(&of(source)); }

  static constexpr GSourceFuncs funcs = {nullptr, nullptr, dispatch, finalize, nullptr, nullptr};

  std::shared_ptr<Shared<T>> shared_;
  std::optional<Handler> handler_;
  std::thread::id owner_;
};

}  // namespace channel_detail

// The sending end. Copies share the channel; the receiver's handler is removed once the last
// copy is gone and everything sent has been handled. A default-constructed sender belongs to no
// channel until one is assigned to it; sending on it ends the program.
template <typename T>
class MainLoopSender {
 public:
  MainLoopSender() = default;
  MainLoopSender(const MainLoopSender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  MainLoopSender(MainLoopSender&& other) noexcept = default;
  MainLoopSender& operator=(MainLoopSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~MainLoopSender() {
    if (!shared_)
      return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0)
      channel_detail::wake(shared_->source);
  }

  // Queues the value for the receiver's handler, which runs on a later turn of its main loop.
  void send(T value) const {
    if (!shared_)
      fatal("Failed to send: sender has no channel (moved from or never given one)");
    std::lock_guard lock(shared_->mutex);
    if (shared_->receiver_gone)
      fatal("Failed to send: receiver is gone");
    shared_->queue.push(std::move(value));
    channel_detail::wake(shared_->source);
  }

 private:
  friend std::pair<MainLoopSender<T>, MainLoopReceiver<T>> make_main_loop_channel<T>(int);

  explicit MainLoopSender(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// The receiving end: attached once to a main context, whose thread then runs the handler for
// every value, one at a time, in the order they were sent.
template <typename T>
class MainLoopReceiver {
 public:
  MainLoopReceiver(const MainLoopReceiver&) = delete;
  MainLoopReceiver& operator=(const MainLoopReceiver&) = delete;
  MainLoopReceiver(MainLoopReceiver&& other) noexcept = default;
  MainLoopReceiver& operator=(MainLoopReceiver&& other) noexcept {
    MainLoopReceiver(std::move(other)).swap(*this);
    return *this;
  }
  ~MainLoopReceiver() {
    if (!shared_)
      return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_gone = true;
    shared_->queue.clear();
  }

  // Handler: void(T). It is destroyed on this thread when the channel is finished.
  template <typename Handler>
  void attach(GMainContext* context, Handler handler) && {
    if (!shared_)
      fatal("Failed to attach: receiver was moved from");
    channel_detail::Dispatcher<T, Handler>::attach(std::move(shared_), context, std::move(handler));
  }

 private:
  friend std::pair<MainLoopSender<T>, MainLoopReceiver<T>> make_main_loop_channel<T>(int);

  explicit MainLoopReceiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}
  void swap(MainLoopReceiver& other) noexcept { std::swap(shared_, other.shared_); }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<MainLoopSender<T>, MainLoopReceiver<T>> make_main_loop_channel(int priority) {
  auto shared = std::make_shared<channel_detail::Shared<T>>(priority);
  return {MainLoopSender<T>(shared), MainLoopReceiver<T>(shared)};
}

}  // namespace velmo
