// Run-control events: waiters of every kind, thresholds, registrations and
// their refusals, waits by count, and the waits' edge cases (stale wakes,
// another task's signals, another thread's event).
#include <gtest/gtest.h>

#include <pthread.h>

#include <ostream>
#include <string>

#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"
#include "runcontrol/runcontrol_test_support.h"

namespace {

using tp::rce_test::BackgroundTask;
using tp::rce_test::RunControlTest;
using tp::rce_test::unique_name;
using tp::testing::wait_until;

// The objects a waiter of each kind names; made on the waiting task.
struct WaiterObjects {
  // The objects belong to the test's frame, not the waiting task's, because the node stays on the
  // list after the wait returns and is removed later by the test.
  DALSYSEventObj event_storage;
  rcevt_dalsys_record dalsys{};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  rcevt_posix_record posix{&mutex, &cond};
  velo_signal signal{};
  rcevt_velo_record velo{&signal, 0x10};
  rcevt_pax_record pax{};
};

struct KindCase {
  const char* name;
  uint32_t kind;
  // Must be called on the task that will wait: a device-layer event can be waited on only by the
  // thread that created it, and pax_self names whichever task runs it.
  const void* (*record)(WaiterObjects& objects);
};
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

const KindCase kKindCases[] = {
    {"dalsys_event", RCEVT_KIND_DALSYS_EVENT,
     [](WaiterObjects& o) -> const void* {
       EXPECT_EQ(DALSYS_EventCreate(0, &o.dalsys.event, &o.event_storage), DAL_SUCCESS);
       return &o.dalsys;
     }},
    {"posix_cond", RCEVT_KIND_POSIX_COND, [](WaiterObjects& o) -> const void* { return &o.posix; }},
    {"velo_signal", RCEVT_KIND_VELO_SIGNAL,
     [](WaiterObjects& o) -> const void* { return &o.velo; }},
    {"pax_sigs", RCEVT_KIND_PAX_SIGS,
     [](WaiterObjects& o) -> const void* {
       o.pax = {pax_self(), 0x100};
       return &o.pax;
     }},
};

class WaiterKinds : public RunControlTest, public ::testing::WithParamInterface<KindCase> {};

// With a threshold of 2, the first signal raises the count to 1 and skips the node; the second
// raises it to 2, wakes the object, and the wait returns the handle. The node outlives the wait,
// so removing it is the caller's job.
TEST_P(WaiterKinds, AWaitBlocksUntilItsThresholdAndStaysRegistered) {
  const KindCase& c = GetParam();
  const std::string name = unique_name();
  rce_handle_type* handle = rcevt_create_name(name.c_str());
  WaiterObjects objects;
  // Written by the waiting task and read here only after join, which orders the two accesses.
  const void* record = nullptr;
  std::atomic<rce_handle_type*> result{nullptr};
  BackgroundTask waiter([&] {
    record = c.record(objects);
    result = rcevt_wait_handle_obj(handle, 2, c.kind, record);
  });
  // The signals must not start earlier. If both landed before the wait took the handle's lock, it
  // would find the count at 2, return at once and never register, and the later count of 1 would
  // fail.
  ASSERT_TRUE(wait_until("the waiter is on the list",
                         [&] { return rcevt_count_waiters_name(name.c_str()) == 1; }));

  rcevt_signal_handle(handle);
  EXPECT_FALSE(waiter.finished()) << "a count below the threshold wakes nothing";
  rcevt_signal_handle(handle);
  waiter.join();
  EXPECT_EQ(result.load(), handle);
  EXPECT_EQ(rcevt_count_waiters_name(name.c_str()), 1u) << "the waiter stays registered";
  EXPECT_EQ(rcevt_unregister_handle(handle, c.kind, record), handle);
  EXPECT_EQ(rcevt_count_waiters_name(name.c_str()), 0u);
  if (c.kind == RCEVT_KIND_POSIX_COND) {
    // trylock returns 0 only for a free mutex. The wait locks it itself while registering and
    // releases it before returning, so the caller neither holds it beforehand nor has to unlock it
    // afterwards.
    EXPECT_EQ(pthread_mutex_trylock(&objects.mutex), 0) << "the wait unlocks the caller's mutex";
    pthread_mutex_unlock(&objects.mutex);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WaiterKinds, ::testing::ValuesIn(kKindCases),
                         tp::testing::CaseName());

// One signal object is registered without a wait and so has threshold 1; the other belongs to a
// waiter with threshold 3. Three signals show that a reached threshold keeps waking on later
// signals too, while an unreached one stays quiet.
TEST_F(RunControlTest, EachSignalWakesEveryWaiterWhoseThresholdIsReached) {
  rce_handle_type* handle = rcevt_create_name(unique_name().c_str());
  velo_signal every{};
  velo_signal third{};
  const rcevt_velo_record every_record{&every, 0x1};
  ASSERT_EQ(rcevt_register_handle(handle, RCEVT_KIND_VELO_SIGNAL, &every_record), handle);
  BackgroundTask waiter([&] {
    // The record may end with the lambda because the node takes its words, not its address. The
    // signal it names is still referenced by the node and therefore lives in the test's frame.
    const rcevt_velo_record record{&third, 0x2};
    rcevt_wait_handle_obj(handle, 3, RCEVT_KIND_VELO_SIGNAL, &record);
  });
  ASSERT_TRUE(wait_until("both waiters are on the list",
                         [&] { return rcevt_count_waiters_name(handle->name) == 2; }));

  for (int signal = 1; signal <= 3; ++signal) {
    rcevt_signal_handle(handle);
    // Clearing returns the bits that were set and consumes them, so the next round proves a fresh
    // wake instead of seeing the old one.
    EXPECT_EQ(velo_signal_clear(&every, 0x1), 0x1u) << "threshold 1 is woken by signal " << signal;
    if (signal < 3) {
      // Wakes happen inside rcevt_signal_handle, before it returns, so no delay is needed here: a
      // wrong wake at count 1 or 2 would already be visible.
      EXPECT_EQ(velo_signal_get(&third), 0u) << "threshold 3 sleeps at " << signal;
    }
  }
  waiter.join();
  EXPECT_EQ(rcevt_get_count_name(handle->name), 3u);
}

// A threshold of 0 is met by a fresh count of 0, and after two signals thresholds 2 and 1 are met
// as well. The count is compared before the waiter is registered, so the list stays empty. The
// wait by count also creates and destroys its own event without ever blocking on it.
TEST_F(RunControlTest, AWaitWhoseThresholdIsReachedReturnsAtOnceWithoutRegistering) {
  rce_handle_type* handle = rcevt_create_name(unique_name().c_str());
  velo_signal signal{};
  const rcevt_velo_record record{&signal, 0x1};
  EXPECT_EQ(rcevt_wait_handle_obj(handle, 0, RCEVT_KIND_VELO_SIGNAL, &record), handle);
  rcevt_signal_handle(handle);
  rcevt_signal_handle(handle);
  EXPECT_EQ(rcevt_wait_handle_obj(handle, 2, RCEVT_KIND_VELO_SIGNAL, &record), handle);
  EXPECT_EQ(rcevt_wait_count_handle(handle, 1), handle);
  EXPECT_EQ(rcevt_count_waiters_name(handle->name), 0u);
}

TEST_F(RunControlTest, RegisteringTheSameObjectAgainUpdatesItsNode) {
  rce_handle_type* handle = rcevt_create_name(unique_name().c_str());
  velo_signal signal{};
  const rcevt_velo_record first{&signal, 0x1};
  const rcevt_velo_record second{&signal, 0x6};
  ASSERT_EQ(rcevt_register_handle(handle, RCEVT_KIND_VELO_SIGNAL, &first), handle);
  ASSERT_EQ(rcevt_register_handle(handle, RCEVT_KIND_VELO_SIGNAL, &second), handle);
  EXPECT_EQ(rcevt_count_waiters_name(handle->name), 1u);
  // One signal is enough, since plain registration uses threshold 1. The result is 0x6 and not
  // 0x7: the second mask replaced the first instead of being merged with it.
  rcevt_signal_handle(handle);
  EXPECT_EQ(velo_signal_get(&signal), 0x6u) << "the node took the new mask";
}

struct Refusal {
  const char* name;
  uint32_t kind;
  const void* record;
  // Needed as a separate flag because handles are created while the test runs and cannot be stored
  // in this constant table.
  bool null_handle;
};
void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

velo_signal g_signal;
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
// Valid in itself, so in the rows that use it the handle or the kind is the only reason left for
// refusal.
const rcevt_velo_record kGoodRecord{&g_signal, 0x1};
const rcevt_velo_record kNoSignal{nullptr, 0x1};
// A POSIX waiter needs both words. The mutex is present here, so this row covers the check of the
// second word alone.
const rcevt_posix_record kNoCondition{&g_mutex, nullptr};
const rcevt_pax_record kNoTask{nullptr, 0x1};

// 0x24 is the gap in the counted range 0x20-0x23 and 0x25. The observer and callback kinds are
// valid elsewhere in run control, but a node of such a kind would not be treated as a waiter by
// rcevt_signal_handle.
const Refusal kRefusals[] = {
    {"null_handle", RCEVT_KIND_VELO_SIGNAL, &kGoodRecord, true},
    {"null_record", RCEVT_KIND_VELO_SIGNAL, nullptr, false},
    {"kind_0x24", 0x24, &kGoodRecord, false},
    {"observer_kind", RCESN_KIND_VELO_SIGNAL, &kGoodRecord, false},
    {"callback_kind", RCECB_KIND_FUNC, &kGoodRecord, false},
    {"null_signal_object", RCEVT_KIND_VELO_SIGNAL, &kNoSignal, false},
    {"null_condition", RCEVT_KIND_POSIX_COND, &kNoCondition, false},
    {"null_task", RCEVT_KIND_PAX_SIGS, &kNoTask, false},
};

class WaiterRefusals : public RunControlTest, public ::testing::WithParamInterface<Refusal> {};

// Registration and waiting share the same checks, so each row is tried on both. The count is 0 and
// the threshold 1: a wait that wrongly accepted the record would go on to register it and block
// instead of returning null.
TEST_P(WaiterRefusals, AreNotRegistered) {
  const Refusal& c = GetParam();
  const std::string name = unique_name();
  rce_handle_type* handle = c.null_handle ? nullptr : rcevt_create_name(name.c_str());
  EXPECT_EQ(rcevt_register_handle(handle, c.kind, c.record), nullptr);
  EXPECT_EQ(rcevt_wait_handle_obj(handle, 1, c.kind, c.record), nullptr);
  // Counting by name creates the name if needed, so this also works in the null-handle row, where
  // the test itself created nothing.
  EXPECT_EQ(rcevt_count_waiters_name(name.c_str()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Records, WaiterRefusals, ::testing::ValuesIn(kRefusals),
                         tp::testing::CaseName());

TEST_F(RunControlTest, UnregisteringMatchesKindAndObject) {
  rce_handle_type* handle = rcevt_create_name(unique_name().c_str());
  velo_signal signal{};
  const rcevt_velo_record record{&signal, 0x1};
  // Carries the same address as the registered node under another kind, so a match on the object
  // alone would wrongly remove that node.
  const rcevt_dalsys_record same_object_other_kind{&signal};
  rcevt_register_handle(handle, RCEVT_KIND_VELO_SIGNAL, &record);
  EXPECT_EQ(rcevt_unregister_handle(handle, RCEVT_KIND_DALSYS_EVENT, &same_object_other_kind),
            nullptr);
  EXPECT_EQ(rcevt_unregister_handle(handle, RCEVT_KIND_VELO_SIGNAL, &record), handle);
  EXPECT_EQ(rcevt_unregister_handle(handle, RCEVT_KIND_VELO_SIGNAL, &record), nullptr)
      << "nothing is left to match";
  rcevt_signal_handle(handle);
  EXPECT_EQ(velo_signal_get(&signal), 0u) << "an unregistered waiter is not woken";
}

// Reading a count goes through rce_create_name, so a mere query brings the name into being with a
// count of 0, and the search that follows finds it. Signalling an unknown name likewise creates it
// and then counts 1. Null handles and null names yield null.
TEST_F(RunControlTest, NamesAreCreatedByUse) {
  const std::string counted = unique_name("counted");
  const std::string signalled = unique_name("signalled");
  EXPECT_EQ(rcevt_get_count_name(counted.c_str()), 0u);
  EXPECT_NE(rcevt_search_name(counted.c_str()), nullptr);
  ASSERT_NE(rcevt_signal_name(signalled.c_str()), nullptr);
  EXPECT_EQ(rcevt_get_count_name(signalled.c_str()), 1u);
  EXPECT_EQ(rcevt_signal_handle(nullptr), nullptr);
  EXPECT_EQ(rcevt_signal_name(nullptr), nullptr);
}

// Starts at a value the test does not expect, so a callback that never ran cannot pass for one
// that saw 0.
uint32_t g_count_seen_by_callback = ~0u;

TEST_F(RunControlTest, ASignalRunsTheCallbacksBeforeItCounts) {
  // Static because the callback captures nothing and can reach only objects with static storage.
  // The assignment is separate so that a repeated run gets a new name.
  static std::string name;
  name = unique_name();
  rcecb_register_name(name.c_str(),
                      [] { g_count_seen_by_callback = rcevt_get_count_name(name.c_str()); });
  // The callbacks run first and the count is raised after them: the callback reads 0, and the
  // caller reads 1 once the signal has returned.
  rcevt_signal_name(name.c_str());
  EXPECT_EQ(g_count_seen_by_callback, 0u);
  EXPECT_EQ(rcevt_get_count_name(name.c_str()), 1u);
}

// rcevt_wait_count_name makes an event in its own frame, registers it, and unregisters it on the
// way out. The waiter is therefore visible while it blocks and gone after the join, unlike a wait
// on the caller's own object, which stays registered.
TEST_F(RunControlTest, AWaitForACountLeavesNoWaiterBehind) {
  const std::string name = unique_name();
  std::atomic<rce_handle_type*> result{nullptr};
  BackgroundTask waiter([&] { result = rcevt_wait_count_name(name.c_str(), 1); });
  ASSERT_TRUE(wait_until("the waiter is on the list",
                         [&] { return rcevt_count_waiters_name(name.c_str()) == 1; }));
  rcevt_signal_name(name.c_str());
  waiter.join();
  EXPECT_EQ(result.load(), rcevt_search_name(name.c_str()));
  EXPECT_EQ(rcevt_count_waiters_name(name.c_str()), 0u)
      << "the frame's event must leave the list before the frame ends";
  rcevt_signal_name(name.c_str());  // would touch the dead frame's event if it were still there
}

// The leftover 0x8 ends the first block at once. The waiter clears it, finds the count at 0 and
// below 1, and blocks again; only the real signal, which raises the count to 1 before waking, ends
// the loop.
TEST_F(RunControlTest, AStaleWakeOfTheObjectDoesNotEndTheWait) {
  rce_handle_type* handle = rcevt_create_name(unique_name().c_str());
  velo_signal signal{};
  velo_signal_set(&signal, 0x8);  // left over from an earlier use of the object
  std::atomic<rce_handle_type*> result{nullptr};
  BackgroundTask waiter([&] {
    const rcevt_velo_record record{&signal, 0x8};
    result = rcevt_wait_handle_obj(handle, 1, RCEVT_KIND_VELO_SIGNAL, &record);
  });
  // Both conditions are needed: cleared bits show that the stale wake was consumed, and a waiter
  // count of 1 shows that the task is back in the wait. The field is read atomically because the
  // other task changes it meanwhile.
  ASSERT_TRUE(wait_until("the waiter blocks again", [&] {
    return velo_signal_get(&signal) == 0 && __atomic_load_n(&signal.waiters, __ATOMIC_SEQ_CST) == 1;
  })) << "the waiter must consume the stale wake, find the count short and block again";
  EXPECT_FALSE(waiter.finished());
  rcevt_signal_handle(handle);
  waiter.join();
  EXPECT_EQ(result.load(), handle);
}

// Registering and waiting differ here. A registration only needs a task to signal, while a wait
// also needs that task to be the caller. The check comes before the node is made, so the refused
// wait leaves the count at 0.
TEST_F(RunControlTest, AWaitOnAnotherTasksSignalsIsRefused) {
  rce_handle_type* handle = rcevt_create_name(unique_name().c_str());
  BackgroundTask other([] {});
  const rcevt_pax_record record{other.tcb(), 0x1};
  EXPECT_EQ(rcevt_wait_handle_obj(handle, 1, RCEVT_KIND_PAX_SIGS, &record), nullptr)
      << "pax_wait waits on the caller's signals: the wait could never end";
  EXPECT_EQ(rcevt_count_waiters_name(handle->name), 0u);
  EXPECT_EQ(rcevt_register_handle(handle, RCEVT_KIND_PAX_SIGS, &record), handle)
      << "signalling another task is what registration is for";
  rcevt_unregister_handle(handle, RCEVT_KIND_PAX_SIGS, &record);
}

TEST_F(RunControlTest, AWaitOnAnotherThreadsEventFailsInsteadOfReturningEarly) {
  rce_handle_type* handle = rcevt_create_name(unique_name().c_str());
  DALSYSEventObj storage;
  rcevt_dalsys_record record{};
  ASSERT_EQ(DALSYS_EventCreate(0, &record.event, &storage), DAL_SUCCESS);
  // Starts as the handle, so the null seen later must have been stored by the task and cannot be a
  // leftover initial value.
  std::atomic<rce_handle_type*> result{handle};
  BackgroundTask not_the_owner(
      [&] { result = rcevt_wait_handle_obj(handle, 1, RCEVT_KIND_DALSYS_EVENT, &record); });
  // That the join returns at all shows the refused event wait ends the loop instead of retrying
  // while the count is short.
  not_the_owner.join();
  EXPECT_EQ(result.load(), nullptr);
  EXPECT_EQ(rcevt_get_count_name(handle->name), 0u);
  // The failed wait had already registered its node, since registration comes before the first
  // block. The event lives in this frame, so the node has to be removed before the frame ends.
  rcevt_unregister_handle(handle, RCEVT_KIND_DALSYS_EVENT, &record);
}

}  // namespace
