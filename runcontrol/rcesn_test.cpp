// Run-control state notifications: observers of every kind and their
// predicates, state and previous state, refusals, and the runtime guard on
// the manual clock (time left, nesting, expiry).
#include <gtest/gtest.h>

#include <pthread.h>

#include <ostream>
#include <string>
#include <utility>

#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"
#include "runcontrol/runcontrol_test_support.h"

namespace {

using tp::rce_test::BackgroundTask;
using tp::rce_test::kTicksPerMs;
using tp::rce_test::RunControlTest;
using tp::rce_test::unique_name;

uint32_t always(rce_handle_type*) {
  return 1;
}
// Non-zero but not 1: it tells a test for equality with 1 apart from a plain truth test.
uint32_t answers_two(rce_handle_type*) {
  return 2;
}

// Each kind's observer on a state; `woken` tells whether the last
// notification woke it (and consumes the wake).
struct ObserverObjects {
  // The nodes keep the addresses of these objects, so an instance has to outlive its
  // registrations.
  DALSYSEventObj event_storage;
  uint32_t event_triggers = 0;
  rcesn_dalsys_record dalsys{};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  rcesn_posix_record posix{{&mutex, &cond}, nullptr};
  velo_signal signal{};
  rcesn_velo_record velo{{&signal, 0x4}, nullptr};
  rcesn_pax_record pax{};
};

struct ObserverCase {
  const char* name;
  uint32_t kind;
  // Stores the predicate in the record inside `o` and returns that record's address. Calling it
  // twice with different predicates yields the same object, which is what makes the second
  // registration an update.
  const void* (*record)(ObserverObjects& o, rcesn_predicate_type predicate);
  bool (*woken)(ObserverObjects& o);
};
void PrintTo(const ObserverCase& c, std::ostream* os) {
  *os << c.name;
}

// Kinds whose wake leaves a mark the test can read without blocking; the
// POSIX condition's wake is covered by PosixObserverWakesAWaitingThread.
const ObserverCase kObserverCases[] = {
    {"dalsys_event", RCESN_KIND_DALSYS_EVENT,
     [](ObserverObjects& o, rcesn_predicate_type p) -> const void* {
       // A callback event: its trigger calls back on the notifying thread.
       if (o.dalsys.object.event == nullptr) {
         // Created on the first call only. A second event would be a different object, and
         // registering it would add a node instead of updating the existing one.
         DALSYS_EventCreate(DALSYS_EVENT_ATTR_CALLBACK_EVENT, &o.dalsys.object.event,
                            &o.event_storage);
         DALSYS_SetupCallbackEvent(
             o.dalsys.object.event,
             [](void* triggers, uintptr_t, uintptr_t, uintptr_t) {
               // The first argument is the address of event_triggers, given at set-up, so the
               // callback needs no capture.
               ++*static_cast<uint32_t*>(triggers);
             },
             &o.event_triggers);
       }
       o.dalsys.predicate = p;
       return &o.dalsys;
     },
     [](ObserverObjects& o) { return std::exchange(o.event_triggers, 0) != 0; }},
    {"velo_signal", RCESN_KIND_VELO_SIGNAL,
     [](ObserverObjects& o, rcesn_predicate_type p) -> const void* {
       o.velo.predicate = p;
       return &o.velo;
     },
     [](ObserverObjects& o) { return velo_signal_clear(&o.signal, ~0u) == 0x4; }},
    {"pax_sigs", RCESN_KIND_PAX_SIGS,
     [](ObserverObjects& o, rcesn_predicate_type p) -> const void* {
       // Filled in here rather than in the initializer because the task must be the one running
       // the test, which is also the one that notifies and later clears its own signals.
       o.pax = {{pax_self(), 0x200}, p};
       return &o.pax;
     },
     [](ObserverObjects&) { return pax_clear_sigs(pax_self(), ~0u) == 0x200; }},
};

class ObserverKinds : public RunControlTest, public ::testing::WithParamInterface<ObserverCase> {};

// Takes one observer through its life on a single handle: a predicate that answers 2, an update to
// rcesn_compare_changed, a changed state, an unchanged state, and removal. Reading `woken`
// consumes the wake, so a later check cannot be satisfied by an earlier notification.
TEST_P(ObserverKinds, AreWokenWhenTheirPredicateAnswersOne) {
  const ObserverCase& c = GetParam();
  rce_handle_type* handle = rcesn_create_name(unique_name().c_str());
  ObserverObjects changed;
  ASSERT_EQ(rcesn_register_handle(handle, c.kind, c.record(changed, answers_two)), handle);
  rcesn_signal_handle(handle, 5);
  EXPECT_FALSE(c.woken(changed)) << "only an answer of exactly 1 wakes";

  // The state is 5 at this point, left by the notification that woke nobody; the next one moves 5
  // into the previous state and compares it with 6.
  ASSERT_EQ(rcesn_register_handle(handle, c.kind, c.record(changed, rcesn_compare_changed)),
            handle);
  EXPECT_EQ(rcesn_count_observers_handle(handle), 1u) << "the same object is one observer";
  rcesn_signal_handle(handle, 6);
  EXPECT_TRUE(c.woken(changed)) << "the state changed";
  rcesn_signal_handle(handle, 6);
  EXPECT_FALSE(c.woken(changed)) << "the same state again is no change";
  EXPECT_EQ(rcesn_get_state_handle(handle), 6u);

  EXPECT_EQ(rcesn_unregister_handle(handle, c.kind, c.record(changed, rcesn_compare_changed)),
            handle);
  EXPECT_EQ(rcesn_count_observers_handle(handle), 0u);
  // 7 differs from 6, so rcesn_compare_changed would have answered 1. Silence here can only come
  // from the missing node, not from the predicate.
  rcesn_signal_handle(handle, 7);
  EXPECT_FALSE(c.woken(changed)) << "an unregistered observer sleeps";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ObserverKinds, ::testing::ValuesIn(kObserverCases),
                         tp::testing::CaseName());

TEST_F(RunControlTest, PosixObserverWakesAWaitingThread) {
  rce_handle_type* handle = rcesn_create_name(unique_name().c_str());
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  const rcesn_posix_record record{{&mutex, &cond}, always};
  ASSERT_EQ(rcesn_register_handle(handle, RCESN_KIND_POSIX_COND, &record), handle);
  // Locked before the notifier starts. Otherwise the wake could pass before this thread waits, and
  // the wait would have nothing left to end it.
  pthread_mutex_lock(&mutex);
  // The notifier's wake takes the mutex, so it can only come while this
  // thread waits: the wait below ends by that wake.
  BackgroundTask notifier([&] { rcesn_signal_handle(handle, 1); });
  pthread_cond_wait(&cond, &mutex);
  pthread_mutex_unlock(&mutex);
  notifier.join();
  EXPECT_EQ(rcesn_get_state_handle(handle), 1u);
}

// Sets 7 and then 9 without a notification, then notifies 9. The observer's predicate would see a
// change if the previous state were still 0, so its silence shows that notifying first copies the
// current 9 into the previous state.
TEST_F(RunControlTest, SettingAStateNotifiesNobodyAndKeepsThePreviousState) {
  rce_handle_type* handle = rcesn_create_name(unique_name().c_str());
  velo_signal signal{};
  const rcesn_velo_record record{{&signal, 0x1}, rcesn_compare_changed};
  rcesn_register_handle(handle, RCESN_KIND_VELO_SIGNAL, &record);
  EXPECT_EQ(rcesn_set_state_handle(handle, 7), 0u);
  EXPECT_EQ(rcesn_set_state_handle(handle, 9), 7u) << "returns the old state";
  EXPECT_EQ(velo_signal_get(&signal), 0u);
  rcesn_signal_handle(handle, 9);
  EXPECT_EQ(velo_signal_get(&signal), 0u)
      << "the previous state became 9 as well: compare_changed sees no change";
  EXPECT_EQ(rcesn_compare_changed(nullptr), 0u);
}

TEST_F(RunControlTest, RegisteringAnObserverAgainTakesItsNewPredicateAndMask) {
  rce_handle_type* handle = rcesn_create_name(unique_name().c_str());
  velo_signal signal{};
  const rcesn_velo_record first{{&signal, 0x1}, answers_two};
  const rcesn_velo_record second{{&signal, 0x30}, always};
  rcesn_register_handle(handle, RCESN_KIND_VELO_SIGNAL, &first);
  rcesn_register_handle(handle, RCESN_KIND_VELO_SIGNAL, &second);
  EXPECT_EQ(rcesn_count_observers_handle(handle), 1u);
  // The old predicate would have answered 2 and woken nothing, and a merged mask would read 0x31.
  // Exactly 0x30 proves that both words were replaced.
  rcesn_signal_handle(handle, 1);
  EXPECT_EQ(velo_signal_get(&signal), 0x30u);
}

struct ObserverRefusal {
  const char* name;
  uint32_t kind;
  const void* record;
};
void PrintTo(const ObserverRefusal& c, std::ostream* os) {
  *os << c.name;
}

// Shared by the refusal and guard tests below, which need a non-null object but do not look at its
// bits.
velo_signal g_signal;
const rcesn_velo_record kGood{{&g_signal, 0x1}, always};
const rcesn_velo_record kNoPredicate{{&g_signal, 0x1}, nullptr};
const rcesn_velo_record kNoObject{{nullptr, 0x1}, always};
// The signal's address serves as a non-null event, leaving the null predicate as the reason for
// refusal. No node is made, so no notification ever triggers it as an event.
const rcesn_dalsys_record kNoEventPredicate{{&g_signal}, nullptr};

// Each row spoils one thing and keeps the rest valid. 0x34 is the gap in the counted range
// 0x30-0x33 and 0x35; the last row pairs a good observer record with the kind of an event waiter,
// which only the rcevt functions accept.
const ObserverRefusal kObserverRefusals[] = {
    {"null_predicate", RCESN_KIND_VELO_SIGNAL, &kNoPredicate},
    {"null_event_predicate", RCESN_KIND_DALSYS_EVENT, &kNoEventPredicate},
    {"null_object", RCESN_KIND_VELO_SIGNAL, &kNoObject},
    {"null_record", RCESN_KIND_VELO_SIGNAL, nullptr},
    {"kind_0x34", 0x34, &kGood},
    {"waiter_kind", RCEVT_KIND_VELO_SIGNAL, &kGood},
};

class ObserverRefusals : public RunControlTest,
                         public ::testing::WithParamInterface<ObserverRefusal> {};

// The count shows that a refusal leaves no half-filled node behind, and the notification then
// walks the list to confirm that nothing on it gets called.
TEST_P(ObserverRefusals, AreNotRegistered) {
  rce_handle_type* handle = rcesn_create_name(unique_name().c_str());
  EXPECT_EQ(rcesn_register_handle(handle, GetParam().kind, GetParam().record), nullptr);
  EXPECT_EQ(rcesn_count_observers_handle(handle), 0u);
  rcesn_signal_handle(handle, 1);  // a registered null predicate would be called here
}

INSTANTIATE_TEST_SUITE_P(Records, ObserverRefusals, ::testing::ValuesIn(kObserverRefusals),
                         tp::testing::CaseName());

// Two contracts for a null handle: calls that return a handle or a count answer null or 0, while
// reading or setting the state is fatal, since any returned number could be a real state.
TEST_F(RunControlTest, NullHandles) {
  EXPECT_EQ(rcesn_register_handle(nullptr, RCESN_KIND_VELO_SIGNAL, &kGood), nullptr);
  EXPECT_EQ(rcesn_unregister_handle(nullptr, RCESN_KIND_VELO_SIGNAL, &kGood), nullptr);
  EXPECT_EQ(rcesn_count_observers_handle(nullptr), 0u);
  EXPECT_EQ(rcesn_signal_handle(nullptr, 1), nullptr);
  EXPECT_CRASH(rcesn_get_state_handle(nullptr), {.file = "rcesn", .text = "Null RCESN handle."});
  EXPECT_CRASH(rcesn_set_state_handle(nullptr, 1), {.file = "rcesn", .text = "Null RCESN handle."});
}

// ---- the guard

uint64_t g_observer_runs_ms = 0;
// Stands for a slow observer by moving the manual clock instead of sleeping. The duration comes
// from a global because a predicate receives nothing but the handle; the answer 0 keeps the wake
// out of the picture.
uint32_t takes_time(rce_handle_type*) {
  tp::sim::clock_advance(g_observer_runs_ms * kTicksPerMs);
  return 0;
}

// The observer uses 30 ms of the 100, so 70 is written back.
TEST_F(RunControlTest, AGuardedNotificationWritesBackTheTimeLeft) {
  rce_handle_type* handle = rcesn_create_name(unique_name().c_str());
  const rcesn_velo_record record{{&g_signal, 0x1}, takes_time};
  rcesn_register_handle(handle, RCESN_KIND_VELO_SIGNAL, &record);
  g_observer_runs_ms = 30;
  uint32_t limit_ms = 100;
  EXPECT_EQ(rcesn_signal_handle_limit(handle, 1, &limit_ms), handle);
  EXPECT_EQ(limit_ms, 70u);
  EXPECT_EQ(defined_timers(), 0u) << "the guard's timer is undefined after the run";
  // timer_definitions counts definitions made so far, unlike defined_timers, which counts those
  // still in place. It stays at 1 from the first run, so this second run defined none.
  rcesn_signal_handle_limit(handle, 2, nullptr);
  EXPECT_EQ(timer_definitions(), 1u) << "a null limit arms no guard";
}

// With an empty list the limit is passed on as null: the caller's 100 is left as it was and no
// timer is ever defined.
TEST_F(RunControlTest, ANotificationWithoutObserversArmsNoGuard) {
  rce_handle_type* handle = rcesn_create_name(unique_name().c_str());
  uint32_t limit_ms = 100;
  rcesn_signal_handle_limit(handle, 1, &limit_ms);
  EXPECT_EQ(limit_ms, 100u);
  EXPECT_EQ(timer_definitions(), 0u);
}

// A predicate that, the first time, notifies the same handle again under a
// guard of its own: 10 ms pass before the inner run, 5 ms inside it.
struct Nesting {
  uint32_t inner_limit_ms = 50;
  size_t armed_after_inner = 0;
  bool inside = false;
};
Nesting g_nesting;

// Called twice in one outer notification. The outer call spends 10 ms and notifies again; that
// inner notification calls this function a second time, which spends 5 ms and returns. The inner
// guard is left with 50 - 5 = 45 ms and the outer one with 100 - 10 - 5 = 85 ms.
uint32_t notifies_itself(rce_handle_type* handle) {
  if (g_nesting.inside) {
    tp::sim::clock_advance(5 * kTicksPerMs);
    return 0;
  }
  // Must be set before the inner notification, or the inner call would take this path again and
  // the recursion would not end.
  g_nesting.inside = true;
  tp::sim::clock_advance(10 * kTicksPerMs);
  rcesn_signal_handle_limit(handle, 2, &g_nesting.inner_limit_ms);
  size_t armed = 0;
  // Counted after the inner guard has gone and while the outer predicate is still running, so the
  // one armed timer has to be the outer one.
  for (const auto& t : tp::sim::timers_driver().timers()) armed += t.armed ? 1 : 0;
  g_nesting.armed_after_inner = armed;
  return 0;
}

TEST_F(RunControlTest, NestedGuardedNotificationsOnOneHandleEachKeepTheirGuard) {
  rce_handle_type* handle = rcesn_create_name(unique_name().c_str());
  // The record is global and is used up by a run: `inside` stays true and the limit is
  // overwritten. Resetting it lets the test be repeated in one process.
  g_nesting = Nesting{};
  const rcesn_velo_record record{{&g_signal, 0x1}, notifies_itself};
  rcesn_register_handle(handle, RCESN_KIND_VELO_SIGNAL, &record);
  uint32_t outer_limit_ms = 100;
  rcesn_signal_handle_limit(handle, 1, &outer_limit_ms);
  EXPECT_EQ(g_nesting.inner_limit_ms, 45u);
  EXPECT_EQ(g_nesting.armed_after_inner, 1u) << "the outer run is still guarded after the inner";
  EXPECT_EQ(outer_limit_ms, 85u) << "the outer guard counted the inner run's time too";
  // The inner notification's state stands; the outer one does not put its own 1 back once its
  // observers have run.
  EXPECT_EQ(rcesn_get_state_handle(handle), 2u);
  EXPECT_EQ(defined_timers(), 0u);
}

// 101 ms is one past the default limit of 100 that rcesn_signal_handle uses. Nobody sets `never`,
// so the predicate stays blocked and cannot return before the timer callback has ended the domain.
uint32_t overruns(rce_handle_type*) {
  tp::sim::clock_advance(101 * kTicksPerMs);
  velo_signal never{};
  velo_signal_wait(&never, 0x1, VELO_SIGNAL_ANY);  // the guard ends the domain meanwhile
  return 0;
}

TEST_F(RunControlTest, AnObserverThatOverrunsTheGuardEndsTheDomain) {
  rce_handle_type* handle = rcesn_create_name(unique_name().c_str());
  const rcesn_velo_record record{{&g_signal, 0x1}, overruns};
  rcesn_register_handle(handle, RCESN_KIND_VELO_SIGNAL, &record);
  EXPECT_CRASH(rcesn_signal_handle(handle, 1),
               {.file = "rcesn", .text = "RCESN client callback runtime exceeded"});
}

}  // namespace
