/*
 * Drives the DSM task from end to end: a test posts event messages through the simulated driver,
 * the task calls the pool's callback for the event's kind and enters the event in g_history, and
 * the test compares both with what it posted. Posting does not wait for the handling, so a test
 * calls settle() before it reads results. The marker that settle() posts is an event too and takes
 * its own place in the history. The callbacks run on the task, so what they record sits behind a
 * mutex or in atomics.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "ipc/dsm/dsm_state.h"
#include "ipc/msgr/msgr_user_test_fixture.h"
#include "platform/rootdomain/open_only.h"
#include "platform/testing/wait_until.h"

namespace tp::dsm {
namespace {

using tp::tms::testing::Message;

struct CallbackCall {
  dsm_pool_desc* pool;
  uintptr_t arg;
  bool operator==(const CallbackCall&) const = default;
};

std::mutex g_calls_mu;
// Nothing in this file empties the list, and the tests compare its whole content, so they need to
// start with it empty.
std::vector<CallbackCall> g_calls;  // guarded by g_calls_mu
std::atomic<bool> g_marker_seen{false};

void record_call(dsm_pool_desc* pool, uintptr_t arg) {
  std::lock_guard lock(g_calls_mu);
  g_calls.push_back({pool, arg});
}

void mark(dsm_pool_desc*, uintptr_t) {
  g_marker_seen.store(true);
}

// Returns a copy made under the lock, so a test can compare it while the task is free to record
// more.
std::vector<CallbackCall> calls() {
  std::lock_guard lock(g_calls_mu);
  return g_calls;
}

// A pool whose every slot records (pool, 100 + kind).
dsm_pool_desc recording_pool() {
  // All six slots share record_call, so the argument is what tells them apart: a call through kind
  // 3's slot is recorded as 103.
  dsm_pool_desc pool{};
  pool.kind0_fn = pool.kind1_fn = pool.kind2_fn = record_call;
  pool.kind3_fn = pool.kind4_fn = pool.kind5_fn = record_call;
  pool.kind0_arg = 100;
  pool.kind1_arg = 101;
  pool.kind2_arg = 102;
  pool.kind3_arg = 103;
  pool.kind4_arg = 104;
  pool.kind5_arg = 105;
  return pool;
}

// The message carries the bare pool pointer, so the pool must stay alive until the task has
// handled the event. Tests with local pools call settle() before they return for this reason.
std::vector<uint8_t> event(dsm_pool_desc* pool, uint8_t kind) {
  dsm_event_msg msg{};
  std::memcpy(msg.header, &DSM_EVENT_MSG_ID, sizeof DSM_EVENT_MSG_ID);
  msg.pool = pool;
  msg.kind = kind;
  std::vector<uint8_t> bytes(sizeof msg);
  std::memcpy(bytes.data(), &msg, sizeof msg);
  return bytes;
}

class DsmTest : public tp::msgr::testing::MsgrTest {
 protected:
  // Has a bit above the low 32, so a test can see the history's time being cut: the entry keeps
  // 0x23456789.
  static constexpr uint64_t kClock = 0x1'2345'6789;

  void SetUp() override {
    MsgrTest::SetUp();
    sim::clock_set_manual(kClock);
    sim::install_open_only_drivers();
    dsm_msgr_user_init();
    // The subscription is made by the task, not by the init call, so a test that posted at once
    // could be ahead of it.
    ASSERT_TRUE(tp::testing::wait_until("the task subscribes to the DSM event", [] {
      return !sim::msgr_driver().subscriptions_of(reinterpret_cast<dak_word>(g_dsm_client)).empty();
    }));
  }

  static void post_event(dsm_pool_desc* pool, uint8_t kind) {
    ASSERT_EQ(sim::msgr_driver().post(DSM_EVENT_MSG_ID, event(pool, kind)), 1u);
  }

  // Posts a marker event and waits until the task has called it: every
  // event posted before it has been handled.
  void settle() {
    // Cleared before the post: in the other order the task could set the flag first, and the clear
    // would then wipe it out and leave the wait unsatisfied.
    g_marker_seen.store(false);
    post_event(&marker_, 0);
    ASSERT_TRUE(tp::testing::wait_until("the task handles the marker",
                                        [] { return g_marker_seen.load(); }));
  }

  // The history without the marker events.
  static uint32_t events_seen() { return g_history.count.load(); }

  dsm_pool_desc marker_ = [] {
    dsm_pool_desc pool{};
    pool.kind0_fn = mark;
    return pool;
  }();
};

// The simulated driver knows the registration by the address of g_dsm_client. The fixture has
// already waited for the subscription, so the delivery can be read without a further wait.
TEST_F(DsmTest, RegistersTheTaskForTheDsmEventWithItsDelivery) {
  const auto delivery = sim::msgr_driver().delivery_of(reinterpret_cast<dak_word>(g_dsm_client));
  ASSERT_TRUE(delivery.has_value());
  EXPECT_EQ(delivery->task, reinterpret_cast<dak_word>(g_dsm_self.load()));
  EXPECT_EQ(delivery->signals, DSM_MSGR_SIGNAL);
  EXPECT_EQ(delivery->queue, reinterpret_cast<dak_word>(&g_dsm_queue));
  EXPECT_EQ(delivery->pool, MSGR_USER_POOL_HEAP);
  EXPECT_EQ(delivery->room, 8);
  EXPECT_EQ(delivery->id_offset, 0xFFFF);
  EXPECT_EQ(delivery->third, 0x20);
  EXPECT_THAT(sim::msgr_driver().subscriptions_of(reinterpret_cast<dak_word>(g_dsm_client)),
              ::testing::ElementsAre(DSM_EVENT_MSG_ID));
  sim::ThreadRecord thread;
  ASSERT_TRUE(sim::find_thread_by_name("dsm_msgr_user", &thread));
  EXPECT_EQ(thread.priority, 205);
  EXPECT_EQ(thread.stack_size, 4096u);
}

// The comparison covers the order of the calls as well as their content, so the events must be
// handled in the order they were posted.
TEST_F(DsmTest, EachKindCallsItsSlotWithThePoolAndTheSlotsArgument) {
  dsm_pool_desc pool = recording_pool();
  for (uint8_t kind = 0; kind < DSM_EVENT_KINDS; ++kind) post_event(&pool, kind);
  settle();
  std::vector<CallbackCall> expected;
  for (uintptr_t kind = 0; kind < DSM_EVENT_KINDS; ++kind) expected.push_back({&pool, 100 + kind});
  EXPECT_EQ(calls(), expected);
}

TEST_F(DsmTest, KindsWithoutASlotEmptySlotsAndNullPoolsOnlyEnterTheHistory) {
  dsm_pool_desc pool = recording_pool();
  pool.kind4_fn = nullptr;
  post_event(&pool, 6);
  post_event(&pool, 4);
  post_event(nullptr, 2);
  settle();
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(events_seen(), 4u) << "three events and the marker";
  // The count goes up before it picks the entry, so the first event lands in entry 1, the null
  // pool's event in entry 3 and the marker in entry 4, which is then the newest.
  const dsm_event_history_entry& first = g_history.entries[1];
  EXPECT_EQ(first.pool, reinterpret_cast<uintptr_t>(&pool));
  EXPECT_EQ(first.kind, 6);
  EXPECT_EQ(first.time, static_cast<uint32_t>(kClock)) << "the timer's low 32 bits";
  EXPECT_EQ(g_history.entries[3].pool, 0u);
  EXPECT_EQ(g_history.newest.load(), 4u);
}

// Events 1 to 1023 fill entries 1 to 1023, and the marker, as event 1024, wraps to 1024 & 1023 =
// 0. Entry 1 still holds the first event, as only entry 0 has been reached again.
TEST_F(DsmTest, TheNthEventTakesHistoryEntryNModulo1024) {
  dsm_pool_desc pool{};
  for (int i = 0; i < 1023; ++i) post_event(&pool, 7);
  settle();  // the 1024th event
  EXPECT_EQ(events_seen(), 1024u);
  EXPECT_EQ(g_history.newest.load(), 0u);
  EXPECT_EQ(g_history.entries[0].pool, reinterpret_cast<uintptr_t>(&marker_));
  EXPECT_EQ(g_history.entries[1].kind, 7) << "the first event sits in entry 1";
}

TEST_F(DsmTest, EventsPostedWhileTheTaskDrainsAreEachDeliveredOnce) {
  constexpr int kEvents = 2000;
  // Static because the callback is a plain function pointer: its lambda can capture nothing and
  // finds its counter through arg alone.
  static std::array<std::atomic<int>, kEvents> seen{};
  auto pools = std::make_unique<dsm_pool_desc[]>(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    pools[i].kind3_fn = [](dsm_pool_desc*, uintptr_t arg) { seen[arg].fetch_add(1); };
    pools[i].kind3_arg = static_cast<uintptr_t>(i);
  }
  std::thread poster([&] {
    for (int i = 0; i < kEvents; ++i) post_event(&pools[i], 3);
  });
  // The marker must follow the last event, so the poster is joined before settle() posts it.
  poster.join();
  settle();
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(seen[i].load(), 1) << "event " << i;
  EXPECT_EQ(events_seen(), kEvents + 1u);
}

TEST_F(DsmTest, AFailedDeviceOpenIsReportedAndNotFatal) {
  enable_messages(8, 0x8);
  // The second init below expects a valid handle, so this failure must apply to one open only.
  sim::fail_open(sim::kDsmPath, -3);
  dsm_dak_client_init();
  EXPECT_LT(g_dsm_handle, 0);
  EXPECT_THAT(messages(), ::testing::Contains(Message{0xF800A068, {0, 0, 0}}));
  dsm_dak_client_init();
  EXPECT_GE(g_dsm_handle, 16);
}

// Only a stack that cannot be had ends the domain; a task the kernel refuses
// leaves the domain without its DSM events.
TEST(DsmStart, ATaskThatCannotBeCreatedLeavesTheDomainRunning) {
  // Runs without the fixture, whose SetUp would wait for a subscription that a task never created
  // cannot make.
  pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
  sim::fail_next_thread_create("dsm_msgr_user");
  dsm_msgr_user_init();
  sim::ThreadRecord thread{};
  EXPECT_FALSE(sim::find_thread_by_name("dsm_msgr_user", &thread)) << "no task was started";
}

}  // namespace
}  // namespace tp::dsm
