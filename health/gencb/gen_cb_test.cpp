// The generic callback task: order and draining of posted calls, a post
// without memory, a second start-up, and posts from many threads.
#include "health/gencb/gen_cb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/heap/default_heap_testing.h"
#include "platform/sim/kernel.h"
#include "platform/testing/wait_until.h"

namespace {

using tp::testing::wait_until;

// What the posted calls did, in the order they ran.
std::mutex ran_mutex;
std::vector<uint32_t> ran;

void record(uint32_t argument) {
  std::lock_guard<std::mutex> hold(ran_mutex);
  ran.push_back(argument);
}

size_t ran_count() {
  std::lock_guard<std::mutex> hold(ran_mutex);
  return ran.size();
}

// Holds the task inside a call until the test lets it go.
std::atomic<bool> held{false};
std::atomic<bool> release{false};

void hold_task(uint32_t /*argument*/) {
  held = true;
  while (!release) std::this_thread::yield();
}

class GenCbCtxt : public ::testing::Test {
 protected:
  void SetUp() override { gen_cb_ctxt_init(); }

  // Parks the task in a call, its signal bit already cleared.
  static void park_task() {
    gen_cb_ctxt_post(hold_task, 0);
    ASSERT_TRUE(wait_until("the task runs the holding call", [] { return held.load(); }));
  }
};

TEST_F(GenCbCtxt, CallsPostedWhileTheTaskIsBusyRunInPostingOrderInOneDrain) {
  park_task();
  for (uint32_t i = 1; i <= 10; ++i) gen_cb_ctxt_post(record, i);
  EXPECT_EQ(gen_cb_ctxt_q.cnt, 10);
  EXPECT_EQ(velo_signal_get(&gen_cb_ctxt_signal), GEN_CB_CTXT_SIG_WORK);

  release = true;
  ASSERT_TRUE(wait_until("all ten calls ran", [] { return ran_count() == 10; }));
  std::lock_guard<std::mutex> hold(ran_mutex);
  EXPECT_EQ(ran, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(GenCbCtxt, APostWithoutMemoryIsDroppedAndSetsNoBit) {
  park_task();
  // Takes every block the default heap would give, and gives them back.
  const std::vector<void*> taken = tp::testing::exhaust_default_heap();
  gen_cb_ctxt_post(record, 1);
  EXPECT_EQ(gen_cb_ctxt_q.cnt, 0);
  EXPECT_EQ(velo_signal_get(&gen_cb_ctxt_signal), 0u);
  for (void* block : taken) brimheap_free(block);

  gen_cb_ctxt_post(record, 2);
  release = true;
  ASSERT_TRUE(wait_until("the later call ran", [] { return ran_count() == 1; }));
  EXPECT_EQ(ran.front(), 2u);
}

TEST_F(GenCbCtxt, ASecondInitStartsNoTask) {
  // A second task would be refused, and the refusal ends the domain.
  tp::sim::fail_next_thread_create(GEN_CB_CTXT_TASK_NAME);
  gen_cb_ctxt_init();
  tp::sim::ThreadRecord task{};
  ASSERT_TRUE(tp::sim::find_thread_by_name(GEN_CB_CTXT_TASK_NAME, &task));
  EXPECT_EQ(task.priority, GEN_CB_CTXT_PRIORITY);
  EXPECT_EQ(task.stack_size, GEN_CB_CTXT_STACK_SIZE);
}

TEST_F(GenCbCtxt, PostsFromEightThreadsAllRunEachInItsThreadsOrder) {
  constexpr uint32_t kThreads = 8;
  constexpr uint32_t kPerThread = 200;
  std::vector<std::thread> posters;
  for (uint32_t t = 0; t < kThreads; ++t) {
    posters.emplace_back([t] {
      for (uint32_t i = 0; i < kPerThread; ++i) gen_cb_ctxt_post(record, t << 16 | i);
    });
  }
  for (std::thread& poster : posters) poster.join();
  ASSERT_TRUE(wait_until("every call ran", [] { return ran_count() == kThreads * kPerThread; }));

  std::lock_guard<std::mutex> hold(ran_mutex);
  std::vector<uint32_t> next(kThreads, 0);
  for (uint32_t word : ran) {
    EXPECT_EQ(word & 0xFFFF, next[word >> 16]) << "thread " << (word >> 16);
    next[word >> 16] = (word & 0xFFFF) + 1;
  }
}

}  // namespace
