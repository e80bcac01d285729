/*
 * Checks the device layer's locks from outside: priority boosting across nested enters, mutual
 * exclusion between threads, refused creation, destroy, and misuse that ends the domain. Boosts
 * are observed through the simulated kernel's thread records, refusals through the result and the
 * format of the newest event-log record. Fatal cases run in a child process, where an exit
 * observer prints that record for the parent to match.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/dalsys_test_support.h"
#include "platform/testing/case_name.h"

namespace {

using tp::dalsys::testing::write_index;

// The priority the stand-in kernel has recorded for the calling thread.
uint16_t recorded_priority() {
  // Reads the kernel's own record instead of velo_thread_get_priority, which the lock itself
  // relies on. An unknown thread fails the expectation without stopping the test.
  tp::sim::ThreadRecord record{};
  EXPECT_TRUE(tp::sim::find_thread(velo_thread_get_id(), &record));
  return record.priority;
}

struct BoostCase {
  const char* name;
  uint32_t attributes;
  uint16_t start;
  uint16_t while_held;
};

// A larger number is less urgent, and a boosting lock changes only values above 64: 100 and 200
// become 64, while 30 and 64 stay.
constexpr BoostCase kBoostCases[] = {
    {"LessUrgentHolderIsBoosted", DALSYS_SYNC_ATTR_BOOST, 100, 64},
    {"AltAttributeBoostsToo", DALSYS_SYNC_ATTR_BOOST_ALT, 200, 64},
    {"MoreUrgentHolderKeepsItsPriority", DALSYS_SYNC_ATTR_BOOST, 30, 30},
    {"PrioritySixtyFourStays", DALSYS_SYNC_ATTR_BOOST, 64, 64},
    {"PlainLockNeverBoosts", DALSYS_SYNC_ATTR_PLAIN, 100, 100},
};

class DalsysSyncBoost : public ::testing::TestWithParam<BoostCase> {};

// For a boosting lock, nesting goes 0, 1, 2, 1, 0: the priority is saved and raised on the first
// step and put back on the last.
TEST_P(DalsysSyncBoost, HoldsUntilTheLastLeave) {
  const BoostCase& c = GetParam();
  DALSYSSyncHandle sync = nullptr;
  ASSERT_EQ(DALSYS_SyncCreate(c.attributes, &sync, nullptr), DAL_SUCCESS);
  // Must come before the first enter, which samples the priority that the last leave restores.
  velo_thread_set_priority(0, c.start);

  DALSYS_SyncEnter(sync);
  EXPECT_EQ(recorded_priority(), c.while_held);
  DALSYS_SyncEnter(sync);
  EXPECT_EQ(recorded_priority(), c.while_held);
  DALSYS_SyncLeave(sync);
  EXPECT_EQ(recorded_priority(), c.while_held) << "the first leave must keep the boost";
  DALSYS_SyncLeave(sync);
  EXPECT_EQ(recorded_priority(), c.start) << "the last leave restores the priority";

  EXPECT_EQ(DALSYS_DestroyObject(sync), DAL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, DalsysSyncBoost, ::testing::ValuesIn(kBoostCases),
                         tp::testing::CaseName());

TEST(DalsysSyncConcurrency, EightThreadsNeverOverlapInside) {
  DALSYSSyncObj memory;
  // With nesting left at 0xA5A5, the first enter would not see 0 and would neither save the
  // priority nor boost.
  std::memset(&memory, 0xA5, sizeof memory);  // stale nesting must not survive create
  DALSYSSyncHandle sync = nullptr;
  ASSERT_EQ(DALSYS_SyncCreate(DALSYS_SYNC_ATTR_BOOST, &sync, &memory), DAL_SUCCESS);
  uint64_t counter = 0;  // guarded by sync
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      velo_thread_set_priority(0, 120);
      for (int i = 0; i < 5000; ++i) {
        DALSYS_SyncEnter(sync);
        // The second enter by the same thread would deadlock if the mutex were not recursive.
        DALSYS_SyncEnter(sync);
        ++counter;
        DALSYS_SyncLeave(sync);
        DALSYS_SyncLeave(sync);
      }
      EXPECT_EQ(recorded_priority(), 120);
    });
  }
  for (std::thread& t : threads) t.join();
  // The counter is not atomic, so overlapping holders could lose increments and leave it below
  // 40000. The joins above make this read race-free.
  EXPECT_EQ(counter, 8u * 5000u);
  EXPECT_EQ(DALSYS_DestroyObject(sync), DAL_SUCCESS);
}

const char* newest_format() {
  return tp::dalsys::testing::record_at_index(write_index()).format;
}

TEST(DalsysSyncCreate, UnsupportedAttributeStampsCallerMemory) {
  DALSYSSyncObj memory{};
  // Starts non-null, so the null check below proves that create cleared it.
  DALSYSSyncHandle sync = &memory;
  const uint32_t before = write_index();
  // 0x30 combines two accepted bits, but attributes are compared as whole values, so it is
  // refused.
  EXPECT_EQ(DALSYS_SyncCreate(0x30, &sync, &memory), DAL_ERROR);
  EXPECT_EQ(sync, nullptr);
  EXPECT_EQ(memory.header.info, DALSYS_OBJ_DESTROYED_STAMP);
  // Exactly one new record, so the format read next belongs to this failure.
  ASSERT_EQ(write_index(), before + 1);
  EXPECT_STREQ(newest_format(), "%s: Unsupported attribute 0x%x");
}

TEST(DalsysSyncCreate, UnsupportedAttributeFreesLayerMemory) {
  DALSYSSyncHandle sync = nullptr;
  EXPECT_EQ(DALSYS_SyncCreate(0x30, &sync, nullptr), DAL_ERROR);  // the leak check sees a leak
  EXPECT_EQ(sync, nullptr);
  EXPECT_EQ(DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, nullptr, nullptr), DAL_ERROR);
  EXPECT_STREQ(newest_format(), "%s: phSync is NULL");
}

TEST(DalsysSyncDestroy, CallerMemoryIsStampedAndASecondDestroyRefused) {
  DALSYSSyncObj memory{};
  DALSYSSyncHandle sync = nullptr;
  ASSERT_EQ(DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN_ALT, &sync, &memory), DAL_SUCCESS);
  // The word is 0x22 without the layer-allocated bit, which is why destroy stamps this memory and
  // does not free it.
  EXPECT_EQ(memory.header.info, DALSYS_OBJ_TYPE_SYNC | DALSYS_SYNC_ATTR_PLAIN_ALT);
  EXPECT_EQ(DALSYS_DestroyObject(sync), DAL_SUCCESS);
  EXPECT_EQ(memory.header.info, DALSYS_OBJ_DESTROYED_STAMP);

  // The stamp's low four bits are 0, which is no object type. The handle may be reused here only
  // because the memory is the caller's.
  EXPECT_EQ(DALSYS_DestroyObject(sync), DAL_ERROR);
  EXPECT_STREQ(newest_format(), "%s: Unsupported object type 0x%x- hObj:0x%x");
  EXPECT_EQ(DALSYS_DestroySyncObject(sync), DAL_ERROR);
  EXPECT_STREQ(newest_format(), "%s: Invalid object Id- pSyncObj:0x%x");
}

// ---------------------------------------------------------------- fatal misuse

struct FatalCase {
  const char* name;
  // A plain function pointer, so the lambdas capture nothing and each builds the object it
  // misuses.
  void (*misuse)();
  const char* log_format;  // the format of the level-1 record
};

const FatalCase kFatalCases[] = {
    {"EnterNullHandle", [] { DALSYS_SyncEnter(nullptr); }, "%s: NULL handle"},
    {"LeaveHandleOne", [] { DALSYS_SyncLeave(reinterpret_cast<void*>(uintptr_t{1})); },
     "%s: NULL handle"},
    {"EnterAnEvent",
     [] {
       DALSYSEventHandle event = nullptr;
       DALSYS_EventCreate(0, &event, nullptr);
       DALSYS_SyncEnter(event);
     },
     "%s: Invalid object Id- pSyncObj:0x%x"},
    {"EnterDestroyedObject",
     [] {
       static DALSYSSyncObj memory;
       DALSYSSyncHandle sync = nullptr;
       DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &sync, &memory);
       DALSYS_DestroyObject(sync);
       DALSYS_SyncEnter(sync);
     },
     "%s: Invalid object Id- pSyncObj:0x%x"},
    {"EnterForgedAttribute",
     [] {
       static DALSYSSyncObj memory{};
       // Create would refuse 0x30, so the header is written by hand. Its type and self pointer are
       // valid, which leaves the attribute check to catch it.
       memory.header = {DALSYS_OBJ_TYPE_SYNC | 0x30, &memory};
       DALSYS_SyncEnter(&memory);
     },
     "%s: invalid attribute 0x%x"},
    {"MallocOfZero",
     [] {
       void* p = nullptr;
       DALSYS_Malloc(0, &p);
     },
     "%s: DALSYS_Malloc: size cannot be zero"},
};

class DalsysSyncDeathTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(DalsysSyncDeathTest, MisuseEndsTheDomainThroughALevelOneRecord) {
  // This style re-executes the test binary for the child, so it does not depend on threads or
  // locks of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DALSYS_FATAL(GetParam().misuse(), DALSYS_LOG_DEVICE_SELF, GetParam().log_format);
}

INSTANTIATE_TEST_SUITE_P(Cases, DalsysSyncDeathTest, ::testing::ValuesIn(kFatalCases),
                         tp::testing::CaseName());

}  // namespace
