/*
 * Exercises the kernel mutex, signal, futex, compare-and-set and clock calls with real threads and
 * real sleeps. The blocking tests start waiters, change the shared word or bits, and join, so a
 * lost wake shows up as a hang and not as a failed expectation. They are written to hold whichever
 * side runs first, because the state a waiter looks for stays set until it arrives. The clock
 * tests switch between a manual and a real time source, which the whole process shares.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/kernel.h"

namespace {

TEST(KernelMutex, ZeroFilledIsUnlockedAndLocksRecursively) {
  velo_mutex m{};
  velo_rmutex_lock(&m);
  velo_rmutex_lock(&m);
  // Brings the count to 3, so the two unlocks below leave it at 1 and the mutex still held.
  EXPECT_EQ(velo_rmutex_try_lock(&m), 0) << "the holder may lock again";
  velo_rmutex_unlock(&m);
  velo_rmutex_unlock(&m);
  int other = 0;
  // Needs another thread, since the holder's own try-lock would succeed. Joining at once lets
  // `other` be a plain int.
  std::thread([&] { other = velo_rmutex_try_lock(&m); }).join();
  EXPECT_EQ(other, -1) << "still held once";
  velo_rmutex_unlock(&m);
  std::thread([&] {
    other = velo_rmutex_try_lock(&m);
    // The thread that took the mutex must release it: an unlock by anyone but the owner returns
    // without doing anything.
    velo_rmutex_unlock(&m);
  }).join();
  EXPECT_EQ(other, 0) << "free after the last unlock";
}

// Sixteen threads take one mutex the three ways (plain, recursively, by
// try-lock), so waiters spin, park and are woken: every increment must land
// and a recursive holder must keep the mutex through its inner unlock.
TEST(KernelMutex, ExcludesUnderContention) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 6000;
  velo_mutex m{};
  uint64_t counter = 0;
  std::atomic<int> lost_recursion{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Shifts the choice by thread number, so in the same round neighbouring threads take the
        // mutex in different ways.
        switch ((t + i) % 3) {
          case 0:
            velo_mutex_lock(&m);
            ++counter;
            velo_mutex_unlock(&m);
            break;
          case 1: {
            velo_rmutex_lock(&m);
            velo_rmutex_lock(&m);
            // counter is not atomic; only the mutex protects it. If the inner unlock let go too
            // early, another thread could change it between this read and the check.
            const uint64_t before = counter;
            velo_rmutex_unlock(&m);
            ++counter;  // still held once
            if (counter != before + 1) lost_recursion.fetch_add(1);
            velo_rmutex_unlock(&m);
            break;
          }
          default:
            while (velo_rmutex_try_lock(&m) != 0) std::this_thread::yield();
            ++counter;
            velo_rmutex_unlock(&m);
            break;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // 16 threads of 6000 rounds make 96000, as each round adds one whichever way it locks.
  EXPECT_EQ(counter, uint64_t{kThreads} * kRounds);
  EXPECT_EQ(lost_recursion.load(), 0);
  EXPECT_EQ(velo_rmutex_try_lock(&m), 0) << "free once every thread is done";
  velo_rmutex_unlock(&m);
}

TEST(KernelSignal, ClearReturnsPreviousAndWaitLeavesBitsSet) {
  velo_signal s{};
  velo_signal_set(&s, 0x5);
  // Returns all the bits that are set, 0x5, and not just the 0x4 that was waited for.
  EXPECT_EQ(velo_signal_wait(&s, 0x4, VELO_SIGNAL_ANY), 0x5u);
  EXPECT_EQ(velo_signal_get(&s), 0x5u) << "waiting consumes nothing";
  EXPECT_EQ(velo_signal_clear(&s, 0x1), 0x5u);
  EXPECT_EQ(velo_signal_get(&s), 0x4u);
}

TEST(KernelSignal, AnyWakesOnOneBitAllWaitsForEvery) {
  velo_signal s{};
  std::atomic<uint32_t> any_result{0};
  std::atomic<uint32_t> all_result{0};
  std::thread any([&] { any_result = velo_signal_wait(&s, 0x3, VELO_SIGNAL_ANY); });
  std::thread all([&] { all_result = velo_signal_wait(&s, 0x3, VELO_SIGNAL_ALL); });
  // 0x2 & 0x3 is not zero, which satisfies the any-wait, but it is not 0x3, so the all-wait goes
  // on. Bits stay set, so a waiter that starts late still sees them.
  velo_signal_set(&s, 0x2);
  // Joining before the second set keeps any_result at 0x2; otherwise the waiter might read 0x3.
  any.join();
  EXPECT_EQ(any_result.load(), 0x2u);
  EXPECT_EQ(all_result.load(), 0u) << "one of two bits does not satisfy an all-wait";
  velo_signal_set(&s, 0x1);
  all.join();
  EXPECT_EQ(all_result.load(), 0x3u);
}

TEST(KernelSignal, CancelledWaitReturns37) {
  velo_signal s{};
  std::atomic<velo_thread_id> waiter_id{0};
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    // Publishes the id before waiting. A cancel that lands before the wait starts is not lost,
    // because it sets a flag that the wait checks first.
    waiter_id = velo_thread_get_id();
    uint32_t bits = 0;
    // No one sets this bit, so only the cancel can end the wait.
    result = velo_signal_wait_cancellable(&s, 0x80000000u, VELO_SIGNAL_ANY, &bits);
  });
  while (waiter_id.load() == 0) std::this_thread::yield();
  EXPECT_EQ(velo_thread_cancel_wait(waiter_id), 0);
  waiter.join();
  EXPECT_EQ(result.load(), VELO_WAIT_CANCELLED);
}

TEST(KernelFutex, WakeAllReleasesEveryWaiter) {
  uint32_t word = 0;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      while (__atomic_load_n(&word, __ATOMIC_ACQUIRE) == 0) velo_futex_wait(&word, 0);
      ++woken;
    });
  }
  // The word must change before the wake. A waiter about to sleep then finds that it is no longer
  // 0 and returns, while one already asleep gets the wake. 0xFFFF stands for all waiters.
  __atomic_store_n(&word, 1, __ATOMIC_RELEASE);
  velo_futex_wake(&word, 0xFFFF);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(KernelAtomic, CompareAndSetStoresOnlyOnMatch) {
  uint32_t word = 5;
  EXPECT_EQ(velo_atomic_compare_and_set(&word, 4, 9), 0);
  EXPECT_EQ(word, 5u);
  EXPECT_EQ(velo_atomic_compare_and_set(&word, 5, 9), 1);
  EXPECT_EQ(word, 9u);
}

TEST(KernelClock, ManualClockMovesOnlyWhenToldAndNotifiesListeners) {
  // static lets the lambda use the variable without a capture, and keeps it alive for as long as
  // the listener may be called.
  static uint64_t heard = 0;
  tp::sim::clock_add_listener([](void*, uint64_t now) { heard = now; }, nullptr);
  tp::sim::clock_set_manual(1000);
  EXPECT_EQ(velo_timer_get_ticks(), 1000u);
  EXPECT_EQ(velo_timer_get_ticks(), 1000u);
  tp::sim::clock_advance(VELO_TICKS_PER_SECOND);
  EXPECT_EQ(velo_timer_get_ticks(), 1000u + 19200000u);
  EXPECT_EQ(heard, 1000u + 19200000u);
  tp::sim::clock_use_real();
  const uint64_t a = velo_timer_get_ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The limit is half of the 38400 ticks expected, which leaves a wide margin.
  EXPECT_GT(velo_timer_get_ticks() - a, 19200u) << "2 ms is over 38400 ticks of 19.2 MHz";
}

// The real clock's rate, against the host's steady clock read on both sides
// of each tick read: the ticks that passed lie between the inner and the
// outer interval's worth of 19.2 MHz (1% spare each way), however loaded
// the machine is.
TEST(KernelClock, RealClockRunsAt19Point2MHz) {
  tp::sim::clock_use_real();
  using Steady = std::chrono::steady_clock;
  // The order of reads matters: each tick read falls between an outer and an inner clock read, so
  // a pause of the thread widens the bounds instead of breaking them.
  const auto outer_start = Steady::now();
  const uint64_t start_ticks = velo_timer_get_ticks();
  const auto inner_start = Steady::now();
  auto inner_end = inner_start;
  while (inner_end - inner_start < std::chrono::milliseconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    inner_end = Steady::now();
  }
  const uint64_t end_ticks = velo_timer_get_ticks();
  const auto outer_end = Steady::now();
  const auto ns = [](Steady::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  };
  const double ticks = static_cast<double>(end_ticks - start_ticks);
  // 0.0192 ticks per nanosecond, so an inner interval of 20 ms is worth 384000 ticks and the lower
  // bound is 380160.
  constexpr double kTicksPerNs = 19.2e6 / 1e9;
  EXPECT_GE(ticks, ns(inner_end - inner_start) * kTicksPerNs * 0.99);
  // The extra 1 covers whole-tick rounding, which can make the difference of two readings up to
  // one tick too large.
  EXPECT_LE(ticks, ns(outer_end - outer_start) * kTicksPerNs * 1.01 + 1);
}

}  // namespace
