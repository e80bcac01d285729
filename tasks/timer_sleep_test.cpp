// timer_sleep on the manual clock: waking, the sleep log, cancellation, and
// that no timer of a sleeper's frame outlives the sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tasks/tasks_test_support.h"
#include "tasks/timer_internal.h"

namespace {

using tp::tasks_test::TimerTest;

// Runs timer_sleep on a thread of its own while the test thread moves the manual clock or cancels
// the wait. Each test starts the sleeper, which is armed by the time the start helper returns,
// then looks at the driver's timers or ends the sleep, and joins before it reads what the sleep
// left behind. The constant is the number of clock ticks in a millisecond.
constexpr uint64_t kMs = 19'200;

class TimerSleep : public TimerTest {
 protected:
  // Starts a sleeper thread and returns once its timer is armed.
  void start_sleeper(uint64_t duration, timer_unit_type unit, uint32_t non_deferrable) {
    sleeper_ = std::thread([=, this] {
      velo_thread_id id = velo_thread_get_id();
      // Stored before the sleep begins, so a test that has seen the timer armed can already cancel
      // by this id.
      sleeper_id_ = id;
      timer_sleep(duration, unit, non_deferrable);
      woke_at_ = velo_timer_get_ticks();
    });
    ASSERT_TRUE(driver().wait_until_armed(1)) << "the sleeper arms its timer";
  }

  // Has to run before the next start_sleeper and before the fixture is destroyed: assigning to or
  // destroying a std::thread that is still joinable ends the process.
  void join_sleeper() { sleeper_.join(); }

  bool sleep_timer_defined() {
    for (const auto& t : driver().timers()) {
      // The timer's address lies in the sleeper's frame and is unknown here, so the wake callback
      // identifies it.
      if (t.function == reinterpret_cast<dak_word>(timer_sleep_wake_cb)) return true;
    }
    return false;
  }

  std::thread sleeper_;
  std::atomic<velo_thread_id> sleeper_id_{0};
  std::atomic<uint64_t> woke_at_{0};
};

TEST_F(TimerSleep, WakesAtTheDeadlineAndLeavesNoTimerDefined) {
  start_sleeper(5, T_MSEC, 0);
  // One tick short of the deadline: 5 * 19,200 - 1 = 95,999. The zero below is the initial value,
  // which means the sleeper has not returned.
  advance_and_deliver(5 * kMs - 1);
  EXPECT_EQ(woke_at_.load(), 0u);
  tp::sim::clock_advance(1);
  join_sleeper();
  EXPECT_EQ(woke_at_.load(), tp::tasks_test::kStartTicks + 5 * kMs);
  EXPECT_FALSE(sleep_timer_defined()) << "no timer of a dead frame stays defined";
}

TEST_F(TimerSleep, DeferrableSleepUsesTheDefaultGroupAndLeavesTheLogAlone) {
  const uint32_t index = timer_sleep_log_index;
  start_sleeper(2, T_SEC, 0);
  // Taken before the clock moves, while the timer is still defined; after the wake timer_sleep
  // undefines it.
  const auto timers = driver().timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].group, reinterpret_cast<dak_word>(&timer_default_group));
  EXPECT_EQ(timers[0].flag, 1u);
  tp::sim::clock_advance(2 * 1000 * kMs);
  join_sleeper();
  EXPECT_EQ(timer_sleep_log_index, index);
}

TEST_F(TimerSleep, NonDeferrableSleepIsLoggedWithTheThreadAndUnit) {
  const uint32_t index = timer_sleep_log_index;
  // 96 / 5 is 19.2 ticks per microsecond; multiplying first keeps the integer result exact, 300 *
  // 96 / 5 = 5,760.
  constexpr uint64_t kSleepTicks = 300 * 96 / 5;
  start_sleeper(300, T_USEC, 1);
  const auto timers = driver().timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].group, reinterpret_cast<dak_word>(&timer_non_defer_group));
  tp::sim::clock_advance(kSleepTicks);
  join_sleeper();  // the entry is written before the sleeper waits

  EXPECT_EQ(timer_sleep_log_index, (index + 1) % TIMER_SLEEP_LOG_SIZE);
  const timer_sleep_log_entry& entry = timer_sleep_log[index];
  EXPECT_EQ(entry.thread_id, sleeper_id_.load());
  char name[20] = {};
  velo_thread_get_name(sleeper_id_, name, sizeof name);
  EXPECT_STREQ(entry.thread_name, name);
  EXPECT_EQ(entry.duration, 300u);
  EXPECT_EQ(entry.unit, T_USEC);
  // A range and not one value, because timer_sleep logs after arming: the clock may already have
  // been advanced when the entry takes its time.
  EXPECT_GE(entry.start_ticks, tp::tasks_test::kStartTicks);
  EXPECT_LE(entry.start_ticks, tp::tasks_test::kStartTicks + kSleepTicks);
  // Compares addresses only; the timer's frame is gone by now.
  EXPECT_EQ(reinterpret_cast<dak_word>(entry.timer), timers[0].timer);
}

TEST_F(TimerSleep, ACancelledWaitEndsTheSleepAndIsReported) {
  const uint32_t reported = tp::timer::g_msg_sleep_cancelled.count.load();
  start_sleeper(10, T_SEC, 1);
  ASSERT_EQ(velo_thread_cancel_wait(sleeper_id_), 0);
  join_sleeper();
  EXPECT_EQ(tp::timer::g_msg_sleep_cancelled.count.load(), reported + 1);
  EXPECT_FALSE(sleep_timer_defined());
  advance_and_deliver(20 * 1000 * kMs);  // the old deadline passes: nothing is delivered
}

// A cancel and the expiry arrive together: whichever wins, the sleeper's
// frame is left with no timer and no delivery in flight.
TEST_F(TimerSleep, AnExpiryRacingACancelTouchesNoDeadFrame) {
  // Nothing fixes which of the two comes first, so the race is repeated to give both orders a
  // chance.
  for (int round = 0; round < 20; ++round) {
    start_sleeper(1, T_MSEC, 0);
    std::thread canceller([this] { velo_thread_cancel_wait(sleeper_id_); });
    tp::sim::clock_advance(kMs);
    canceller.join();
    join_sleeper();
    ASSERT_TRUE(driver().wait_until_idle());
    ASSERT_FALSE(sleep_timer_defined());
  }
}

}  // namespace
