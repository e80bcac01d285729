// Acknowledgements of queued changes: sending, counting, old ids, early-down
// acknowledgements, and the time-out that ends the domain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "health/servreg/servreg_monitor_table.h"
#include "health/servreg/servreg_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/rootdomain/timers.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"

namespace {

using ::testing::Contains;
using tp::servreg::DebugRing;
using tp::servreg::locator_debug_ring;
using tp::servreg::testing::ServregTest;
using tp::testing::wait_until;

// Follows changes of a synchronous node through its queue: a change is sent, waits for one
// acknowledgement per listener, is dropped, and makes way for the next. The tests read the node's
// fields and the locator's debug ring directly, because the count, the countdown and the timer's
// decisions do not show in the public calls. Acknowledgements carry the node's current transaction
// id, which moves on with each change sent. Time passes through a simulated clock, one check per
// second, except in the last test, where a thread calls the check in a loop.
constexpr char kService[] = "zel/modem/audio_pd";

// A synchronous local node and two signal listeners on it.
class ServregAck : public ServregTest {
 protected:
  void SetUp() override {
    ServregTest::SetUp();
    for (velo_signal& signal : signals_) velo_signal_init(&signal);
    node_ = servreg_alloc_monitor_handle(kService, nullptr);
    ASSERT_NE(node_, nullptr);
    ASSERT_EQ(servreg_set_synchronous(node_), 0);
  }
  void TearDown() override {
    for (velo_signal& signal : signals_) velo_signal_destroy(&signal);
    ServregTest::TearDown();
  }

  // Registers the first `count` records, at most the two that exist. Call it before setting a
  // state, since the listeners are counted when a change is sent.
  void listen(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(servreg_register_listener(node_, SERVREG_LISTENER_SIGNAL, &records_[i]), 0);
    }
  }

  // Peeks at the oldest change without removing it; null when the queue is empty. It takes no
  // lock, so hold a NodeLock while the check may be running on another task.
  servreg_pending_change* in_flight() const {
    return reinterpret_cast<servreg_pending_change*>(q_peek(node_->pending_queue));
  }

  // A timer the driver does not know counts as not armed.
  static bool ack_timer_armed() {
    const auto timer = tp::sim::timers_driver().find_timer(&tp::servreg::ack_timer);
    return timer.has_value() && timer->armed;
  }

  // Moves the clock one second and waits until the check it causes has
  // written its locator entries (and re-armed the timer when it does).
  static void run_one_check() {
    // Read before the clock moves, so that a check which finishes at once is still seen. The
    // distance is taken modulo the ring's size, which stays right when the slot number wraps to 0.
    const uint32_t mark = locator_debug_ring().next_slot();
    tp::sim::clock_advance(VELO_TICKS_PER_SECOND);
    ASSERT_TRUE(wait_until("the check writes its two locator entries", [mark] {
      return (locator_debug_ring().next_slot() + DebugRing::kEntries - mark) %
                 DebugRing::kEntries >= 2;
    }));
  }

  velo_signal signals_[2]{};
  const servreg_signal_type records_[2]{{&signals_[0], 0x1}, {&signals_[1], 0x1}};
  servreg_mon_node* node_ = nullptr;
};

TEST_F(ServregAck, EachListenerAcknowledgesBeforeTheNextChangeIsSent) {
  listen(2);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_DOWN), 0);
  // Both listeners acknowledge with this one id, as it belongs to the change and not to the
  // listener.
  const int32_t id = servreg_get_transaction_id(node_);
  EXPECT_EQ(servreg_get_service_state(node_), SERVREG_UP) << "DOWN waits behind UP";
  // A sent change stays at the head until its last acknowledgement, so UP and the waiting DOWN
  // make 2.
  EXPECT_EQ(node_->pending_queue->cnt, 2);
  EXPECT_TRUE(ack_timer_armed());

  EXPECT_EQ(servreg_set_ack(node_, id), 0);
  EXPECT_THAT(runtime_lines(), Contains("%s:%d:One ack set, pending acks: %d"));
  EXPECT_EQ(servreg_get_service_state(node_), SERVREG_UP);

  // The count goes from 1 to 0: UP is dropped and DOWN is sent in the same call, under the next id
  // and with a fresh count of 2.
  EXPECT_EQ(servreg_set_ack(node_, id), 0);
  EXPECT_EQ(servreg_get_service_state(node_), SERVREG_DOWN);
  EXPECT_EQ(servreg_get_transaction_id(node_), id + 1);
  ASSERT_NE(in_flight(), nullptr);
  EXPECT_EQ(in_flight()->missing_acks, 2u);

  EXPECT_EQ(servreg_set_ack(node_, id + 1), 0);
  EXPECT_EQ(servreg_set_ack(node_, id + 1), 0);
  EXPECT_EQ(in_flight(), nullptr);
}

TEST_F(ServregAck, AnOldIdIsRefusedWithItsLineAndZero) {
  listen(1);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  const int32_t id = servreg_get_transaction_id(node_);
  // A mismatched id returns 0 before the queue is looked at, so 0 does not mean that the
  // acknowledgement was counted.
  EXPECT_EQ(servreg_set_ack(node_, id - 1), 0);
  EXPECT_THAT(runtime_lines(), Contains("%s:%d:ERR:Cannot set ACK: given transaction_id invalid"));
  ASSERT_NE(in_flight(), nullptr) << "the change still waits";
  EXPECT_EQ(in_flight()->missing_acks, 1u);
}

TEST_F(ServregAck, AnAckBeforeAnyNotificationIsRefused) {
  // Id 0 is the new node's current id, so the call passes the id check and fails on the empty
  // queue, with no early down to explain it.
  EXPECT_EQ(servreg_set_ack(node_, 0), -1);
  EXPECT_THAT(runtime_lines(),
              Contains("%s:%d:ERR:Sending ACK before state change notification sent out"));
}

struct EarlyDownCase {
  const char* name;
  // UP takes the id after this one and EARLY_DOWN the next: from 10 they get 11 and 12.
  int32_t start_id;     // the node's id before EARLY_DOWN
  bool down_after;      // a DOWN (nobody listening) follows the EARLY_DOWN
  const char* line;
};

class ServregEarlyDownAck : public ServregAck,
                            public ::testing::WithParamInterface<EarlyDownCase> {};

// Nobody listens, so UP and DOWN are dropped as soon as they are sent, and the queue is empty when
// the acknowledgement comes. For id 12 the early-down id is not above it and the first branch
// applies. After the wrap the id is 1 and the early-down id 100, so only the comparison with the
// maximum recognises it.
TEST_P(ServregEarlyDownAck, IsIgnored) {
  servreg_set_transaction_id(node_, GetParam().start_id);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_EARLY_DOWN), 0);
  if (GetParam().down_after) {
    ASSERT_EQ(servreg_set_state(node_, SERVREG_DOWN), 0);
  }
  EXPECT_EQ(servreg_set_ack(node_, servreg_get_transaction_id(node_)), 0);
  EXPECT_THAT(runtime_lines(), Contains(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    Acks, ServregEarlyDownAck,
    ::testing::Values(
        EarlyDownCase{"OfTheEarlyDown", 10, false, "%s:%d:Ack for Early down indication , Ignoring"},
        // EARLY_DOWN takes id 100; the DOWN after it wraps to 1.
        EarlyDownCase{"AfterTheWrap", 98, true,
                      "%s:%d:Ack for Early down indication(wrap), Ignoring "}),
    tp::testing::CaseName());

TEST_F(ServregAck, ADepartedListenersAcknowledgementCountsAsGiven) {
  listen(2);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_DOWN), 0);
  // An acknowledgement does not say who gave it; it lowers the count from 2 to 1. The departure
  // below supplies the second one.
  ASSERT_EQ(servreg_set_ack(node_, servreg_get_transaction_id(node_)), 0);
  ASSERT_EQ(servreg_deregister_listener(node_, SERVREG_LISTENER_SIGNAL, &records_[1]), 0);
  EXPECT_EQ(servreg_get_service_state(node_), SERVREG_DOWN) << "UP is done, DOWN is sent";
  ASSERT_NE(in_flight(), nullptr);
  EXPECT_EQ(in_flight()->missing_acks, 1u) << "only the listener left is asked";

  ASSERT_EQ(servreg_deregister_listener(node_, SERVREG_LISTENER_SIGNAL, &records_[0]), 0);
  EXPECT_EQ(in_flight(), nullptr) << "nothing waits for listeners that are gone";
  // The last acknowledgement leaves the timer running; it is the next check that finds nothing
  // pending and does not arm it again.
  run_one_check();
  EXPECT_FALSE(ack_timer_armed());
}

TEST_F(ServregAck, WithNothingPendingTheTimerStops) {
  run_one_check();  // the one start-up arms
  // A check writes two entries and this is the first of them. Adding kEntries keeps the unsigned
  // subtraction from going below 0 when the next slot is 0 or 1.
  EXPECT_EQ(locator_debug_ring().entry(locator_debug_ring().next_slot() + DebugRing::kEntries - 2).id,
            SR_LOC_DBG_ACK_NOTHING_PENDING);
  EXPECT_FALSE(ack_timer_armed());
}

TEST_F(ServregAck, InFlightChangesAreCountedAndTheTimerReArmed) {
  // Lets the timer armed at start-up run out, so the arming seen later comes from the change.
  run_one_check();
  listen(1);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  run_one_check();
  const uint32_t last = locator_debug_ring().next_slot() + DebugRing::kEntries;
  EXPECT_EQ(locator_debug_ring().entry(last - 2),
            (DebugRing::Entry{SR_LOC_DBG_ACK_TIMER_RESET, 1, 0}));
  {
    // The check wrote it on the generic callback task, under the node lock.
    tp::servreg::NodeLock lock(node_);
    EXPECT_EQ(in_flight()->countdown_s, SERVREG_DEFAULT_ACK_TIMEOUT_S - 1);
  }
  EXPECT_TRUE(ack_timer_armed());
}

TEST_F(ServregTest, AnAckTimerThatCannotBeSetUpEndsTheDomain) {
  struct Case {
    uint32_t method;
    const char* text;
  };
  // One call fails at a time. The text tells which, since setting the timer is reached only after
  // its definition has succeeded.
  for (const Case& c :
       {Case{tp::sim::timers::kMethodDefineNotify, "In servreg_monitor_init() Timer def failed"},
        Case{tp::sim::timers::kMethodSet, "In servreg_monitor_init() Timer set failed"}}) {
    EXPECT_CRASH(
        {
          tp::sim::fail_method(tp::sim::kTimersPath, c.method, TE_TIMER_NOT_DEFINED);
          servreg_monitor_init();
        },
        {.file = "servreg_monitor", .text = c.text});
  }
}

TEST_F(ServregAck, ASilentListenerEndsTheDomainAfterTheTimeOut) {
  // Uses up the start-up check first, so that the seconds counted below all belong to the change.
  run_one_check();
  listen(1);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  EXPECT_CRASH(
      {
        for (uint32_t second = 0; second < SERVREG_DEFAULT_ACK_TIMEOUT_S; ++second) run_one_check();
      },
      {.file = "servreg_monitor",
       .text = "Servreg ack timedout. Check coredump.err.aux_msg",
       .aux = "Servreg ack timedout:zel/modem/audio_pd:State:0x1fffffff"});
}

TEST_F(ServregAck, AcknowledgementsRaceTheTimeOutCheck) {
  // Checks come far faster than seconds here: no change may run out.
  servreg_ack_timeout_s = 1'000'000'000;
  listen(1);
  std::atomic<bool> done{false};
  std::thread checker([&] {
    while (!done) servreg_ack_timeout_check(0);
  });
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(servreg_set_state(node_, round % 2 == 0 ? SERVREG_UP : SERVREG_DOWN), 0);
    // The checker has met the change once and is at it again when the
    // acknowledgement frees it.
    ASSERT_TRUE(wait_until("the check counts the change down", [this] {
      // The checker writes the countdown from its own thread, so the read needs the node lock. The
      // head cannot vanish meanwhile, because this thread gives the only acknowledgement.
      tp::servreg::NodeLock lock(node_);
      return in_flight()->countdown_s < servreg_ack_timeout_s;
    }));
    // The change is freed here while the checker keeps running, which is the overlap under test.
    ASSERT_EQ(servreg_set_ack(node_, servreg_get_transaction_id(node_)), 0);
  }
  // The flag must be set before the join, or the checker would loop forever.
  done = true;
  checker.join();
  EXPECT_EQ(in_flight(), nullptr);
}

}  // namespace
