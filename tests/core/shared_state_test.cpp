/*
 * Covers how state shared between threads reports trouble: through values that callers must check,
 * with exceptions and dead peers turned into failed results. PoisonMutex refuses later locks once
 * a holder has failed, AppState reads such a refusal as no recording, and a channel tells a slow
 * peer from one that is gone.
 */
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/channel.hpp"
#include "core/poison_mutex.hpp"

namespace dorvel {
namespace {

TEST(PoisonMutex, AFailureWhileHeldPoisonsEveryLaterLock) {
  PoisonMutex<int> mutex(1);
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_THROW(
      {
        auto guard = mutex.lock();
        **guard = 3;
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_FALSE(mutex.lock().has_value());
  EXPECT_FALSE(mutex.lock().has_value());  // and it still unlocks: no deadlock
}

TEST(PoisonMutex, AnExceptionThatStartedBeforeTheLockDoesNotPoison) {
  PoisonMutex<int> mutex(0);
  try {
    struct LockDuringUnwind {
      PoisonMutex<int>& m;
      // Runs while the exception is already in flight. A guard that merely asked whether any
      // exception is active would poison the mutex on release, although its holder did nothing
      // wrong.
      ~LockDuringUnwind() {
        auto guard = m.lock();
        if (guard) **guard = 7;
      }
    } locker{mutex};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  auto guard = mutex.lock();
  ASSERT_TRUE(guard);
  // The 7 proves that the destructor got the lock and wrote.
  EXPECT_EQ(**guard, 7);
}

TEST(AppState, RecordingIsActiveOnlyWhileARecordExistsAndAPoisonedLockMeansNone) {
  AppState state;
  EXPECT_FALSE(is_recording_active(state.recording));
  {
    auto guard = state.recording.lock();
    ASSERT_TRUE(guard);
    (*guard)->emplace();
  }
  EXPECT_TRUE(is_recording_active(state.recording));
  // The record is still there, so the false below can come only from the poisoned lock.
  state.recording.poison_for_test();
  EXPECT_FALSE(is_recording_active(state.recording));
}

TEST(Channel, ReportsTimeoutsAndClosedEndsWithTheirTexts) {
  auto [tx, rx] = make_channel<int>();
  auto timed_out = rx.recv_timeout(std::chrono::milliseconds(10));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "timed out waiting on channel");

  ASSERT_TRUE(tx.send(5));
  // The thread owns a copy of the sender. Joining puts 6 after 5 and ends that copy, so the reset
  // below drops the last sender.
  std::thread([sender = tx] { (void)sender.send(6); }).join();
  tx.reset();
  // Closing doesn't discard queued values: both are received before the closed error appears.
  EXPECT_EQ(rx.recv().value(), 5);
  EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(1)).value(), 6);
  auto closed = rx.recv();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "channel is empty and sending half is closed");

  auto [tx2, rx2] = make_channel<int>();
  rx2.reset();
  auto refused = tx2.send(1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sending on a closed channel");
}

}  // namespace
}  // namespace dorvel
