// The default heap.  Every case runs in a process of its own (CTest), so
// each one starts before the heap is built.
#include "core/heap/default_heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "core/heap/heap_block.h"
#include "core/heap/heap_owner.h"
#include "core/heap/heap_test_walker.h"
#include "core/osal/osal.h"
#include "core/ulog/ulog.h"
#include "core/ulog/ulog_record_walker.h"
#include "core/ulog/ulog_writers.h"
#include "health/testing/crash_expect.h"
#include "platform/sim/kernel.h"

namespace {

using tp::heap_testing::header_of;
using tp::heap_testing::HeapIsConsistent;

// Drives the default heap from its first build through concurrent use to refused requests. Cases
// start with no heap, let a first allocation build it, then inspect its fields, its block headers
// and the HeapIsConsistent walk. Fatal paths run inside EXPECT_CRASH. The failure cases shrink the
// region first and lay out known free blocks, so that snapshots and log records can be compared
// with exact sizes.
const std::string kNullHeap = "In task 0x%x, Assertion heap_ptr != NULL failed.";

class DefaultHeap : public ::testing::Test {
 protected:
  // In this style gtest starts a death test's child by running the binary afresh up to the death
  // statement, so the code before that statement runs again in the child.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  mem_heap_type& heap() { return brimheap_default_heap; }
};

TEST_F(DefaultHeap, FirstAllocationBuildsTheHeapOverTheRuntimeRegion) {
  ASSERT_EQ(brimheap_init_state, BRIMHEAP_NOT_BUILT);
  void* p = brimheap_malloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(brimheap_init_state, BRIMHEAP_READY);
  EXPECT_EQ(brimheap_default_heap_ptr, &heap());
  // mem_init_heap rounds the start up to 16 bytes, so equality also needs the region itself to
  // begin on such a boundary.
  EXPECT_EQ(heap().sections[0].start, reinterpret_cast<uintptr_t>(sys_sbrk(0)));
  EXPECT_EQ(heap().lock_fnc_ptr, mem_heap_lock);
  EXPECT_EQ(heap().unlock_fnc_ptr, mem_heap_unlock);
  EXPECT_EQ(heap().fail_fnc_ptr, brimheap_alloc_failed);
  EXPECT_EQ(brimheap_log_enabled, 1u);
  ASSERT_NE(brimheap_log_handle, nullptr) << "the build creates the failure log";
  EXPECT_EQ(brimheap_log_handle, ULogCore_FindByName("MOLA RUNTIME"));
  brimheap_free(p);
  // Zero also requires that the failure log, created during the build, holds no bytes of this heap
  // in this program.
  EXPECT_EQ(heap().used_bytes, 0u);
  EXPECT_TRUE(HeapIsConsistent(heap()));
}

TEST_F(DefaultHeap, CallocAlsoBuildsTheHeap) {
  auto* p = static_cast<uint8_t*>(brimheap_calloc(10, 10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(brimheap_init_state, BRIMHEAP_READY);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
}

TEST_F(DefaultHeap, FreeAndMemalignBeforeTheHeapExistsFindANullHeap) {
  static uint8_t block[64];
  // The null heap is reported before the pointer's header is looked at, so the contents of the
  // array do not matter.
  EXPECT_CRASH(brimheap_free(block + 16), {.file = "memheap", .text = kNullHeap});
  EXPECT_CRASH(brimheap_memalign(64, 10), {.file = "memheap", .text = kNullHeap});
}

// The build asks for the region, so the refusal is set before the first allocation;
// build_default_heap tests for the -1 answer ahead of null.
TEST_F(DefaultHeap, RegionThatCannotBeHadEndsTheDomain) {
  EXPECT_CRASH(
      {
        tp::sim::fail_heap_region(true);
        brimheap_malloc(8);
      },
      {.file = "brimheap", .text = "Assertion heap_header_ptr != (void *)-1 failed"});
}

TEST_F(DefaultHeap, FreeOfNullOnlyRecordsTheThread) {
  void* p = brimheap_malloc(8);
  const uint32_t blocks = heap().total_blocks;
  // Read before the free, because it names the slot that the next null free fills.
  const uint32_t ring_next = mem_heap_owner.null_free_next;
  brimheap_free(nullptr);
  EXPECT_EQ(heap().total_blocks, blocks);
  EXPECT_EQ(mem_heap_owner.null_free_threads[ring_next], osal_thread_self());
  brimheap_free(p);
}

// The barrier keeps the call from becoming a tail call.
[[gnu::noinline]] void* allocate_here(uintptr_t* here) {
  *here = reinterpret_cast<uintptr_t>(&allocate_here);
  void* p = brimheap_malloc(24);
  // After a tail call the recorded return address would lie in the test body, outside the range
  // the case checks.
  __asm__ volatile("" ::: "memory");
  return p;
}

TEST_F(DefaultHeap, BlockRecordsTheCodeThatCalledMalloc) {
  uintptr_t function = 0;
  void* p = allocate_here(&function);
  // The link holds the caller as a 32-bit word, hence the casts below. A return address lies past
  // the function's start, and within 1024 bytes of it for so short a function.
  const uint32_t caller = header_of(p)->link;
  EXPECT_GT(caller, static_cast<uint32_t>(function));
  EXPECT_LT(caller, static_cast<uint32_t>(function) + 1024);
}

TEST_F(DefaultHeap, MemalignServesOnceTheHeapExists) {
  // memalign does not build the heap, so an allocation has to do it first.
  brimheap_free(brimheap_malloc(8));
  void* p = brimheap_memalign(256, 1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u);
  EXPECT_TRUE(HeapIsConsistent(heap()));
}

TEST_F(DefaultHeap, ConcurrentFirstAllocationsBuildOneHeap) {
  std::atomic<bool> go{false};
  std::vector<void*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      // Spinning lines the threads up so that their first allocations collide: one wins the
      // compare-and-set in brimheap_init and builds, and others that find the heap unready wait
      // for it.
      while (!go.load()) {
      }
      got[i] = brimheap_malloc(64 + i);
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(mem_heap_count, 1);
  for (void* p : got) EXPECT_NE(p, nullptr);
  // Nothing is freed, so the blocks are carved one after another from the region and one free
  // block remains behind them: 8 + 1 = 9.
  EXPECT_EQ(heap().total_blocks, got.size() + 1);
  EXPECT_TRUE(HeapIsConsistent(heap()));
}

// Sixteen threads allocate and free blocks of mixed sizes at once, each
// block filled with its owner's pattern and checked before its free: two
// threads handed overlapping memory, a lost statistic or a broken chain
// shows in the patterns, the byte counts or the walk at the end.
TEST_F(DefaultHeap, SixteenThreadsMixingSizesLeaveItConsistent) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 3000;
  constexpr size_t kLive = 24;
  // Builds the heap before the baseline is taken; otherwise both figures would be those of a heap
  // that does not exist yet.
  brimheap_free(brimheap_malloc(1));
  const uint32_t used_before = heap().used_bytes;
  const uint32_t blocks_before = heap().total_blocks;
  std::atomic<int> bad_patterns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      struct Live {
        uint8_t* p = nullptr;
        size_t size = 0;
      };
      Live live[kLive];
      const auto pattern = static_cast<uint8_t>(0x40 + t);
      // A xorshift state must not be zero, or it stays zero; adding the thread number gives each
      // thread its own sequence.
      uint32_t rng = 2463534242u + static_cast<uint32_t>(t);
      for (int i = 0; i < kRounds; ++i) {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        Live& slot = live[rng % kLive];
        if (slot.p != nullptr) {
          for (size_t b = 0; b < slot.size; ++b) {
            if (slot.p[b] != pattern) bad_patterns.fetch_add(1);
          }
          brimheap_free(slot.p);
        }
        // The remainder is 0 to 599, and the added 1 avoids a request of 0, which heap_malloc
        // answers with null.
        slot.size = 1 + (rng >> 8) % 600;
        slot.p = static_cast<uint8_t*>(brimheap_malloc(slot.size));
        // A refused request leaves the slot null, so the next round on it skips both the pattern
        // check and the free.
        if (slot.p != nullptr) std::memset(slot.p, pattern, slot.size);
      }
      for (Live& slot : live) brimheap_free(slot.p);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad_patterns.load(), 0);
  EXPECT_EQ(heap().used_bytes, used_before);
  // The count returns to its baseline only if the freed blocks merged again with their free
  // neighbours.
  EXPECT_EQ(heap().total_blocks, blocks_before);
  EXPECT_TRUE(HeapIsConsistent(heap()));
}

// ---- the failure hook

class DefaultHeapFailures : public DefaultHeap {
 protected:
  void SetUp() override {
    DefaultHeap::SetUp();
    // The size must be set before the case's first allocation, which is when the build obtains the
    // region.
    tp::sim::set_heap_region_size(kRegion);
  }
  // Free blocks of the given sizes, each between used one-byte fences.
  void leave_free_blocks(std::initializer_list<uint32_t> sizes) {
    std::vector<void*> blocks;
    for (uint32_t size : sizes) {
      // Sizes are whole blocks, header included, and must be multiples of 16 to come out exact: 48
      // requests 32 bytes, and (32 + 31) & ~15 is 48 again.
      blocks.push_back(brimheap_malloc(size - sizeBlockHeader));
      ASSERT_NE(brimheap_malloc(1), nullptr);
    }
    // Freed only once all are placed; a hole opened earlier could serve a later request and spoil
    // the layout.
    for (void* b : blocks) brimheap_free(b);
  }
  static constexpr size_t kRegion = 64 * 1024;
};

TEST_F(DefaultHeapFailures, FirstTwoFailuresLeaveSnapshotsLaterOnesOnlyCount) {
  // Bins 0-8 one block each, two blocks in bin 13, and the rest of the area.
  leave_free_blocks({32, 48, 64, 80, 96, 128, 144, 192, 224, 512, 400});
  // Eleven fences of 32 bytes take 352 and the listed blocks 1920, so the rest is 65536 - 352 -
  // 1920 = 63264.
  const uint32_t rest = heap().total_bytes - heap().used_block_bytes -
                        (32 + 48 + 64 + 80 + 96 + 128 + 144 + 192 + 224 + 512 + 400);
  EXPECT_EQ(brimheap_malloc(kRegion), nullptr);
  ASSERT_EQ(brimheap_failure_count, 1u);
  const brimheap_failure_snapshot& first = brimheap_failure_snapshots[0];
  EXPECT_EQ(first.heap, &heap());
  EXPECT_EQ(first.requested_size, kRegion);
  EXPECT_EQ(first.total_bytes, kRegion);
  EXPECT_EQ(first.total_blocks, heap().total_blocks);
  EXPECT_EQ(first.used_blocks, 11u);  // the fences
  EXPECT_EQ(first.used_bytes, 11u);
  EXPECT_EQ(first.free_bytes, heap().total_bytes - heap().used_block_bytes);
  EXPECT_EQ(first.largest_free, rest);
  // Bins run from the highest down, with 400 ahead of 512 because the survey takes a bin's tail as
  // its largest. Eight sizes fit, so 80, 64, 48 and 32 are left out.
  const uint32_t sizes[] = {rest, 400, 512, 224, 192, 144, 128, 96};
  for (size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(first.free_sizes[i], sizes[i]) << i;
  // Only carve updates max_request, so the refused request does not count and the largest served
  // one, 496 bytes, stands.
  EXPECT_EQ(first.max_request, 512u - sizeBlockHeader);

  EXPECT_EQ(brimheap_malloc(kRegion + 1), nullptr);
  EXPECT_EQ(brimheap_failure_snapshots[1].requested_size, kRegion + 1);
  for (uint32_t n = 3; n <= 5; ++n) {
    EXPECT_EQ(brimheap_calloc(1, kRegion + n), nullptr);
    EXPECT_EQ(brimheap_failure_count, n);
  }
  EXPECT_EQ(brimheap_failure_snapshots[1].requested_size, kRegion + 1);
  EXPECT_EQ(brimheap_failure_snapshots[0].requested_size, kRegion);
}

TEST_F(DefaultHeapFailures, EveryFailureIsLoggedToTheFailureLog) {
  for (uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(brimheap_malloc(kRegion + n), nullptr);
  auto* log = static_cast<ULogHandle*>(brimheap_log_handle);
  ASSERT_NE(log, nullptr);
  tp::ulog::RecordWalker walker(log);
  tp::ulog::RingRecord record;
  uint8_t bytes[32];
  int records = 0;
  while (walker.next(&record) == tp::ulog::WalkStep::kRecord) {
    ++records;
    // The length is 12 bytes ahead of the format reference plus five 4-byte words: 12 + 20 = 32.
    // Asserting it before the copy also keeps the record within the buffer.
    ASSERT_EQ(record.header, ULOG_FORMAT_PRINTF | (32u << 16)) << "printf record, 4 words";
    walker.copy(record, bytes);
  }
  // The buffer still holds the last record walked, so the words below belong to the fifth failure.
  ASSERT_EQ(records, 5);
  EXPECT_STREQ(static_cast<const char*>(tp::image_deref(tp::load_le32(bytes + 12))),
               "%s:%d:BRIM heap failed to allocate %d bytes (failure %d)");
  EXPECT_STREQ(static_cast<const char*>(tp::image_deref(tp::load_le32(bytes + 16))), "brimheap");
  EXPECT_EQ(tp::load_le32(bytes + 20), 968u);
  EXPECT_EQ(tp::load_le32(bytes + 24), kRegion + 5);
  EXPECT_EQ(tp::load_le32(bytes + 28), 5u) << "the fifth failure's record ends with failure 5";
}

TEST_F(DefaultHeapFailures, SurveyStopsAtABrokenFreeBlock) {
  // Two free blocks in bin 25, the highest one holding any: the survey checks
  // its head first and, looking for the largest block, its tail.
  leave_free_blocks({20000, 24000});
  const uint32_t rest = heap().total_bytes - heap().used_block_bytes - 44000;
  // Takes the remaining 65536 - 64 - 44000 = 21472 bytes exactly, with nothing split off, so the
  // survey meets just the two freed blocks.
  ASSERT_NE(brimheap_malloc(rest - sizeBlockHeader), nullptr);
  ASSERT_EQ(heap().bins[25].count, 2u);
  mem_block_header_type* head = heap().bins[25].head;
  mem_block_header_type* tail = heap().bins[25].tail;
  EXPECT_CRASH(
      {
        head->guard ^= 1;
        brimheap_malloc(kRegion);
      },
      {.file = "brimheap",
       .text = "Assertion !(INTEGRITY_CHECK_ON_FREE_HEADER(heap_ptr->magic_num_free, pblk)) "
               "failed"});
  // The head is intact here, so the survey goes on to the tail for the largest size before walking
  // the list. That is why the message names pblk2; the walk would have reported the same block as
  // pblk.
  EXPECT_CRASH(
      {
        tail->guard ^= 1;
        brimheap_malloc(kRegion);
      },
      {.file = "brimheap",
       .text = "Assertion !(INTEGRITY_CHECK_ON_FREE_HEADER(heap_ptr->magic_num_free, pblk2)) "
               "failed"});
}

}  // namespace
