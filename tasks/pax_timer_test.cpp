// Task timers: a timed wait built from pax_def_timer, pax_set_timer,
// pax_wait and pax_clear_sigs, on the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "health/testing/crash_expect.h"
#include "tasks/tasks_test_support.h"

namespace {

using tp::tasks_test::TimerTest;
using tp::tasks_test::run_in_task;

// Runs task timers against a clock that moves only when a test advances it, so remaining times are
// exact. Ticks are those of a 19.2 MHz counter, 19,200 to the millisecond.
constexpr uint64_t kMs = 19'200;
constexpr pax_sigs_type kTimerSig = 0x4;
constexpr pax_sigs_type kOtherSig = 0x1;

using PaxTimer = TimerTest;

TEST_F(PaxTimer, ATimedWaitWakesOnTheTimerBit) {
  std::atomic<pax_sigs_type> woke_with{0};
  std::atomic<uint32_t> left_before{99};
  std::atomic<uint32_t> left_running{0};
  velo_signal armed{};
  std::thread clock([&] {
    // Holding the clock until the timer is armed makes the 25 ms advance, 480,000 ticks, reach its
    // expiry. It may still come before pax_wait starts, because a signal bit stays set until
    // cleared.
    velo_signal_wait(&armed, 1, VELO_SIGNAL_ANY);
    tp::sim::clock_advance(25 * kMs);
  });
  run_in_task([&] {
    static timer_type timer;
    pax_def_timer(&timer, pax_self(), kTimerSig);
    left_before = pax_set_timer(&timer, 30);
    // Re-arming replaces the 30 ms with 25 and returns the full 30, as the clock has not moved in
    // between.
    left_running = pax_set_timer(&timer, 25);
    velo_signal_set(&armed, 1);
    woke_with = pax_wait(kTimerSig | kOtherSig);
    pax_clear_sigs(pax_self(), kTimerSig);
    timer_undef(&timer);
  });
  clock.join();
  EXPECT_EQ(left_before.load(), 0u) << "a timer that is not running has nothing left";
  EXPECT_EQ(left_running.load(), 30u);
  EXPECT_EQ(woke_with.load(), kTimerSig);
}

TEST_F(PaxTimer, TaskTimersLiveInADeferrableGroup) {
  timer_type timer{};
  pax_def_timer(&timer, &ex_handler_tcb, kTimerSig);
  const auto state = driver().find_timer(&timer);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->type, TIMER_PAX_SIGS_NOTIFY);
  EXPECT_EQ(state->mask, kTimerSig);
  // The group is private to the timer code, so the test reaches it through the handle the driver
  // holds for the timer.
  const auto group = driver().find_group(reinterpret_cast<const void*>(state->group));
  ASSERT_TRUE(group.has_value()) << "the group was made deferrable";
  EXPECT_TRUE(group->deferrable);
  timer_undef(&timer);
}

// Each null is caught before the timer reaches the timer client, and the message names the
// function and the argument.
TEST_F(PaxTimer, NullArgumentsEndTheDomain) {
  timer_type timer{};
  EXPECT_CRASH(pax_def_timer(nullptr, &ex_handler_tcb, 1),
               {.file = "pax_timer",
                .text = "Assertion !\"Error bad timer pointer passed in pax_def_timer\" failed"});
  EXPECT_CRASH(pax_def_timer(&timer, nullptr, 1),
               {.file = "pax_timer",
                .text = "Assertion !\"Error bad TCB pointer passed in pax_def_timer\" failed"});
  EXPECT_CRASH(pax_set_timer(nullptr, 1),
               {.file = "pax_timer",
                .text = "Assertion !\"Error bad timer pointer passed in pax_set_timer\" failed"});
}

}  // namespace
