/*
 * Checks element sizing, last-in-first-out order, growth, lockless operation, sharing between
 * threads and the fatal misuses of the element pool. The fixture reads the pool's chunk list and
 * free list directly, without the lock, so those walks belong where no other thread is using the
 * pool. Step programs run the pool beside a stack of expected addresses, which catches a wrong
 * order as well as a wrong count. Chunks left on the pool at the end of a case are freed by the
 * fixture, so they must come from Core_Malloc or be unlinked first.
 */
#include "core/osal/core_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"

namespace {

constexpr uint32_t kHeader = CORE_POOL_CHUNK_HEADER_BYTES;
constexpr uint32_t kMin = CORE_POOL_MIN_ELEMENT_BYTES;

// Pools never give chunks back; the tests do, so the leak checker stays quiet.
class CorePoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (CorePoolChunk* chunk = pool_.chunks; chunk != nullptr;) {
      // The link lives inside the chunk, so it is read before the chunk is freed.
      CorePoolChunk* next = chunk->next;
      Core_Free(chunk);
      chunk = next;
    }
    CoreMutex_Delete(pool_.lock);
    // The flag is global and would otherwise carry over from the lockless case into later ones.
    coremutex_lockless_mode_toggle(nullptr, nullptr, 0);
  }

  // Newest chunk first, because adding a chunk links it at the head; index 0 is therefore the
  // chunk of the latest growth.
  std::vector<uint8_t*> chunk_starts() const {
    std::vector<uint8_t*> starts;
    for (CorePoolChunk* c = pool_.chunks; c != nullptr; c = c->next) {
      starts.push_back(reinterpret_cast<uint8_t*>(c));
    }
    return starts;
  }

  // Follows the link stored in the first word of each free element. An element in use holds caller
  // data there and is not on the list.
  size_t free_count() const {
    size_t n = 0;
    for (void* e = pool_.free_list; e != nullptr; e = *static_cast<void**>(e)) ++n;
    return n;
  }

  CorePool pool_{};
};

TEST_F(CorePoolTest, SmallElementsTakeTheMinimumSize) {
  // A request of 2 bytes is raised to the size of the free-list link, which a free element has to
  // hold.
  CorePool_InitAlloc(&pool_, 2, 4);
  EXPECT_EQ(pool_.element_size, kMin);
  ASSERT_NE(pool_.chunks, nullptr);
  EXPECT_EQ(pool_.chunks->size, kHeader + 4 * kMin);
}

TEST_F(CorePoolTest, InitAllocMakesOneChunkOfCountElements) {
  CorePool_InitAlloc(&pool_, 8, 4);
  EXPECT_EQ(pool_.chunk_count, 1u);
  EXPECT_EQ(pool_.chunks->size, kHeader + 4 * 8);
  EXPECT_EQ(pool_.element_count, 4u);
  EXPECT_EQ(free_count(), 4u);
  EXPECT_EQ(pool_.growth, kHeader + 4 * 8) << "it grows by its initial chunk's size";
}

TEST_F(CorePoolTest, ElementsKeepTheLinkAligned) {
  // With 8-byte pointers, 12 rounds up to 16. Unrounded, the second element would start 12 bytes
  // after the first and misalign its link.
  CorePool_InitAlloc(&pool_, 12, 3);
  EXPECT_EQ(pool_.element_size % alignof(void*), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CorePool_Alloc(&pool_)) % alignof(void*), 0u);
  }
}

// A step program: 'a' allocates, a digit frees the element taken by that
// earlier allocation.  The oracle is a LIFO stack of element addresses.
struct PoolProgram {
  const char* name;
  uint32_t growth_count;  // CorePool_SetGrowth after InitAlloc(8, 4)
  // A digit indexes the allocations so far, counted from 0; an allocation that returned null uses
  // up an index too.
  const char* steps;
  uint32_t chunks_at_end;
  int null_allocations;
};

// In "aaa1a0aa", with elements e0 to e3 in address order, the first three steps take e3, e2 and
// e1. Freeing allocation 1 returns e2, which the next step takes; freeing allocation 0 does the
// same with e3, and the last step takes e0. In the final program nine allocations need 4 + 2 + 2 +
// 2 elements, hence four chunks.
constexpr PoolProgram kPrograms[] = {
    {"LastInFirstOut", 4, "aaa1a0aa", 1, 0},
    {"FixedPoolRunsDry", 0, "aaaaa", 1, 1},
    {"FixedPoolServesAgainAfterAFree", 0, "aaaaa2a", 1, 1},
    {"GrowthAddsOneChunk", 4, "aaaaa", 2, 0},
    {"GrowthAddsChunksAsNeeded", 2, "aaaaaaaaa", 4, 0},
};

class CorePoolProgram : public CorePoolTest, public ::testing::WithParamInterface<PoolProgram> {};

TEST_P(CorePoolProgram, FollowsTheOracle) {
  const PoolProgram& p = GetParam();
  CorePool_InitAlloc(&pool_, 8, 4);
  CorePool_SetGrowth(&pool_, p.growth_count);
  // The first chunk's elements, in the order a fresh pool hands them out.
  std::vector<void*> oracle;
  // Pushed in address order, so back() is the highest address, the one a fresh chunk hands out
  // first.
  for (uint32_t i = 0; i < 4; ++i) oracle.push_back(chunk_starts()[0] + kHeader + i * 8);

  std::vector<void*> taken;
  int nulls = 0;
  for (const char* s = p.steps; *s != 0; ++s) {
    if (*s != 'a') {
      void* element = taken.at(*s - '0');
      CorePool_Free(&pool_, element);
      oracle.push_back(element);
      continue;
    }
    const uint32_t chunks_before = pool_.chunk_count;
    void* element = CorePool_Alloc(&pool_);
    // Recorded even when null, to keep the digits of the program in step with its allocations.
    taken.push_back(element);
    if (element == nullptr) {
      ++nulls;
      EXPECT_TRUE(oracle.empty()) << "null from a pool with free elements";
      continue;
    }
    // The oracle was empty before this allocation, so a non-null element can only come from a new
    // chunk. All its elements are pushed, including the one just returned, which the pop below
    // removes.
    if (oracle.empty()) {  // the pool grew: a new chunk's elements join the oracle
      ASSERT_EQ(pool_.chunk_count, chunks_before + 1);
      EXPECT_EQ(pool_.chunks->size, kHeader + p.growth_count * 8);
      for (uint32_t i = 0; i < p.growth_count; ++i) {
        oracle.push_back(chunk_starts()[0] + kHeader + i * 8);
      }
    }
    EXPECT_EQ(element, oracle.back()) << "step " << (s - p.steps);
    oracle.pop_back();
  }
  EXPECT_EQ(pool_.chunk_count, p.chunks_at_end);
  EXPECT_EQ(nulls, p.null_allocations);
  // What the oracle still holds must equal the pool's free list in number, so no element was
  // dropped or added twice.
  EXPECT_EQ(free_count(), oracle.size());
}

INSTANTIATE_TEST_SUITE_P(Programs, CorePoolProgram, ::testing::ValuesIn(kPrograms),
                         tp::testing::CaseName());

TEST_F(CorePoolTest, CallerBufferPoolNeverGrows) {
  // Room for two 16-byte elements and 5 spare bytes. The alignment is required, since adding a
  // misaligned chunk is fatal.
  alignas(alignof(CorePoolChunk)) static uint8_t buffer[kHeader + 2 * 16 + 5];
  CorePool_InitBuffer(&pool_, 16, buffer, sizeof buffer);
  EXPECT_EQ(pool_.element_count, 2u) << "a partial element at the end is not used";
  EXPECT_NE(CorePool_Alloc(&pool_), nullptr);
  EXPECT_NE(CorePool_Alloc(&pool_), nullptr);
  EXPECT_EQ(CorePool_Alloc(&pool_), nullptr) << "a pool without an allocator never grows";
  pool_.chunks = nullptr;  // the buffer is not the heap's
}

TEST_F(CorePoolTest, EmptyBufferPoolTakesAChunkLater) {
  CorePool_InitBuffer(&pool_, 16, nullptr, 0);
  EXPECT_EQ(CorePool_Alloc(&pool_), nullptr);
  // Without an allocator the pool cannot grow by itself, but chunks may still be added by hand;
  // this one holds exactly one element.
  CorePool_AddChunk(&pool_, Core_Malloc(kHeader + 16), kHeader + 16);
  EXPECT_NE(CorePool_Alloc(&pool_), nullptr);
}

TEST_F(CorePoolTest, ConfigSetsInitialCountAndGrowth) {
  const CorePoolConfig config{24, 2, 3};
  CorePool_Init(&pool_, &config);
  EXPECT_EQ(pool_.element_count, 2u);
  // CorePool_Init first sets growth to the size of the two-element chunk; the growth count of 3
  // then replaces it.
  EXPECT_EQ(pool_.growth, kHeader + 3 * 24);
}

TEST_F(CorePoolTest, LocklessModeSkipsTheLock) {
  CorePool_InitAlloc(&pool_, 8, 4);
  std::latch held(1);
  std::latch done(1);
  std::thread holder([&] {
    // Locks through the table, not through CoreLockScope, so this hold and its release do not
    // depend on the flag.
    pool_.lock->ops->Lock(pool_.lock->impl);
    held.count_down();
    done.wait();
    pool_.lock->ops->Unlock(pool_.lock->impl);
  });
  // The lock must be held before the mode changes and the pool is used, or the case would pass
  // without testing anything.
  held.wait();
  coremutex_lockless_mode_toggle(nullptr, nullptr, 1);
  void* element = CorePool_Alloc(&pool_);  // would block on the held lock otherwise
  EXPECT_NE(element, nullptr);
  CorePool_Free(&pool_, element);
  done.count_down();
  holder.join();
}

TEST_F(CorePoolTest, SixteenThreadsShareAGrowingPoolWithoutLoss) {
  CorePool_InitAlloc(&pool_, 32, 16);
  constexpr int kThreads = 16;
  constexpr int kRounds = 2000;
  constexpr int kHold = 8;
  // Releases the threads together, so that they compete for the 16 initial elements and the pool
  // has to grow.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        // Distinct for each thread and round: rounds stay below 2000 and fit the low 16 bits, with
        // the thread number above them.
        const auto mark = static_cast<uint32_t>(t << 16 | round);
        uint32_t* held[kHold];
        for (auto& e : held) {
          e = static_cast<uint32_t*>(CorePool_Alloc(&pool_));
          ASSERT_NE(e, nullptr);
          // Eight 4-byte words cover the whole 32-byte element, so a second owner writing anywhere
          // in it shows up in the check below.
          std::fill(e, e + 8, mark);
        }
        for (auto* e : held) {
          // Checked before the free, which overwrites the start of the element with the free-list
          // link.
          EXPECT_TRUE(std::all_of(e, e + 8, [&](uint32_t w) { return w == mark; }))
              << "an element was handed out twice";
          CorePool_Free(&pool_, e);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::set<void*> free_elements;
  for (void* e = pool_.free_list; e != nullptr; e = *static_cast<void**>(e)) {
    EXPECT_TRUE(free_elements.insert(e).second) << "an element is free twice";
  }
  EXPECT_EQ(free_elements.size(), pool_.element_count) << "elements were lost";
  // The initial chunk and each added one hold 16 elements. The number of chunks is not fixed, as
  // several threads may find the pool empty and each add one.
  EXPECT_EQ(pool_.element_count, pool_.chunk_count * 16);
}

struct FatalCase {
  const char* name;
  // Runs on a pool already set up with two 8-byte elements.
  void (*misuse)(CorePool* pool);
};

// Each entry breaks one rule and keeps its other arguments valid, so the crash comes from the
// check it names. The growth case asks for 0xFFFFFFFF elements of 8 bytes, which does not fit 32
// bits; chunk_bytes_for reports that as 0 and CorePool_SetGrowth ends there.
const FatalCase kFatalCases[] = {
    {"InitAllocOfNoElements", [](CorePool* p) { CorePool_InitAlloc(p, 8, 0); }},
    {"InitWithoutConfig", [](CorePool* p) { CorePool_Init(p, nullptr); }},
    {"InitWithoutPool",
     [](CorePool*) {
       const CorePoolConfig config{8, 1, 0};
       CorePool_Init(nullptr, &config);
     }},
    {"SetGrowthWithoutPool", [](CorePool*) { CorePool_SetGrowth(nullptr, 1); }},
    {"SetGrowthBeyondFourGigabytes", [](CorePool* p) { CorePool_SetGrowth(p, 0xFFFFFFFFu); }},
    {"AddChunkSmallerThanItsHeader",
     [](CorePool* p) {
       static CorePoolChunk chunk;
       CorePool_AddChunk(p, &chunk, kHeader - 1);
     }},
    {"AddNullChunk", [](CorePool* p) { CorePool_AddChunk(p, nullptr, 64); }},
    {"InitBufferWithNullChunk", [](CorePool* p) { CorePool_InitBuffer(p, 8, nullptr, 64); }},
    {"AllocWithoutPool", [](CorePool*) { CorePool_Alloc(nullptr); }},
    {"FreeWithoutPool", [](CorePool* p) { CorePool_Free(nullptr, CorePool_Alloc(p)); }},
    {"FreeOfNull", [](CorePool* p) { CorePool_Free(p, nullptr); }},
};

class CorePoolDeathTest : public CorePoolTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(CorePoolDeathTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the threadsafe style the child process runs the test from its start, so it builds its own
  // pool before reaching the misuse.
  CorePool_InitAlloc(&pool_, 8, 2);
  tp::testing::ExpectedCrash crash;  // a fatal error without message text
  crash.file = "core_pool";
  EXPECT_CRASH(GetParam().misuse(&pool_), crash);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorePoolDeathTest, ::testing::ValuesIn(kFatalCases),
                         tp::testing::CaseName());

}  // namespace
