// Task signals and waiting: one post per wait, no lost wake-up, the
// multi-word wait's bounds, critical sections and task timers.
#include <gtest/gtest.h>
#include <semaphore.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "health/testing/crash_expect.h"
#include "tasks/pax_record.h"
#include "tasks/tasks.h"
#include "tasks/tasks_test_support.h"

namespace {

using tp::tasks_test::run_in_task;

using PaxSigs = tp::tasks_test::PaxTest;

int wake_count(pax_tcb_type* tcb) {
  int value = -1;
  sem_getvalue(&tcb->p->task.wake, &value);
  return value;
}

TEST_F(PaxSigs, SetAndClearReturnTheSignalsBefore) {
  pax_tcb_type* self = pax_self();
  pax_clear_sigs(self, ~0u);
  EXPECT_EQ(pax_set_sigs(self, 0x5), 0u);
  EXPECT_EQ(pax_set_sigs(self, 0x2), 0x5u);
  EXPECT_EQ(pax_clear_sigs(self, 0x4), 0x7u) << "the cleared bits are part of the old value";
  EXPECT_EQ(pax_clear_sigs(self, ~0u), 0x3u);
}

TEST_F(PaxSigs, AnUnwaitedBitPostsNothingAndALaterWaitReturnsAtOnce) {
  pax_tcb_type* self = pax_self();
  pax_clear_sigs(self, ~0u);
  pax_set_sigs(self, 0x10);
  EXPECT_EQ(wake_count(self), 0) << "no wait was pending, so no post";
  EXPECT_EQ(pax_wait(0x10), 0x10u);
  EXPECT_EQ(pax_wait(0x30), 0x10u) << "bits stay set until cleared";
  EXPECT_EQ(wake_count(self), 0);
  pax_clear_sigs(self, ~0u);
}

TEST_F(PaxSigs, SetsBeforeTheWaitWakeItOnceWithAllBits) {
  run_in_task([] {
    pax_tcb_type* self = pax_self();
    pax_set_sigs(self, 0x1);
    pax_set_sigs(self, 0x2);
    EXPECT_EQ(pax_wait(0x3), 0x3u);
    EXPECT_EQ(wake_count(self), 0);
  });
}

TEST_F(PaxSigs, AWaitingTaskWakesOnAWaitedBitOnly) {
  std::atomic<pax_tcb_type*> waiter{nullptr};
  velo_signal waiting{};
  std::atomic<pax_sigs_type> woke_with{0};
  std::thread setter([&] {
    velo_signal_wait(&waiting, 1, VELO_SIGNAL_ANY);
    pax_tcb_type* tcb = waiter.load();
    // The wait mask is stored under the record's lock before the waiter
    // sleeps; poll it through the same lock.
    for (;;) {
      pax_os_crit_sect_enter(&tcb->p->crit);
      const bool sleeping = tcb->p->task.wait_mask[0] != 0;
      pax_os_crit_sect_leave(&tcb->p->crit);
      if (sleeping) break;
      std::this_thread::yield();
    }
    pax_set_sigs(tcb, 0x100);  // not waited for: no post
    EXPECT_EQ(wake_count(tcb), 0);
    pax_set_sigs(tcb, 0x8);
  });
  run_in_task([&] {
    waiter = pax_self();
    velo_signal_set(&waiting, 1);
    woke_with = pax_wait(0x8);
    EXPECT_EQ(wake_count(pax_self()), 0);
  });
  setter.join();
  EXPECT_EQ(woke_with.load(), 0x108u);
}

TEST_F(PaxSigs, WaitMultiLooksAtTwoWordsAndClearsTheRest) {
  run_in_task([] {
    pax_set_sigs(pax_self(), 0x40);
    // Eight words: past its two signal words the task's record holds its
    // entry function, which a copy of every word asked for would return.
    pax_sigs_type words[8] = {0x40, 0x1, 0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD, 0xEEEE, 0xFFFF};
    pax_wait_multi(words, 8);
    EXPECT_EQ(words[0], 0x40u);
    EXPECT_EQ(words[1], 0u) << "nothing sets the second word";
    for (int i = 2; i < 8; ++i) EXPECT_EQ(words[i], 0u) << "word " << i << " is past the task's two";
  });
}

TEST_F(PaxSigs, CriticalSectionsAreRecursive) {
  pax_crit_sect_type crit;
  pax_os_crit_sect_init(&crit);
  pax_os_crit_sect_enter(&crit);
  pax_os_crit_sect_enter(&crit);
  pax_os_crit_sect_leave(&crit);
  std::atomic<int> taken{-2};
  std::thread other([&] { taken = velo_rmutex_try_lock(&crit); });
  other.join();
  EXPECT_EQ(taken.load(), -1) << "still held once";
  pax_os_crit_sect_leave(&crit);
  pax_os_crit_sect_delete(&crit);
}

TEST_F(PaxSigs, MisuseEndsTheDomain) {
  EXPECT_CRASH(pax_set_sigs(nullptr, 1),
               {.file = "pax_task", .text = "Assertion !\"PAX TCB ptr is invalid\" failed"});
  EXPECT_CRASH(pax_os_crit_sect_enter(nullptr),
               {.file = "pax_sigs", .text = "Assertion NULL != p_crit_sect failed"});
  EXPECT_CRASH(
      {
        std::thread no_tcb([] { pax_wait(1); });
        no_tcb.join();
      },
      {.file = "pax_sigs", .text = "Assertion !\"Error: Pax TCB is Null\" failed"});
}

// N setters on random masks against one task that waits on random masks:
// every wait must end (no lost wake-up) and leave the semaphore at 0.
TEST_F(PaxSigs, ConcurrentSettersNeverLoseAWakeUp) {
  constexpr int kSetters = 6;
  constexpr int kWaits = 3000;
  std::atomic<pax_tcb_type*> waiter{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> setters_done{0};
  std::atomic<int> bad_waits{0};
  velo_signal ready{};

  std::vector<std::thread> setters;
  for (int i = 0; i < kSetters; ++i) {
    setters.emplace_back([&, i] {
      std::minstd_rand rng(i + 1);
      velo_signal_wait(&ready, 1, VELO_SIGNAL_ANY);
      pax_tcb_type* tcb = waiter.load();
      while (!stop.load()) pax_set_sigs(tcb, 1u << (rng() % 8));
      ++setters_done;
    });
  }
  run_in_task([&] {
    pax_tcb_type* self = pax_self();
    waiter = self;
    velo_signal_set(&ready, 1);
    std::minstd_rand rng(99);
    for (int i = 0; i < kWaits; ++i) {
      const pax_sigs_type mask = static_cast<pax_sigs_type>(rng() % 0xFF) + 1;
      const pax_sigs_type got = pax_wait(mask);
      if ((got & mask) == 0 || wake_count(self) != 0) ++bad_waits;
      pax_clear_sigs(self, mask);
    }
    stop = true;
    // The task outlives every set aimed at it.
    while (setters_done.load() != kSetters) std::this_thread::yield();
  });
  for (auto& setter : setters) setter.join();
  EXPECT_EQ(bad_waits.load(), 0) << "each wait wakes on a waited bit with the semaphore back at 0";
}

}  // namespace
