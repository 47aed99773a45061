/*
 * Tests the channel that carries values from any thread to a handler run by a GLib main context.
 * Each test makes a sender and receiver pair, attaches the receiver to the fixture's private
 * context or drops it, and then turns that context by hand, so the moment of delivery is under the
 * test's control. The tests cover order, delivery on a later turn, the handler's destruction once
 * the senders are gone, and the misuses that end the program. Handler lifetime is observed through
 * a tracked object captured in the handler.
 */
#include "channel/main_loop_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "support/gref_ptr.h"

namespace velmo {
namespace {

class MainLoopChannelTest : public testing::Test {
 protected:
  // The threadsafe style runs a death test's child by starting the test binary afresh instead of
  // carrying on from a bare fork, which matters in a program that also starts threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Runs the turns that are ready without blocking; returns how many there were. Bounded, so
  // that a channel which never stops waking fails instead of hanging.
  int drain() {
    int turns = 0;
    while (turns < 100000 && g_main_context_iteration(context_.get(), FALSE))
      ++turns;
    return turns;
  }

  GRefPtr<GMainContext> context_ = adopt_gref(g_main_context_new());
};

// A handler state that reports its own destruction, and where it happened.
struct Tracked {
  explicit Tracked(int* destroyed, std::thread::id* destroyed_on)
      : destroyed(destroyed), destroyed_on(destroyed_on) {}
  // The moved-from object is left with a null pointer and stays silent when destroyed, so moving
  // the handler about adds nothing to the count.
  Tracked(Tracked&& other) noexcept
      : destroyed(std::exchange(other.destroyed, nullptr)), destroyed_on(other.destroyed_on) {}
  Tracked(const Tracked&) = delete;
  ~Tracked() {
    if (!destroyed)
      return;
    ++*destroyed;
    *destroyed_on = std::this_thread::get_id();
  }

  int* destroyed;
  std::thread::id* destroyed_on;
};

TEST_F(MainLoopChannelTest, DeliversInSendOrderAcrossQueueGrowthAndWrap) {
  auto [sender, receiver] = make_main_loop_channel<int>();
  std::vector<int> received;
  std::move(receiver).attach(context_.get(), [&received](int value) { received.push_back(value); });

  // Uneven bursts with partial drains move the queue's head around while it grows.
  int next = 0;
  // Bursts run from 1 to 11 values, and every fourth round drains. Round 0 sends one value and
  // drains it; rounds 1 to 4 then queue 2 + 3 + 4 + 5 = 14 before the next drain.
  for (int round = 0; round < 60; ++round) {
    for (int i = 0; i < round % 11 + 1; ++i)
      sender.send(next++);
    if (round % 4 == 0)
      drain();
  }
  drain();

  // An assertion, not an expectation: the loop below indexes up to `next` and must not run on a
  // shorter vector.
  ASSERT_EQ(received.size(), static_cast<std::size_t>(next));
  for (int i = 0; i < next; ++i)
    EXPECT_EQ(received[static_cast<std::size_t>(i)], i);
}

TEST_F(MainLoopChannelTest, DeliversOnALaterTurnNeverInsideSend) {
  auto [sender, receiver] = make_main_loop_channel<int>();
  std::vector<int> received;
  // The handler sends too: that value must wait for the next turn as well.
  std::move(receiver).attach(context_.get(), [&received, again = sender](int value) {
    received.push_back(value);
    // 0 sends 1, 1 sends 2, and 2 sends nothing, so the exchange takes exactly three turns.
    if (value < 2)
      again.send(value + 1);
  });

  EXPECT_FALSE(g_main_context_pending(context_.get())) << "an idle channel must not wake";
  sender.send(0);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(g_main_context_iteration(context_.get(), FALSE));
  EXPECT_EQ(received, std::vector<int>({0}));
  EXPECT_TRUE(g_main_context_iteration(context_.get(), FALSE));
  EXPECT_EQ(received, std::vector<int>({0, 1}));
  EXPECT_TRUE(g_main_context_iteration(context_.get(), FALSE));
  EXPECT_EQ(received, std::vector<int>({0, 1, 2}));
  EXPECT_FALSE(g_main_context_pending(context_.get())) << "a drained channel must not wake";
}

TEST_F(MainLoopChannelTest, SendsFromSeveralThreadsArriveCompleteAndInOrderPerThread) {
  constexpr int threads = 4;
  constexpr int per_thread = 5000;
  auto [sender, receiver] = make_main_loop_channel<std::pair<int, int>>();
  std::vector<std::vector<int>> received(threads);
  int destroyed = 0;
  std::thread::id destroyed_on;
  std::thread::id owner = std::this_thread::get_id();
  std::move(receiver).attach(
      context_.get(),
      [&received, owner, tracked = Tracked(&destroyed, &destroyed_on)](std::pair<int, int> value) {
        // The vectors have no lock; that holds because the handler runs on the thread that turns
        // the context, not on the sending ones.
        EXPECT_EQ(std::this_thread::get_id(), owner);
        received[static_cast<std::size_t>(value.first)].push_back(value.second);
      });

  std::vector<std::thread> workers;
  // The copies are captured on this thread, before the original sender goes, so the channel stays
  // open until the last worker has finished with its own.
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, copy = sender] {
      for (int i = 0; i < per_thread; ++i)
        copy.send({t, i});
    });
  { auto last_here = std::move(sender); }
  // Blocks between wake-ups; ends once the last worker's sender is gone and all is handled.
  while (destroyed == 0)
    g_main_context_iteration(context_.get(), TRUE);
  for (std::thread& worker : workers)
    worker.join();

  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(destroyed_on, owner);
  // Values of different threads may interleave in any way; what is checked is each thread's own
  // sequence, 0 to 4999.
  for (const std::vector<int>& values : received) {
    ASSERT_EQ(values.size(), static_cast<std::size_t>(per_thread));
    for (int i = 0; i < per_thread; ++i)
      EXPECT_EQ(values[static_cast<std::size_t>(i)], i);
  }
}

TEST_F(MainLoopChannelTest, LastSenderGoneDestroysHandlerOnceAfterQueuedValues) {
  auto [sender, receiver] = make_main_loop_channel<int>();
  std::vector<int> received;
  int destroyed = 0;
  std::thread::id destroyed_on;
  std::move(receiver).attach(context_.get(),
                             [&received, tracked = Tracked(&destroyed, &destroyed_on)](int value) {
                               received.push_back(value);
                             });
  // Held in an optional so that it can be destroyed at a chosen moment and on another thread.
  std::optional<MainLoopSender<int>> second(sender);
  // Moving the sender into a variable of an inner block ends it early, which a structured binding
  // cannot do by itself.
  sender.send(1);
  { auto gone = std::move(sender); }
  drain();
  EXPECT_EQ(destroyed, 0) << "one sender is still there";

  second->send(2);
  second->send(3);
  // Dropped on another thread: the handler must still go on the context's thread.
  std::thread([&second] { second.reset(); }).join();
  // The last sender is gone by now, but 2 and 3 are still queued and the context has not turned,
  // so the handler must still exist.
  EXPECT_EQ(destroyed, 0);
  drain();

  EXPECT_EQ(received, std::vector<int>({1, 2, 3}));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());
  EXPECT_EQ(drain(), 0) << "the handler's source must be gone from the context";
}

TEST_F(MainLoopChannelTest, SendersGoneBeforeAttachStillDeliverThenDestroy) {
  auto [sender, receiver] = make_main_loop_channel<int>();
  // No handler is attached yet, so the value has to wait in the channel and outlive its sender.
  sender.send(7);
  { auto gone = std::move(sender); }
  std::vector<int> received;
  int destroyed = 0;
  std::thread::id destroyed_on;
  std::move(receiver).attach(context_.get(),
                             [&received, tracked = Tracked(&destroyed, &destroyed_on)](int value) {
                               received.push_back(value);
                             });
  // Attaching must not call the handler itself, even with a value already waiting.
  EXPECT_TRUE(received.empty());
  drain();
  EXPECT_EQ(received, std::vector<int>({7}));
  EXPECT_EQ(destroyed, 1);
}

// A function of its own, so that the whole sequence runs inside the death test's child process.
void send_after_receiver_dropped() {
  auto [sender, receiver] = make_main_loop_channel<int>();
  { auto gone = std::move(receiver); }
  sender.send(1);
}

void dispatch_on_another_thread(GMainContext* context) {
  auto [sender, receiver] = make_main_loop_channel<int>();
  std::move(receiver).attach(context, [](int) {});
  sender.send(1);
  // The value sent beforehand makes the channel ready, so this one turn runs the handler's
  // dispatch on the new thread instead of the attaching one.
  std::thread([context] { g_main_context_iteration(context, FALSE); }).join();
}

TEST_F(MainLoopChannelTest, SendToDroppedReceiverEndsTheProgram) {
  EXPECT_DEATH(send_after_receiver_dropped(), "Failed to send: receiver is gone");
}

TEST_F(MainLoopChannelTest, SendOnEmptySenderEndsTheProgram) {
  // A default-constructed sender belongs to no channel, a different case from a channel whose
  // receiver is gone, and it has its own message.
  MainLoopSender<int> empty;
  EXPECT_DEATH(empty.send(1), "Failed to send: sender has no channel");
}

TEST_F(MainLoopChannelTest, HandlerRunOnAnotherThreadEndsTheProgram) {
  EXPECT_DEATH(dispatch_on_another_thread(context_.get()), "another thread");
}

}  // namespace
}  // namespace velmo
