/*
 * Checks the shared null lock, the recursive real lock, and that lock and unlock stay paired when
 * the lockless flag flips between them. Whether a lock is held is asked from a second thread,
 * because the holder's own TryLock succeeds on a recursive mutex. The flag is global to the
 * process, so the fixture clears it before and after each of its cases. The remaining cases cover
 * the allocation and atomic helpers and the fatal path of deletion.
 */
#include "core/osal/core_mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "health/testing/crash_expect.h"

namespace {

// Returns 0 when the lock was free and -1 when another thread holds it. A lock it obtains is
// released again, so the probe leaves the state as it was; the join makes the result readable
// here.
int try_lock_from_other_thread(CoreMutex* lock) {
  int result = 0;
  std::thread([&] {
    result = lock->ops->TryLock(lock->impl);
    if (result == 0) lock->ops->Unlock(lock->impl);
  }).join();
  return result;
}

// Restores normal locking whatever a test left behind.
class CoreMutexTest : public ::testing::Test {
 protected:
  void SetUp() override { coremutex_lockless_mode_toggle(nullptr, nullptr, 0); }
  void TearDown() override {
    // With a null resource the driver looks up no log and only sets the flag.
    coremutex_lockless_mode_toggle(nullptr, nullptr, 0);
    CoreMutex_Delete(lock_);
  }

  CoreMutex* lock_ = CoreMutex_Create(0, 0x5A);
};

TEST_F(CoreMutexTest, NullLockIsOneSharedObjectThatNeverBlocks) {
  CoreMutex* a = CoreMutex_Create(CORE_MUTEX_TYPE_NULL, 0);
  CoreMutex* b = CoreMutex_Create(CORE_MUTEX_TYPE_NULL, 7);
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->impl, 0u);
  EXPECT_EQ(a->ops->Lock(a->impl), 0);
  // This thread has just called Lock, so a real mutex would answer -1 here.
  EXPECT_EQ(try_lock_from_other_thread(a), 0) << "the null lock must never be held";
  EXPECT_EQ(a->ops->Unlock(a->impl), 0);

  CoreMutex_Delete(a);
  EXPECT_EQ(CoreMutex_Create(CORE_MUTEX_TYPE_NULL, 0), a);
  EXPECT_EQ(a->ops->Lock(a->impl), 0) << "deleting the null lock must leave it usable";
  CoreMutex_Delete(nullptr);
}

TEST_F(CoreMutexTest, RealLockKeepsItsAttributeAndIsRecursive) {
  ASSERT_NE(lock_, nullptr);
  EXPECT_EQ(lock_->attribute, 0x5A);
  EXPECT_NE(lock_->impl, 0u);
  EXPECT_EQ(lock_->ops->Lock(lock_->impl), 0);
  // The lock now has two holds and needs two unlocks before another thread can take it.
  EXPECT_EQ(lock_->ops->TryLock(lock_->impl), 0) << "the holder may lock again";
  EXPECT_EQ(lock_->ops->Unlock(lock_->impl), 0);
  EXPECT_EQ(try_lock_from_other_thread(lock_), -1) << "one unlock of two leaves it held";
  EXPECT_EQ(lock_->ops->Unlock(lock_->impl), 0);
  EXPECT_EQ(try_lock_from_other_thread(lock_), 0);
}

TEST_F(CoreMutexTest, ScopeTakenBeforeLocklessModeStillUnlocks) {
  {
    tp::core::CoreLockScope scope(lock_);
    EXPECT_EQ(try_lock_from_other_thread(lock_), -1);
    // The scope recorded that it took the lock, so its destructor unlocks although the flag is now
    // 1. Consulting the flag again would leave the lock held.
    coremutex_lockless_mode_toggle(nullptr, nullptr, 1);
  }
  EXPECT_EQ(try_lock_from_other_thread(lock_), 0) << "the scope's lock was left held";
}

TEST_F(CoreMutexTest, ScopeSkippedInLocklessModeNeverUnlocks) {
  ASSERT_EQ(lock_->ops->Lock(lock_->impl), 0);  // an outer hold the scope must not release
  coremutex_lockless_mode_toggle(nullptr, nullptr, 1);
  {
    tp::core::CoreLockScope scope(lock_);
    // The flag is 0 when the scope ends, so an unlock decided by the flag would release the outer
    // hold and the probe below would return 0.
    coremutex_lockless_mode_toggle(nullptr, nullptr, 0);
  }
  EXPECT_EQ(try_lock_from_other_thread(lock_), -1) << "the scope released a lock it never took";
  EXPECT_EQ(lock_->ops->Unlock(lock_->impl), 0);
}

TEST_F(CoreMutexTest, ToggleFollowsTheStateAndReturnsIt) {
  EXPECT_EQ(coremutex_lockless_mode_toggle(nullptr, nullptr, 5), 5u);
  EXPECT_EQ(coremutex_lockless_mode.load(), 1u);
  EXPECT_EQ(coremutex_lockless_mode_toggle(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(coremutex_lockless_mode.load(), 0u);
}

TEST(CoreHelpers, MallocOfZeroIsNull) {
  EXPECT_EQ(Core_Malloc(0), nullptr);
  Core_Free(nullptr);
  void* p = Core_Malloc(24);
  EXPECT_NE(p, nullptr);
  Core_Free(p);
}

TEST(CoreHelpersConcurrency, AtomicIncrementCountsEveryCall) {
  uint32_t word = 0;
  EXPECT_EQ(Core_AtomicIncrement(&word), 1u);
  constexpr int kThreads = 16;
  constexpr int kEach = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&word] {
      for (int i = 0; i < kEach; ++i) Core_AtomicIncrement(&word);
    });
  }
  for (std::thread& t : threads) t.join();
  // The first call outside the threads adds 1 and the threads add 16 * 10000, giving 160001; a
  // lost update would make it smaller.
  EXPECT_EQ(__atomic_load_n(&word, __ATOMIC_SEQ_CST), 1u + kThreads * kEach);
}

void delete_lock_without_destroy() {
  // Static storage lets the table outlive this function's locals. CoreMutex_Delete tests Destroy
  // before it uses impl, so an impl of 0 is enough.
  static constexpr CoreMutexVtbl kNoDestroy{nullptr, nullptr, nullptr, nullptr};
  auto* lock = static_cast<CoreMutex*>(Core_Malloc(sizeof(CoreMutex)));
  *lock = CoreMutex{0, &kNoDestroy, 0};
  CoreMutex_Delete(lock);
}

TEST(CoreMutexDeathTest, DeletingALockWithoutDestroyIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::testing::ExpectedCrash crash;
  crash.file = "core_mutex";
  EXPECT_CRASH(delete_lock_without_destroy(), crash);
}

}  // namespace
