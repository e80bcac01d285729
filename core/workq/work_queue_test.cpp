#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <vector>

#include "core/workq/workq_test_support.h"
#include "platform/sim/kernel.h"

namespace {

using tp::workq::testing::take_trigger;

// Only a failing run waits this long; sanitizer builds on a loaded machine are slow.
constexpr auto kPatience = std::chrono::seconds(60);
constexpr uint32_t kStack = 4096;

// An item: which container and which number; `hold` blocks its handler until
// the test releases it.
struct Job {
  char container;
  int number;
  bool hold;
};

// What the handlers saw, in order.
class Handled {
 public:
  void add(const Job& job) {
    std::lock_guard lock(mu_);
    order_.push_back(job.container + std::to_string(job.number));
    changed_.notify_all();
  }
  bool wait_for(size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kPatience, [&] { return order_.size() >= count; });
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> order_;  // guarded by mu_
};

Handled* g_handled = nullptr;
std::binary_semaphore g_held{0};
std::binary_semaphore g_release{0};

void handle_job(void* item) {
  const Job& job = *static_cast<Job*>(item);
  if (job.hold) {
    g_held.release();
    g_release.acquire();
  }
  g_handled->add(job);
}

class WorkQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    g_handled = &handled_;
    ASSERT_EQ(CoreWorkQueue_Create("wq_test", kStack, 100, &queue_), 0);
    ASSERT_NE(queue_, nullptr);
  }

  CoreWorkContainer* add_container() {
    CoreWorkContainer* c = nullptr;
    EXPECT_EQ(CoreWorkContainer_Create(&c, handle_job, 8, 8, sizeof(Job)), 0);
    EXPECT_EQ(CoreWorkQueue_AddContainer(c, queue_), 0);
    return c;
  }

  static void post(CoreWorkContainer* c, Job job) {
    void* item = nullptr;
    ASSERT_EQ(CoreWorkContainer_AllocItem(c, &item), 0);
    *static_cast<Job*>(item) = job;
    ASSERT_EQ(c->put(c, item), 0);
  }

  Handled handled_;
  CoreWorkQueue* queue_ = nullptr;
};

TEST_F(WorkQueue, CreationStartsTheLoopThread) {
  tp::sim::ThreadRecord thread{};
  ASSERT_TRUE(tp::sim::find_thread_by_name("wq_test", &thread));
  EXPECT_EQ(thread.priority, 100);
  EXPECT_EQ(thread.stack_size, kStack);
  EXPECT_EQ(queue_->first, nullptr);
}

// While the handler is held, three puts give one trigger (the first finds the
// list empty); the trigger is taken away, so the three can only run in the
// pass that is already going.
TEST_F(WorkQueue, ThreePutsWhileBusyGiveOneTriggerAndOnePass) {
  CoreWorkContainer* c = add_container();
  post(c, {'a', 0, true});
  g_held.acquire();
  post(c, {'a', 1, false});
  EXPECT_TRUE(take_trigger(*queue_));
  post(c, {'a', 2, false});
  post(c, {'a', 3, false});
  EXPECT_FALSE(take_trigger(*queue_)) << "puts into a non-empty list do not signal";
  g_release.release();
  ASSERT_TRUE(handled_.wait_for(4));
  EXPECT_EQ(handled_.order(), (std::vector<std::string>{"a0", "a1", "a2", "a3"}));
}

TEST_F(WorkQueue, FirstContainerOvertakesALongSecond) {
  CoreWorkContainer* first = add_container();
  CoreWorkContainer* second = add_container();
  post(second, {'b', 0, true});
  g_held.acquire();
  for (int i = 1; i < 100; ++i) post(second, {'b', i, false});
  post(first, {'a', 1, false});
  g_release.release();
  ASSERT_TRUE(handled_.wait_for(101));
  const std::vector<std::string> order = handled_.order();
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "b0");
  EXPECT_EQ(order[1], "a1") << "the first container goes before the second's next item";
  EXPECT_EQ(order[2], "b1");
  EXPECT_EQ(order.back(), "b99");
}

TEST_F(WorkQueue, ItemsOfAContainerAddedLaterWaitForASignal) {
  CoreWorkContainer* late = nullptr;
  ASSERT_EQ(CoreWorkContainer_Create(&late, handle_job, 2, 0, sizeof(Job)), 0);
  post(late, {'l', 1, false});  // no queue yet: nobody is woken
  ASSERT_EQ(CoreWorkQueue_AddContainer(late, queue_), 0);
  EXPECT_EQ(CoreWorkQueue_Signal(late), 0);
  ASSERT_TRUE(handled_.wait_for(1));
  EXPECT_EQ(handled_.order(), std::vector<std::string>{"l1"});
}

TEST(WorkQueueCreate, RefusedLoopThreadUndoesEverything) {
  tp::sim::fail_next_thread_create("wq_refused");
  CoreWorkQueue* queue = reinterpret_cast<CoreWorkQueue*>(uintptr_t{0x10});
  EXPECT_EQ(CoreWorkQueue_Create("wq_refused", kStack, 100, &queue), DAL_ERROR);
  EXPECT_EQ(queue, nullptr);
  tp::sim::ThreadRecord thread{};
  EXPECT_FALSE(tp::sim::find_thread_by_name("wq_refused", &thread));
  // The leak checker of the sanitizer builds sees anything left behind.
}

}  // namespace
