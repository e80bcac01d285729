// Task creation and end, pax_self, adoption of POSIX-layer threads and the
// layer's start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "health/testing/crash_expect.h"
#include "platform/sim/kernel.h"
#include "tasks/pax_record.h"
#include "tasks/tasks.h"
#include "tasks/tasks_test_support.h"

namespace {

using tp::tasks_test::run_in_task;

using PaxTask = tp::tasks_test::PaxTest;

// Checks the life of a task from both sides: what the task sees while it runs, and what is left in
// its TCB, the task list and the record pool afterwards. Most tests start a task, let it note its
// findings in a structure owned by the test, and call pax_kill_task from the test thread. That
// call is a join, so it also orders the task's plain writes before the expectations that read
// them. The fixture has already run pax_init without a main task, so the test thread itself owns
// ex_handler_tcb.
struct Seen {
  std::atomic<pax_tcb_type*> self{nullptr};
  std::atomic<bool> listed{false};
  char name[PAX_NAME_SIZE] = {};
  velo_thread_id kernel_id = 0;
};

void record_self(void* param) {
  auto* seen = static_cast<Seen*>(param);
  pax_tcb_type* self = pax_self();
  // Sampled inside the task, because the record leaves the list when the entry returns and the
  // test thread could look too late.
  seen->listed = tp::pax::task_list_contains(self->p);
  std::memcpy(seen->name, self->p->task.name, PAX_NAME_SIZE);
  seen->kernel_id = self->p->task.kernel_thread_id;
  seen->self = self;
}

TEST_F(PaxTask, RunsItsEntryWithItsOwnTcbAndLeavesTheListWhenItReturns) {
  Seen seen;
  pax_task_attr_type attr;
  pax_task_attr_init(&attr);
  pax_task_attr_set_name(&attr, "worker_a");
  pax_task_attr_set_prio(&attr, 77);
  pax_task_attr_set_entry(&attr, record_self, &seen);
  pax_tcb_type tcb{};
  const uint32_t before = tp::pax::task_list_count();

  ASSERT_EQ(pax_def_task(&tcb, &attr), PAX_SUCCESS);
  pax_kill_task(&tcb);  // joins: the entry has returned and the task ended

  EXPECT_EQ(seen.self.load(), &tcb);
  EXPECT_TRUE(seen.listed) << "a running task is on the task list";
  EXPECT_STREQ(seen.name, "worker_a");
  tp::sim::ThreadRecord thread;
  ASSERT_TRUE(tp::sim::find_thread(seen.kernel_id, &thread));
  EXPECT_STREQ(thread.name, "worker_a") << "the POSIX layer gets the task's name";
  EXPECT_EQ(thread.priority, 77);
  EXPECT_EQ(tcb.p, nullptr) << "an ended task's TCB is no longer live";
  EXPECT_EQ(tp::pax::task_list_count(), before);
}

// The record is already retired when run_in_task makes its own pax_kill_task call, so this also
// covers joining an ended task through the TCB's thread field.
TEST_F(PaxTask, KillFromTheTaskItselfEndsItsThreadAtOnce) {
  std::atomic<bool> after_kill{false};
  run_in_task([&] {
    pax_kill_task(pax_self());
    after_kill = true;
  });
  EXPECT_FALSE(after_kill) << "pax_kill_task on the own TCB must not return";
}

TEST_F(PaxTask, KillFromAnotherThreadWaitsForTheEntryToReturn) {
  velo_signal go{};
  std::atomic<bool> finished{false};
  struct Ctx {
    velo_signal* go;
    std::atomic<bool>* finished;
  } ctx{&go, &finished};
  pax_task_attr_type attr;
  pax_task_attr_init(&attr);
  pax_task_attr_set_entry(
      &attr,
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        velo_signal_wait(c->go, 1, VELO_SIGNAL_ANY);
        *c->finished = true;
      },
      &ctx);
  pax_tcb_type tcb{};
  ASSERT_EQ(pax_def_task(&tcb, &attr), PAX_SUCCESS);
  // The signal must come before the kill: the victim is not forced to end, so the join would
  // otherwise wait forever on an entry that is still blocked.
  velo_signal_set(&go, 1);
  pax_kill_task(&tcb);
  EXPECT_TRUE(finished) << "the join returns only after the victim's entry returned";
}

TEST_F(PaxTask, RecordsAreReusedAfterATaskEnds) {
  pax_task_rec_type* first = nullptr;
  run_in_task([&] { first = pax_self()->p; });
  pax_task_rec_type* second = nullptr;
  run_in_task([&] { second = pax_self()->p; });
  // Just the two addresses are compared; neither pointer is followed, since both tasks have ended
  // by now.
  EXPECT_EQ(first, second) << "an ended task's record goes back to the pool, not the heap";
}

TEST_F(PaxTask, InitGivesTheStartupThreadExHandlerTcb) {
  EXPECT_EQ(pax_self(), &ex_handler_tcb);
  ASSERT_NE(ex_handler_tcb.p, nullptr);
  EXPECT_STREQ(ex_handler_tcb.p->task.name, "BRIM0");
  char name[17] = {};
  velo_thread_get_name(0, name, sizeof name);
  EXPECT_STREQ(name, "BRIM0");
}

TEST_F(PaxTask, InitWithATcbCreatesTheMainTask) {
  static Seen seen;
  static pax_tcb_type main_tcb{};
  // A null stack with 1024 words asks for 4096 bytes and passes no stack address of the test's
  // own.
  pax_init(-1, 0, 0, &main_tcb, nullptr, 1024, 100, record_self, &seen);
  pax_kill_task(&main_tcb);
  EXPECT_EQ(seen.self.load(), &main_tcb);
  EXPECT_STREQ(seen.name, "Main Task");
}

TEST_F(PaxTask, ThreadsOfThePosixLayerAreAdoptedAndReleasedOnExit) {
  struct Probe {
    pax_tcb_type* self = nullptr;
    char name[PAX_NAME_SIZE] = {};
  } probe;
  vpx_thread_attr attr;
  vpx_thread_attr_init(&attr);
  // The literal has 18 characters and the copy stops after 16, so "89" is lost and no terminator
  // is written; the adoption has to end the name itself.
  std::memcpy(attr.name, "adopted_0123456789", 16);  // 16 bytes, unterminated
  const uint32_t before = tp::pax::task_list_count();
  pthread_t thread;
  ASSERT_EQ(vpx_thread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* probe = static_cast<Probe*>(p);
                  probe->self = pax_self();
                  if (probe->self != nullptr) {
                    std::memcpy(probe->name, probe->self->p->task.name, PAX_NAME_SIZE);
                  }
                  return nullptr;
                },
                &probe),
            0);
  ASSERT_EQ(vpx_thread_join(thread, nullptr), 0);
  ASSERT_NE(probe.self, nullptr) << "a thread of the POSIX layer gets a TCB";
  EXPECT_STREQ(probe.name, "adopted_01234567");
  // The exit hook runs on the ending thread, so the count may be compared only after the join.
  EXPECT_EQ(tp::pax::task_list_count(), before) << "the exit hook takes the adoption back";
}

TEST_F(PaxTask, KernelThreadsHaveNoTcb) {
  // Starts as true, so the test also fails if the thread never stores its answer.
  std::atomic<bool> had_tcb{true};
  velo_thread_attr attr{};
  std::memcpy(attr.name, "kthread", 8);
  velo_thread_id id = 0;
  // Created directly in the kernel layer, the thread does not pass through the POSIX layer's start
  // hook, which is what adopts threads.
  ASSERT_EQ(velo_thread_create(
                &id, &attr, [](void* p) { *static_cast<std::atomic<bool>*>(p) = pax_self() != nullptr; },
                &had_tcb),
            0);
  ASSERT_EQ(velo_thread_join(id, nullptr), 0);
  EXPECT_FALSE(had_tcb);
}

TEST_F(PaxTask, MisuseEndsTheDomain) {
  EXPECT_CRASH(pax_kill_task(nullptr),
               {.file = "pax_task", .text = "Assertion !\"PAX TCB ptr is invalid\" failed"});
  pax_tcb_type never_a_task{};
  // A zeroed TCB has neither a record nor a thread, so there is nothing to retire or join. A TCB
  // whose task has ended still has its thread and takes the join path instead.
  EXPECT_CRASH(pax_kill_task(&never_a_task),
               {.file = "pax_task", .text = "Assertion NULL != p_user_tcb->p failed"});
}

TEST_F(PaxTask, SignallingAnEndedTaskEndsTheDomain) {
  pax_tcb_type* ended = nullptr;
  static pax_tcb_type tcb{};
  pax_task_attr_type attr;
  pax_task_attr_init(&attr);
  pax_task_attr_set_entry(&attr, [](void*) {}, nullptr);
  ASSERT_EQ(pax_def_task(&tcb, &attr), PAX_SUCCESS);
  pax_kill_task(&tcb);
  ended = &tcb;
  // After the join the TCB keeps its thread but has lost its record, and setting signals needs the
  // record for its lock and signal words.
  EXPECT_CRASH(pax_set_sigs(ended, 1),
               {.file = "pax_task", .text = "Assertion NULL != p_user_tcb->p failed"});
}

}  // namespace
