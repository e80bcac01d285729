// Reaping of stress-test tasks over the started client: a task that
// finishes tells the root domain (method 267), which raises the receive
// thread's reap bit; only finished tasks are joined and freed.
#include "diagnostics/listen/diag_lsm_stress_task.h"

#include <gtest/gtest.h>

#include <vector>

#include "diagnostics/lsm/diag_lsm_test_fixture.h"
#include "platform/testing/wait_until.h"

namespace {

// Bit 1 lets a held task finish.
velo_signal release_held;

// As a stress task ends: its record is finished, then the root domain hears.
void finish(diag_lsm_stress_task* task) {
  task->state.store(DIAG_STRESS_TASK_FINISHED, std::memory_order_release);
  (void)diag_dak_stress_done();
}

void finishing_task(void* arg) { finish(static_cast<diag_lsm_stress_task*>(arg)); }

void held_task(void* arg) {
  velo_signal_wait(&release_held, 1, VELO_SIGNAL_ANY);
  finish(static_cast<diag_lsm_stress_task*>(arg));
}

class StressTaskReaping : public tp::testing::DiagLsmTest {
 protected:
  void SetUp() override {
    DiagLsmTest::SetUp();
    velo_signal_init(&release_held);
    start();
  }

  void TearDown() override {
    velo_signal_set(&release_held, 1);
    // Started tasks finish and the receive thread reaps them (it is the only
    // reaper); records that never started are freed here.
    q_type* queue = diag_lsm_stress_task_queue();
    EXPECT_TRUE(tp::testing::wait_until("started tasks are reaped", [&] {
      const tp::VeloRLock lock(&queue->mutex);
      for (diag_lsm_stress_task* task : queued()) {
        if (task->state.load() != DIAG_STRESS_TASK_QUEUED) return false;
      }
      return true;
    }));
    while (q_link_type* l = q_get(queue)) diag_lsm_stress_task_free(reinterpret_cast<diag_lsm_stress_task*>(l));
    DiagLsmTest::TearDown();
  }

  // Queues a task record, then (with an entry) starts its thread, as the
  // stress command does: a task may finish before this returns.
  diag_lsm_stress_task* queue_task(void (*entry)(void*)) {
    diag_lsm_stress_task* task = diag_lsm_stress_task_alloc();
    EXPECT_NE(task, nullptr);
    q_put(diag_lsm_stress_task_queue(), &task->link);
    if (entry != nullptr) {
      const osal_thread_attr_t attr{DIAG_STRESS_TASK_STACK_BYTES, entry, task, "Diag_LSM_stresstest",
                                    200, task->stack};
      task->state.store(DIAG_STRESS_TASK_STARTED);
      EXPECT_EQ(osal_create_thread(&task->thread, &attr), OSAL_SUCCESS);
    }
    return task;
  }

  // The queue as it stands.  The walk holds the queue's (recursive) lock, so
  // the receive thread's reaping cannot take a record out from under it.
  static std::vector<diag_lsm_stress_task*> queued() {
    q_type* queue = diag_lsm_stress_task_queue();
    const tp::VeloRLock lock(&queue->mutex);
    std::vector<diag_lsm_stress_task*> out;
    for (q_link_type* l = q_peek(queue); l != nullptr; l = q_next(queue, l)) {
      out.push_back(reinterpret_cast<diag_lsm_stress_task*>(l));
    }
    return out;
  }
};

TEST_F(StressTaskReaping, ANewRecordIsQueuedWithNoBufferAndTheDefaultChain) {
  diag_lsm_stress_task* task = queue_task(nullptr);
  EXPECT_EQ(task->state.load(), DIAG_STRESS_TASK_QUEUED);
  EXPECT_EQ(task->buffer_id, DIAG_STRESS_NO_BUFFER);
  EXPECT_EQ(task->chain_parameter, DIAG_STRESS_DEFAULT_CHAIN_PARAMETER);
  EXPECT_EQ(task->task_number, 0u);
}

TEST_F(StressTaskReaping, OnlyFinishedTasksAreReaped) {
  diag_lsm_stress_task* queued_only = queue_task(nullptr);
  diag_lsm_stress_task* held = queue_task(held_task);
  queue_task(finishing_task);
  // The finished task's method 267 makes the root domain raise the reap bit.
  ASSERT_TRUE(tp::testing::wait_until("the finished task is reaped",
                                      [&] { return queued().size() == 2; }));
  EXPECT_EQ(queued(), (std::vector<diag_lsm_stress_task*>{queued_only, held}));

  velo_signal_set(&release_held, 1);
  ASSERT_TRUE(tp::testing::wait_until("the released task is reaped",
                                      [&] { return queued().size() == 1; }));
  EXPECT_EQ(queued(), std::vector<diag_lsm_stress_task*>{queued_only});
  EXPECT_EQ(driver_.calls(tp::sim::kDiagMethodStressDone), 2u);
}

}  // namespace
