// The delivery worker on the manual clock: each notification type's effect,
// expiry timing (one-shot, periodic, stop, re-arm, time left), the delivery
// ring, the slow-delivery message and fatal limit, fetch failures and the
// undefine that waits out a delivery in progress.
#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <string>
#include <thread>

#include "devaccess/devaccess.h"
#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"
#include "tasks/tasks_test_support.h"
#include "tasks/timer_internal.h"

namespace {

using tp::tasks_test::TimerTest;
using tp::testing::wait_until;

// Drives the real worker thread through the simulated driver: a test defines and arms a timer,
// advances the manual clock, lets the worker deliver, and then checks globals that the callbacks
// wrote. A table covers the notification types, one fixture with a counting timer covers expiry
// times, the ring, the limits and failed fetches, and a callback that blocks covers undefine.
// Callbacks that advance the clock themselves give a delivery an exact duration. Counters and ring
// positions outlive a test, so they are compared with a value read at its start.
constexpr uint64_t kMs = 19'200;  // ticks

// What the notifications of the type table leave behind.
struct Observed {
  velo_signal signal{};
  std::atomic<uintptr_t> data{0};
  std::atomic<uintptr_t> argument{0};
  std::atomic<int> calls{0};
  std::atomic<uintptr_t> event_context{0};
};
// Global because the table's entries are plain function pointers and cannot capture a fixture.
Observed g_seen;

void record_data(timer_cb_data_type data) {
  g_seen.data = data;
  ++g_seen.calls;
}

void record_argument_and_data(uintptr_t argument, timer_cb_data_type data) {
  g_seen.argument = argument;
  g_seen.data = data;
  ++g_seen.calls;
}

void record_event(void* context, uintptr_t, uintptr_t, uintptr_t) {
  g_seen.event_context = reinterpret_cast<uintptr_t>(context);
}

// The worker reads the handle through its address at delivery time, so it cannot be a local of the
// defining lambda.
DALSYSEventHandle g_event = nullptr;

struct TypeCase {
  const char* name;
  void (*define)(timer_type* timer);
  void (*check)();
};
// GoogleTest finds this by its name and prints the case name in place of the parameter's raw
// bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

// Cases 3 and 6 go through timer_def with a task and mask, without and with a function; the others
// name their type to timer_def_notify. The masks and data words differ from case to case, so a
// value left over from another case does not pass a check.
const TypeCase kTypeCases[] = {
    {"1_signal",
     [](timer_type* t) { timer_def_notify(t, nullptr, TIMER_SIGNAL_NOTIFY, &g_seen.signal, 0x5); },
     [] { EXPECT_EQ(velo_signal_get(&g_seen.signal), 0x5u); }},
    {"2_signal_second_kind",
     [](timer_type* t) {
       timer_def_notify(t, nullptr, TIMER_SIGNAL2_NOTIFY, &g_seen.signal, 0x30);
     },
     [] { EXPECT_EQ(velo_signal_get(&g_seen.signal), 0x30u); }},
    {"3_task_signals",
     [](timer_type* t) { timer_def(t, nullptr, &ex_handler_tcb, 0x600, nullptr, 0); },
     [] { EXPECT_EQ(pax_clear_sigs(&ex_handler_tcb, ~0u), 0x600u); }},
    {"4_function",
     [](timer_type* t) {
       timer_def_notify(t, nullptr, TIMER_FUNC1_NOTIFY, reinterpret_cast<void*>(record_data), 41);
     },
     [] {
       EXPECT_EQ(g_seen.calls.load(), 1);
       EXPECT_EQ(g_seen.data.load(), 41u);
     }},
    {"5_function_with_argument",
     [](timer_type* t) {
       timer_def_notify(t, nullptr, TIMER_FUNC2_NOTIFY,
                        reinterpret_cast<void*>(record_argument_and_data), 42);
     },
     [] {
       EXPECT_EQ(g_seen.calls.load(), 1);
       // The worker passes the mask word as this argument, and timer_def_notify is given only a
       // data word.
       EXPECT_EQ(g_seen.argument.load(), 0u) << "a definition carries no argument word";
       EXPECT_EQ(g_seen.data.load(), 42u);
     }},
    {"6_task_signals_then_function",
     [](timer_type* t) { timer_def(t, nullptr, &ex_handler_tcb, 0x8, record_data, 43); },
     [] {
       EXPECT_EQ(pax_clear_sigs(&ex_handler_tcb, ~0u), 0x8u);
       EXPECT_EQ(g_seen.data.load(), 43u);
     }},
    {"7_device_event",
     [](timer_type* t) {
       ASSERT_EQ(DALSYS_EventCreate(DALSYS_EVENT_ATTR_CALLBACK_EVENT, &g_event, nullptr),
                 DAL_SUCCESS);
       // The observed struct is registered as the context, so finding its address in event_context
       // shows that this callback ran.
       DALSYS_SetupCallbackEvent(g_event, record_event, &g_seen);
       timer_def_notify(t, nullptr, TIMER_DEVICE_EVENT_NOTIFY, &g_event, 0);
     },
     [] { EXPECT_EQ(g_seen.event_context.load(), reinterpret_cast<uintptr_t>(&g_seen)); }},
};

class TimerNotification : public TimerTest, public ::testing::WithParamInterface<TypeCase> {
 protected:
  void SetUp() override {
    TimerTest::SetUp();
    // The signal and the fields below are shared by every case, and the test expects them to be
    // zero before the deadline.
    velo_signal_clear(&g_seen.signal, ~0u);
    g_seen.data = 0;
    g_seen.argument = 0;
    g_seen.calls = 0;
    g_seen.event_context = 0;
  }
};

TEST_P(TimerNotification, HasItsEffectOnTheWorker) {
  // The task block is shared as well; the checks compare all of its signals, so bits left from an
  // earlier test would fail them.
  pax_clear_sigs(&ex_handler_tcb, ~0u);
  timer_type timer{};
  GetParam().define(&timer);
  ASSERT_EQ(timer_set(&timer, 2, 0, T_MSEC), TE_SUCCESS);
  // Half of the 2 ms delay; the second advance reaches the deadline exactly.
  advance_and_deliver(kMs);
  EXPECT_EQ(g_seen.calls.load(), 0) << "nothing before the deadline";
  EXPECT_EQ(velo_signal_get(&g_seen.signal), 0u);
  advance_and_deliver(kMs);
  GetParam().check();
  EXPECT_EQ(timer_undef(&timer), TE_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Table, TimerNotification, ::testing::ValuesIn(kTypeCases),
                         tp::testing::CaseName());

std::atomic<int> g_expiries{0};
void count_expiry(timer_cb_data_type) { ++g_expiries; }

// `counted_` is defined to count its expiries in g_expiries.
class TimerWorker : public TimerTest {
 protected:
  void SetUp() override {
    TimerTest::SetUp();
    g_expiries = 0;
    // Neither task nor mask, just a function, so each expiry amounts to one call of count_expiry.
    timer_def(&counted_, nullptr, nullptr, 0, count_expiry, 0);
  }
  void TearDown() override {
    // The timer is a member of the fixture and some tests leave it armed, so it must be undefined
    // before the fixture goes away.
    timer_undef(&counted_);
    TimerTest::TearDown();
  }

  timer_type counted_{};
};

TEST_F(TimerWorker, OneShotExpiresOnceAtItsDeadline) {
  timer_set(&counted_, 5, 0, T_MSEC);
  advance_and_deliver(5 * kMs - 1);
  EXPECT_EQ(g_expiries.load(), 0);
  // 95,999 of 96,000 ticks have passed, so exactly one is left.
  EXPECT_EQ(timer_get_64(&counted_, T_TICK), 1u);
  advance_and_deliver(1);
  EXPECT_EQ(g_expiries.load(), 1);
  EXPECT_EQ(timer_is_active(&counted_), 0);
  advance_and_deliver(100 * kMs);
  EXPECT_EQ(g_expiries.load(), 1);
}

TEST_F(TimerWorker, PeriodicExpiresEveryPeriodAndSkipsMissedOnes) {
  // First expiry after 10 ms, then every 4 ms: the three advances below reach 10, 14 and 18, and
  // the next is due at 22.
  timer_set(&counted_, 10, 4, T_MSEC);
  advance_and_deliver(10 * kMs);
  advance_and_deliver(4 * kMs);
  advance_and_deliver(4 * kMs);
  EXPECT_EQ(g_expiries.load(), 3);
  EXPECT_EQ(timer_get(&counted_, T_MSEC), 4u);
  // Moves from 18 to 31 ms, past the deadlines at 22, 26 and 30. They collapse into one delivery,
  // and the next deadline stays on the 4 ms grid at 34, which leaves 3 ms.
  advance_and_deliver(4 * kMs * 3 + kMs);  // three periods late: one expiry, same phase
  EXPECT_EQ(g_expiries.load(), 4);
  EXPECT_EQ(timer_get(&counted_, T_MSEC), 3u);
}

TEST_F(TimerWorker, StopAndReArm) {
  timer_set(&counted_, 10, 0, T_MSEC);
  advance_and_deliver(4 * kMs);
  // Stopping returns the time that was left: 10 - 4 = 6 ms.
  EXPECT_EQ(timer_clear_64(&counted_, T_MSEC), 6u);
  advance_and_deliver(20 * kMs);
  EXPECT_EQ(g_expiries.load(), 0) << "a stopped timer does not expire";
  timer_set(&counted_, 10, 0, T_MSEC);
  advance_and_deliver(5 * kMs);
  // Armed 5 ms into a 10 ms delay. The old deadline falls within the next 9 ms and must not fire;
  // the new one comes 1 ms after them.
  timer_set(&counted_, 10, 0, T_MSEC);  // re-arming starts over
  advance_and_deliver(9 * kMs);
  EXPECT_EQ(g_expiries.load(), 0);
  advance_and_deliver(kMs);
  EXPECT_EQ(g_expiries.load(), 1);
}

// The manual clock moves by exactly the data word during the call, so that word is also the
// duration the worker measures.
void advance_clock_in_notification(timer_cb_data_type ticks) { tp::sim::clock_advance(ticks); }

TEST_F(TimerWorker, RingKeepsTheLastEightDeliveries) {
  timer_type t{};
  const uint32_t first = timer_notify_ring_index;
  // Nine deliveries into eight slots, with i as both data word and duration. If first is 5,
  // deliveries 1 and 9 land in slot 5, delivery 8 in slot 4, and the index ends at 6.
  for (uintptr_t i = 1; i <= 9; ++i) {
    timer_def(&t, nullptr, nullptr, 0, advance_clock_in_notification, i);
    timer_set(&t, 1, 0, T_MSEC);
    advance_and_deliver(kMs);
  }
  const timer_notify_ring_entry& entry = timer_notify_ring[first];
  EXPECT_EQ(entry.data_or_mask, 9u) << "the ninth delivery overwrote the first entry";
  EXPECT_EQ(entry.duration_ticks, 9u);
  EXPECT_EQ(entry.timer, reinterpret_cast<uintptr_t>(&t));
  EXPECT_EQ(entry.type, TIMER_FUNC1_NOTIFY);
  EXPECT_EQ(entry.function_or_object, reinterpret_cast<uintptr_t>(advance_clock_in_notification));
  EXPECT_EQ(timer_notify_ring[(first + 7) % 8].data_or_mask, 8u);
  EXPECT_EQ(timer_notify_ring_index, (first + 1) % 8);
  timer_undef(&t);
}

// Delivers one notification that takes `ticks` on the manual clock.
void deliver_taking(tp::sim::TimersDriver& driver, uint64_t ticks) {
  // Static, so that if the assertion below returns before timer_undef, the timer still defined is
  // not in a dead frame.
  static timer_type t;
  timer_def(&t, nullptr, nullptr, 0, advance_clock_in_notification, ticks);
  timer_set(&t, 1, 0, T_MSEC);
  tp::sim::clock_advance(kMs);
  // The ring entry and the message are written after the callback returns, so callers may look at
  // them only once the worker is done.
  ASSERT_TRUE(driver.wait_until_idle());
  timer_undef(&t);
}

TEST_F(TimerWorker, ANotificationOverOneMillisecondIsReported) {
  auto& message = tp::timer::g_msg_slow_notification;
  const uint32_t before = message.count.load();
  // The limit is compared with a strict greater-than, so 19,200 passes in silence and 19,201 is
  // the first duration reported.
  deliver_taking(driver(), 19'200);
  EXPECT_EQ(message.count.load(), before) << "exactly the limit is not reported";
  deliver_taking(driver(), 19'201);
  EXPECT_EQ(message.count.load(), before + 1);
  EXPECT_EQ(message.args[1].load(), 19'201u);
  EXPECT_EQ(message.args[2].load(), static_cast<uint32_t>(velo_getpid()));
}

TEST_F(TimerWorker, ANotificationBeyondTheFatalLimitEndsTheDomain) {
  // One tick over the default fatal limit. The expected text is the unexpanded format; p2 is the
  // duration, while the first argument is an address on the worker's stack and is not compared.
  EXPECT_CRASH(deliver_taking(driver(), 38'400'001),
               {.file = "timer_worker",
                .text = "(timer_cb_info *)=0x%x; notification took %d ticks, process = %d",
                .p2 = 38'400'001u});
}

// Sets the fatal limit for one scope and puts the old one back, also when an
// assertion leaves the scope early.
class FatalLimit {
 public:
  explicit FatalLimit(uint64_t ticks) : saved_(timer_notify_fatal_limit_ticks) {
    timer_notify_fatal_limit_ticks = ticks;
  }
  ~FatalLimit() { timer_notify_fatal_limit_ticks = saved_; }
  FatalLimit(const FatalLimit&) = delete;
  FatalLimit& operator=(const FatalLimit&) = delete;

 private:
  uint64_t saved_;
};

TEST_F(TimerWorker, AFatalLimitOfZeroEndsNothing) {
  const FatalLimit none(0);
  auto& message = tp::timer::g_msg_slow_notification;
  const uint32_t before = message.count.load();
  // Far above the default fatal limit of 38,400,000, so without the zero this delivery would end
  // the domain.
  deliver_taking(driver(), 100'000'000);
  EXPECT_EQ(message.count.load(), before + 1) << "the slow notification is still reported";
  EXPECT_EQ(message.args[1].load(), 100'000'000u);
  // Adding 7 modulo 8 steps back one slot to the newest entry: an index of 0 gives 7, an index of
  // 3 gives 2.
  const timer_notify_ring_entry& last = timer_notify_ring[(timer_notify_ring_index + 7) % 8];
  EXPECT_EQ(last.duration_ticks, 100'000'000u) << "the delivery completed and was recorded";
  // A further expiry shows that the worker's loop is still running.
  timer_set(&counted_, 1, 0, T_MSEC);
  advance_and_deliver(kMs);
  EXPECT_EQ(g_expiries.load(), 1);
}

TEST_F(TimerWorker, FailedFetchesAreRetriedWithoutLosingExpiries) {
  const uint32_t failures = tp::timer::g_fetch_failures.load();
  // Results 1 and 2 mean that nothing was fetched. With two of each and three of -1, seven fetches
  // bring no expiry, yet the count rises by 3 and the timer's single expiry still arrives.
  tp::sim::fail_method(tp::sim::kTimersPath, tp::tasks_test::kFetchMethod, 1, 2);
  tp::sim::fail_method(tp::sim::kTimersPath, tp::tasks_test::kFetchMethod, 2, 2);
  tp::sim::fail_method(tp::sim::kTimersPath, tp::tasks_test::kFetchMethod, -1, 3);
  timer_set(&counted_, 1, 0, T_MSEC);
  advance_and_deliver(kMs);
  EXPECT_EQ(g_expiries.load(), 1);
  EXPECT_EQ(tp::timer::g_fetch_failures.load(), failures + 3) << "only -1 counts as a failure";
}

// The worker is inside a notification of timer t when another thread
// undefines t: the undefine returns only after the notification returned.
struct Held {
  velo_signal release{};
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
};
Held g_held;

// Entered is set before the wait and finished after it, so finished stays false for as long as the
// test withholds the signal.
void hold_until_released(timer_cb_data_type) {
  g_held.entered = true;
  velo_signal_wait(&g_held.release, 1, VELO_SIGNAL_ANY);
  g_held.finished = true;
}

TEST_F(TimerWorker, UndefineWaitsForADeliveryInProgress) {
  timer_type t{};
  timer_def(&t, nullptr, nullptr, 0, hold_until_released, 0);
  timer_set(&t, 1, 0, T_MSEC);
  // Only the clock is moved: waiting here for the delivery to end would not succeed, since it
  // holds until the release below.
  tp::sim::clock_advance(kMs);
  ASSERT_TRUE(
      wait_until("the worker is inside the notification", [] { return g_held.entered.load(); }));
  std::atomic<bool> finished_when_undefined{false};
  // Undefine blocks while the notification is held, so it needs its own thread; this one has to
  // stay free to release the worker.
  std::thread owner([&] {
    EXPECT_EQ(timer_undef(&t), TE_SUCCESS);
    // Read straight after undefine returns: had it returned early, the callback would still be
    // waiting and this would store false.
    finished_when_undefined = g_held.finished.load();
  });
  // Without this wait the release could come before the undefine call, and the test would pass
  // without any undefine having been held up.
  ASSERT_TRUE(driver().wait_until_undefine_held());
  velo_signal_set(&g_held.release, 1);
  owner.join();
  EXPECT_TRUE(finished_when_undefined) << "undefine must not return while delivering";
  EXPECT_FALSE(driver().find_timer(&t).has_value());
}

}  // namespace
