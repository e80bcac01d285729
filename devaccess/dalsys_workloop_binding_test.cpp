/*
 * Checks how work-loop events are bound, queued and unbound, without running a loop thread. The
 * fixture builds a loop object by hand and binds three events to it; the cases trigger events
 * through the public control call, then read the pending list and its tail under the loop's sync.
 * Since no thread drains the list, what a trigger queued stays there until a test removes it,
 * which makes order and duplicates directly visible. The last case adds real contention, with the
 * test thread acting as consumer.
 */
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/dalsys_test_support.h"
#include "platform/testing/case_name.h"

namespace {

using tp::dalsys::testing::format_since;
using tp::dalsys::testing::write_index;

// Binding demands a non-null callback, and this one also gives the tests an address to compare;
// with no loop thread here, queueing an event does not call it.
uint32_t never_runs(DALSYSEventHandle, void*) {
  return 0;
}

// A loop object as registration leaves it, without its thread: the tests
// play the loop's part by reading the pending list under the loop's sync.
class WorkLoopBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binding looks the loop up by its type, so the header must carry it. The priority sits from
    // bit 4 up: type 4 with priority 102 gives 0x664.
    loop_.header = {DALSYS_OBJ_TYPE_WORKLOOP | (102u << 4), &loop_};
    ASSERT_EQ(DALSYS_SyncCreate(DALSYS_SYNC_ATTR_BOOST, &loop_.sync, &loop_sync_), DAL_SUCCESS);
    velo_signal_init(&loop_.signal);
    for (DALSYSEventObj& e : events_) {
      DALSYSEventHandle h = nullptr;
      ASSERT_EQ(DALSYS_EventCreate(DALSYS_EVENT_ATTR_WORKLOOP_EVENT, &h, &e), DAL_SUCCESS);
      ASSERT_EQ(DALSYS_AddEventToWorkLoop(&loop_, never_runs, this, h, nullptr), DAL_SUCCESS);
    }
  }

  // Goes through the event control call, so the result also shows whether the event is still
  // bound: an unbound event gives DAL_ERROR.
  int trigger(int i) { return DALSYS_EventCtrlEx(&events_[i], DALSYS_EVENT_CTRL_TRIGGER, 0, 0, 0); }

  // Indexes of the queued events, head first; at most 8 steps so that a
  // cycle in the list shows as a long list instead of a hang.
  std::vector<int> pending() {
    std::vector<int> order;
    DALSYS_SyncEnter(loop_.sync);
    for (DALSYSWorkLoopEvent* b = loop_.pending_head; b != nullptr && order.size() < 8;
         b = b->next) {
      order.push_back(index_of(b));
    }
    DALSYS_SyncLeave(loop_.sync);
    return order;
  }

  int tail() {
    DALSYS_SyncEnter(loop_.sync);
    const int index = index_of(loop_.pending_tail);
    DALSYS_SyncLeave(loop_.sync);
    return index;
  }

  // Gives -1 for a null pointer, so tail() reports -1 when the list is empty.
  int index_of(const DALSYSWorkLoopEvent* binding) const {
    for (int i = 0; i < 3; ++i) {
      if (binding == &events_[i].work_loop) return i;
    }
    return -1;
  }

  DALSYSWorkLoopObj loop_{};
  DALSYSSyncObj loop_sync_{};
  DALSYSEventObj events_[3]{};
};

TEST_F(WorkLoopBinding, BindingRecordsTheLoopCallbackAndContext) {
  const DALSYSWorkLoopEvent& b = events_[0].work_loop;
  EXPECT_EQ(b.work_loop, &loop_);
  EXPECT_EQ(b.callback, never_runs);
  EXPECT_EQ(b.context, this);
  EXPECT_EQ(b.queued, 0u);
}

TEST_F(WorkLoopBinding, ThreeTriggersQueueTheEventOnce) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(trigger(0), DAL_SUCCESS);
  EXPECT_EQ(pending(), std::vector<int>{0});
  // The signal is still set because no loop thread waits on it here.
  EXPECT_EQ(velo_signal_get(&loop_.signal), DALSYS_WORKLOOP_SIGNAL_WORK);
}

// The third trigger finds the queued flag set and leaves the list alone; moving the event to the
// back would give 1, 0.
TEST_F(WorkLoopBinding, QueuedEventKeepsItsPlace) {
  trigger(0);
  trigger(1);
  trigger(0);
  EXPECT_EQ(pending(), (std::vector<int>{0, 1}));
}

struct UnlinkCase {
  const char* name;
  int removed;
  std::vector<int> left;
  int tail;
};

// Each case starts from the list 0, 1, 2. Removing 2 must move the tail back to 1, while removing
// 0 or 1 must leave it at 2.
const UnlinkCase kUnlinkCases[] = {
    {"Head", 0, {1, 2}, 2},
    {"Middle", 1, {0, 2}, 2},
    {"Tail", 2, {0, 1}, 1},
};

class WorkLoopUnlink : public WorkLoopBinding, public ::testing::WithParamInterface<UnlinkCase> {};

TEST_P(WorkLoopUnlink, DeleteTakesTheEventOffThePendingList) {
  for (int i = 0; i < 3; ++i) trigger(i);
  const UnlinkCase& c = GetParam();
  DALSYSEventObj& removed = events_[c.removed];

  EXPECT_EQ(DALSYS_DeleteEventFromWorkLoop(nullptr, &removed), DAL_SUCCESS)
      << "the binding names the loop, not the argument";
  EXPECT_EQ(pending(), c.left);
  EXPECT_EQ(tail(), c.tail);
  EXPECT_EQ(removed.work_loop.queued, 0u);
  EXPECT_EQ(removed.work_loop.work_loop, nullptr);
  // The first unbind cleared the binding's loop pointer, so both a second unbind and a trigger
  // fail.
  EXPECT_EQ(DALSYS_DeleteEventFromWorkLoop(&loop_, &removed), DAL_ERROR) << "no longer bound";
  EXPECT_EQ(trigger(c.removed), DAL_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkLoopUnlink, ::testing::ValuesIn(kUnlinkCases),
                         tp::testing::CaseName());

TEST_F(WorkLoopBinding, DestroyingAQueuedEventUnlinksIt) {
  trigger(0);
  trigger(1);
  EXPECT_EQ(DALSYS_DestroyObject(&events_[0]), DAL_SUCCESS);
  EXPECT_EQ(pending(), std::vector<int>{1});
}

TEST_F(WorkLoopBinding, BindingRefusesWhatIsNotAWorkLoopEvent) {
  DALSYSEventHandle plain = nullptr;
  ASSERT_EQ(DALSYS_EventCreate(0, &plain, nullptr), DAL_SUCCESS);
  DALSYSEventHandle both = nullptr;
  // Creation accepts both attributes together, but the result does not count as a work-loop event,
  // so binding must refuse it.
  ASSERT_EQ(DALSYS_EventCreate(DALSYS_EVENT_ATTR_WORKLOOP_EVENT | DALSYS_EVENT_ATTR_CALLBACK_EVENT,
                               &both, nullptr),
            DAL_SUCCESS);
  constexpr char kFailed[] = "%s: Failed- hWorkLoop:0x%x hEvent:0x%x";
  struct Case {
    void* loop;
    DALSYSWorkLoopExecute callback;
    void* event;
  };
  // Each row spoils one argument and keeps the others valid, so the refusal can only come from
  // that one.
  const Case cases[] = {
      {&loop_, never_runs, plain},
      {&loop_, never_runs, both},
      {&loop_, nullptr, &events_[0]},
      {nullptr, never_runs, &events_[0]},
      {&loop_sync_, never_runs, &events_[0]},  // a sync object is not a loop
  };
  for (const Case& c : cases) {
    const uint32_t before = write_index();
    EXPECT_EQ(DALSYS_AddEventToWorkLoop(c.loop, c.callback, nullptr, c.event, nullptr), DAL_ERROR);
    EXPECT_STREQ(format_since(before), kFailed);
  }
  EXPECT_EQ(DALSYS_DeleteEventFromWorkLoop(&loop_, plain), DAL_ERROR);
  EXPECT_EQ(DALSYS_EnqueueAndTrigger(nullptr), DAL_ERROR);
  EXPECT_EQ(DALSYS_DestroyObject(plain), DAL_SUCCESS);
  EXPECT_EQ(DALSYS_DestroyObject(both), DAL_SUCCESS);
}

// Many threads trigger the same events while a consumer drains the list the
// way the loop does: each event must be on the list at most once, or the
// list would loop back on itself.
TEST_F(WorkLoopBinding, TriggerStormNeverQueuesAnEventTwice) {
  constexpr int kTriggerers = 16;
  constexpr int kEach = 2000;
  // The extra count is for the test thread, so draining starts together with the triggers.
  std::latch start(kTriggerers + 1);
  std::atomic<int> running{kTriggerers};
  std::vector<std::thread> threads;
  for (int t = 0; t < kTriggerers; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(trigger((t + i) % 3), DAL_SUCCESS);
      // Counted down after the thread's last trigger, so the consumer keeps draining while
      // triggers may still arrive.
      running.fetch_sub(1);
    });
  }
  start.arrive_and_wait();
  while (running.load() > 0) {
    const std::vector<int> order = pending();
    // The set drops repeats, so the sizes differ when an index occurs twice. A cycle fills all 8
    // steps with at most 3 different indexes.
    EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), order.size())
        << "an event is queued twice";
    DALSYS_SyncEnter(loop_.sync);
    if (DALSYSWorkLoopEvent* head = loop_.pending_head) {
      loop_.pending_head = head->next;
      // A tail left on the removed binding would make the next trigger append behind it, with the
      // head still null and the event lost.
      if (loop_.pending_head == nullptr) loop_.pending_tail = nullptr;
      // Cleared under the same lock as the removal, so a trigger sees the event either queued and
      // on the list or free to be queued again.
      head->queued = 0;
      head->next = nullptr;
    }
    DALSYS_SyncLeave(loop_.sync);
  }
  for (std::thread& t : threads) t.join();
  // Events triggered after the last drain may remain, at most one entry for each of the three.
  const std::vector<int> order = pending();
  EXPECT_LE(order.size(), 3u);
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), order.size());
}

}  // namespace
