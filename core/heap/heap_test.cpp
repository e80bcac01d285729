/*
 * Checks the heap through its public calls and then reads its internal state: block headers, bins,
 * usage figures and registry. The fixture builds a new heap for each test, so block counts and
 * addresses can be predicted from the first request on. Most tests allocate a few blocks, free
 * some and compare the layout with sizes worked out by hand, then let HeapIsConsistent walk the
 * whole heap. Table-driven suites do the same for block sizes, bin bounds, step sequences and
 * zeroed allocation. Small used blocks called fences stand between freed blocks wherever a test
 * must keep them from merging.
 */
#include "core/heap/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "core/heap/default_heap.h"
#include "core/heap/heap_owner.h"
#include "core/heap/heap_test_walker.h"
#include "core/osal/osal.h"
#include "platform/testing/case_name.h"

namespace {

using tp::heap_testing::expected_bin;
using tp::heap_testing::header_of;
using tp::heap_testing::HeapIsConsistent;
using tp::heap_testing::TestHeap;

uintptr_t addr(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// ---- block sizes

struct SizeCase {
  // A block is the 16-byte header plus the request, rounded up to a multiple of 16. What the
  // rounding adds is kept in extra, so block = 16 + request + extra holds in each row.
  size_t request;
  uint32_t block;
  uint8_t extra;
};
// GoogleTest finds this overload by argument lookup and uses it to print the parameter when a case
// fails.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.request << " bytes";
}

class HeapBlockSize : public TestHeap, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(HeapBlockSize, RequestTakesHeaderRoundedTo16) {
  const SizeCase c = GetParam();
  void* p = mem_malloc(heap_, c.request);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(addr(p) % 16, 0u);
  EXPECT_EQ(header_of(p)->forw_offset, c.block);
  EXPECT_EQ(header_of(p)->extra, c.extra);
  // used_bytes counts what callers asked for, while used_block_bytes counts whole blocks with
  // header and rounding. For a request of 100 they read 100 and 128.
  EXPECT_EQ(heap_->used_bytes, c.request);
  EXPECT_EQ(heap_->used_block_bytes, c.block);
  EXPECT_EQ(heap_->total_blocks, 2u);  // the block and the rest of the area
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

// The rows sit on both sides of a rounding step: 16 + 16 = 32 fits exactly with extra 0, while 16
// + 17 = 33 goes up to 48 and leaves 15 spare.
INSTANTIATE_TEST_SUITE_P(Requests, HeapBlockSize,
                         ::testing::Values(SizeCase{1, 32, 15}, SizeCase{16, 32, 0},
                                           SizeCase{17, 48, 15}, SizeCase{100, 128, 12},
                                           SizeCase{4096, 4112, 0}, SizeCase{4097, 4128, 15}),
                         tp::testing::CaseName());

class Heap : public TestHeap {};

TEST_F(Heap, SurplusOf16StaysInTheBlockAndSurplusOf32IsSplit) {
  // A 48-byte free block between used ones serves a 1-byte request whole.
  void* a = mem_malloc(heap_, 17);
  // The fence stays in use behind a. Without it the freed block would merge with the rest of the
  // area and no 48-byte free block would exist.
  void* fence = mem_malloc(heap_, 1);
  mem_free(heap_, a);
  void* p = mem_malloc(heap_, 1);
  EXPECT_EQ(p, a);
  EXPECT_EQ(header_of(p)->forw_offset, 48u);
  // The whole 48-byte block is handed out for one byte: 48 - 16 - 1 = 31. The surplus of 16 could
  // not stand alone, since the smallest block is 32 bytes.
  EXPECT_EQ(header_of(p)->extra, 31);
  EXPECT_TRUE(HeapIsConsistent(*heap_));

  // A 64-byte one is split into the 32-byte block and a 32-byte free block.
  void* b = mem_malloc(heap_, 48);
  void* fence2 = mem_malloc(heap_, 1);
  mem_free(heap_, b);
  // Taken after the free, so the one block gained below can only come from the split.
  const uint32_t blocks = heap_->total_blocks;
  void* q = mem_malloc(heap_, 1);
  EXPECT_EQ(q, b);
  EXPECT_EQ(header_of(q)->forw_offset, 32u);
  EXPECT_EQ(heap_->total_blocks, blocks + 1);
  // The cut-off piece starts right behind the 32-byte block. At 32 bytes it is within the bound of
  // bin 0, which held nothing before.
  EXPECT_EQ(heap_->bins[0].head, header_of(reinterpret_cast<uint8_t*>(q) + 32));
  EXPECT_TRUE(HeapIsConsistent(*heap_));
  mem_free(heap_, fence);
  mem_free(heap_, fence2);
}

TEST_F(Heap, RefusesSizeZeroAndSizesBeyondTheLimit) {
  EXPECT_EQ(mem_malloc(heap_, 0), nullptr);
  EXPECT_EQ(mem_malloc(heap_, MEMHEAP_MAX_REQUEST + 1), nullptr);
  // Adding the 16-byte header to SIZE_MAX would wrap round to 15, so such a request must be
  // refused before its block size is worked out.
  EXPECT_EQ(mem_malloc(heap_, SIZE_MAX), nullptr);
  EXPECT_EQ(heap_->total_blocks, 1u);
}

// ---- bins

class HeapBin : public TestHeap, public ::testing::WithParamInterface<uint32_t> {};

// A free block of exactly the bound of bin i sits in bin i, one 16 bytes
// larger in bin i + 1.
TEST_P(HeapBin, FreeBlockJoinsTheFirstBinWhoseBoundHoldsIt) {
  const uint32_t bin = GetParam();
  const uint32_t bound = tp::heap_testing::kBinUpperBound[bin];
  // Block sizes are multiples of 16, so bound + 16 is the next size a block can have. For bin 5
  // the pair is 128, which stays in bin 5, and 144, which goes to bin 6.
  for (const auto& [size, want] : {std::pair{bound, bin}, std::pair{bound + 16, bin + 1}}) {
    // Each size gets a fresh heap, so the counts below are not disturbed by the block freed in the
    // round before.
    build(kDefaultArea);
    void* p = mem_malloc(heap_, size - sizeBlockHeader);
    void* fence = mem_malloc(heap_, 1);
    ASSERT_NE(fence, nullptr);
    ASSERT_EQ(header_of(p)->forw_offset, size);
    mem_free(heap_, p);
    // header_of only does arithmetic on the pointer, so it still names the block's header after
    // the free. In bin 31 the freed block is the head because the larger rest of the area sorts
    // behind it.
    EXPECT_EQ(heap_->bins[want].head, header_of(p)) << "size " << size;
    // Bin 31 also holds the rest of the area, which is larger.
    EXPECT_EQ(heap_->bins[want].count, want == MEM_HEAP_BINS - 1 ? 2u : 1u);
    EXPECT_TRUE(HeapIsConsistent(*heap_));
  }
}

// The range stops before the last bin, because the test also looks at bin + 1 and the last bin has
// no successor.
INSTANTIATE_TEST_SUITE_P(EveryBound, HeapBin, ::testing::Range(0u, MEM_HEAP_BINS - 1),
                         tp::testing::CaseName());

TEST_F(Heap, RequestTakesTheSmallestFittingBlockNearestTheHead) {
  // Free blocks of 160, 176 and 176 bytes (bin 7) with used fences between.
  std::vector<void*> fences;
  // Filled in allocation order: blocks[0] and blocks[2] have 176 bytes, blocks[1] has 160.
  std::vector<void*> blocks;
  for (uint32_t size : {176u, 160u, 176u}) {
    blocks.push_back(mem_malloc(heap_, size - 16));
    fences.push_back(mem_malloc(heap_, 1));
  }
  for (void* b : blocks) mem_free(heap_, b);
  ASSERT_EQ(heap_->bins[7].count, 3u);
  // The bin reads 160, 176 (freed last: a new block goes ahead of equal
  // sizes), 176.  A 176-byte request skips the 160 and takes the first 176.
  void* p = mem_malloc(heap_, 170 - 16);
  EXPECT_EQ(p, blocks[2]);
  // 134 + 16 = 150 rounds up to 160, so the block that the previous request had to skip now fits
  // exactly.
  EXPECT_EQ(mem_malloc(heap_, 150 - 16), blocks[1]);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

// A small heap leaves the upper bins untouched at start; a request no block
// can serve must fail cleanly even while the lowest bins hold blocks.
TEST_F(Heap, RequestLargerThanASmallHeapFailsWhileLowBinsHoldBlocks) {
  build(4096);
  void* a = mem_malloc(heap_, 16);
  void* fence = mem_malloc(heap_, 16);
  mem_free(heap_, a);
  ASSERT_EQ(heap_->bins[0].count, 1u);
  // The free blocks are one of 32 bytes in bin 0 and the rest of the 4096-byte area. The search
  // for a larger one has to run off the upper bins and end in null.
  EXPECT_EQ(mem_malloc(heap_, 100000), nullptr);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
  mem_free(heap_, fence);
}

// ---- free and merging

TEST_F(Heap, FreeingBetweenTwoFreeBlocksLeavesOneBlock) {
  void* a = mem_malloc(heap_, 100);
  void* b = mem_malloc(heap_, 200);
  void* c = mem_malloc(heap_, 300);
  void* fence = mem_malloc(heap_, 1);
  mem_free(heap_, a);
  mem_free(heap_, c);
  // Five blocks at this point: a free, b used, c free, the fence, and the rest of the area.
  const uint32_t before = heap_->total_blocks;
  mem_free(heap_, b);
  EXPECT_EQ(heap_->total_blocks, before - 2);
  // The merged block starts at a and has the three sizes added up: 100, 200 and 300 bytes take
  // 128, 224 and 320, together 672.
  EXPECT_EQ(header_of(a)->forw_offset, 128u + 224u + 320u);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
  mem_free(heap_, fence);
  // Freeing the fence joins the 672-byte block in front of it with the rest behind it, so the area
  // is one block again.
  EXPECT_EQ(heap_->total_blocks, 1u);
  EXPECT_EQ(heap_->used_bytes, 0u);
  EXPECT_EQ(heap_->next_block, heap_->first_block);
}

TEST_F(Heap, FreeRecordsTheFreeingCodeAndTheLastPointer) {
  void* p = mem_malloc(heap_, 40);
  mem_free(heap_, p);
  EXPECT_EQ(heap_->last_freed, p);
  // The first word after the header holds the freeing code's address.
  uint32_t freed_by;
  // Reads the bytes of a freed block on purpose. The area stays mapped after the free, and memcpy
  // avoids reading a word through a pointer of another type.
  std::memcpy(&freed_by, p, sizeof freed_by);
  EXPECT_NE(freed_by, 0u);
}

TEST_F(Heap, FreeOfNullChangesNoBlock) {
  void* p = mem_malloc(heap_, 40);
  const uint32_t blocks = heap_->total_blocks;
  const uint32_t used = heap_->used_bytes;
  // The ring index is shared by the whole process and not reset by the fixture, so the test
  // compares with the value before the call instead of with zero.
  const uint32_t ring_next = mem_heap_owner.null_free_next;
  mem_free(heap_, nullptr);
  EXPECT_EQ(heap_->total_blocks, blocks);
  EXPECT_EQ(heap_->used_bytes, used);
  EXPECT_EQ(heap_->last_freed, nullptr);
  // A free of null writes the calling thread into the slot the index named before the call and
  // then moves the index on, back to 0 after the last slot.
  EXPECT_EQ(mem_heap_owner.null_free_next, (ring_next + 1) % MEMHEAP_NULL_FREE_RING);
  EXPECT_EQ(mem_heap_owner.null_free_threads[ring_next], osal_thread_self());
  EXPECT_TRUE(HeapIsConsistent(*heap_));
  mem_free(heap_, p);
}

TEST_F(Heap, UsageFiguresFollowAllocationsAndKeepTheirPeaks) {
  void* a = mem_malloc(heap_, 1000);
  void* b = mem_malloc(heap_, 10);
  EXPECT_EQ(heap_->used_bytes, 1010u);
  // 1000 + 16 rounds up to 1024 and 10 + 16 to 32.
  EXPECT_EQ(heap_->used_block_bytes, 1024u + 32u);
  EXPECT_EQ(heap_->next_block, header_of(b));
  mem_free(heap_, a);
  EXPECT_EQ(heap_->used_bytes, 10u);
  // The peak was reached with both blocks live, 1000 + 10, and must not fall when a is freed.
  // max_request keeps the largest single request, not a sum.
  EXPECT_EQ(heap_->max_used, 1010u);
  EXPECT_EQ(heap_->max_request, 1000u);
  mem_free(heap_, b);
}

// ---- sequences, each step checked by the walker

enum class Op { kAlloc, kCalloc, kMemalign, kRealloc, kFree };

// size is the request in bytes, except for kCalloc, where it is the number of 3-byte elements.
// alignment is read by kMemalign alone, and a negative blocks_after skips the count check.
struct Step {
  Op op;
  int slot;
  size_t size = 0;
  size_t alignment = 0;
  int blocks_after = -1;  // total_blocks after the step, when it matters
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

class HeapSequence : public TestHeap, public ::testing::WithParamInterface<Sequence> {
 protected:
  // Each live slot is filled with its own byte, so overlaps show.
  void fill(int slot) { std::memset(slots_[slot].ptr, 0x40 + slot, slots_[slot].size); }
  // Reads back the pattern that fill wrote. A mismatch means that another block, or the heap
  // itself, wrote into this slot's bytes.
  bool intact(int slot) {
    const auto* bytes = static_cast<const uint8_t*>(slots_[slot].ptr);
    for (size_t i = 0; i < slots_[slot].size; ++i) {
      if (bytes[i] != 0x40 + slot) return false;
    }
    return true;
  }
  // Carries out one step and refills the slot's block. An ASSERT here only leaves this function,
  // so the caller wraps it in ASSERT_NO_FATAL_FAILURE to stop the sequence.
  void run(const Step& s) {
    // Creates the slot on first use. The reference stays valid while other slots come and go, as
    // std::map does not move its elements.
    Live& live = slots_[s.slot];
    switch (s.op) {
      case Op::kAlloc:
        live = {mem_malloc(heap_, s.size), s.size};
        break;
      case Op::kCalloc: {
        live = {mem_calloc(heap_, s.size, 3), s.size * 3};
        const auto* bytes = static_cast<const uint8_t*>(live.ptr);
        for (size_t i = 0; i < live.size; ++i) ASSERT_EQ(bytes[i], 0) << "calloc byte " << i;
        break;
      }
      case Op::kMemalign:
        live = {mem_memalign(heap_, s.alignment, s.size), s.size};
        // A null result passes here, because 0 is a multiple of any alignment. The check after the
        // switch catches it.
        ASSERT_EQ(addr(live.ptr) % s.alignment, 0u);
        break;
      case Op::kRealloc: {
        // What a realloc does over this heap: a new block, the bytes, a free.
        ASSERT_TRUE(intact(s.slot));
        void* moved = mem_malloc(heap_, s.size);
        ASSERT_NE(moved, nullptr);
        std::memcpy(moved, live.ptr, std::min(live.size, s.size));
        const auto* bytes = static_cast<const uint8_t*>(moved);
        for (size_t i = 0; i < std::min(live.size, s.size); ++i) ASSERT_EQ(bytes[i], 0x40 + s.slot);
        // The old block is freed only after the copy was checked, so both blocks are live at once
        // and the new one cannot overlap the old.
        mem_free(heap_, live.ptr);
        live = {moved, s.size};
        break;
      }
      case Op::kFree:
        ASSERT_TRUE(intact(s.slot)) << "slot " << s.slot << " was overwritten";
        mem_free(heap_, live.ptr);
        slots_.erase(s.slot);
        // Returns instead of breaking: live refers to the erased entry, and fill would create the
        // slot anew with a null pointer.
        return;
    }
    ASSERT_NE(live.ptr, nullptr);
    fill(s.slot);
  }

  struct Live {
    void* ptr = nullptr;
    size_t size = 0;
  };
  std::map<int, Live> slots_;
};

TEST_P(HeapSequence, EveryStepLeavesAConsistentHeap) {
  int index = 0;
  for (const Step& s : GetParam().steps) {
    SCOPED_TRACE(::testing::Message() << "step " << index++);
    ASSERT_NO_FATAL_FAILURE(run(s));
    ASSERT_TRUE(HeapIsConsistent(*heap_));
    if (s.blocks_after >= 0) {
      EXPECT_EQ(heap_->total_blocks, static_cast<uint32_t>(s.blocks_after));
    }
  }
  // Whatever a sequence leaves live is freed here in slot order, after which the heap must be back
  // to one free block.
  for (auto& [slot, live] : slots_) mem_free(heap_, live.ptr);
  EXPECT_EQ(heap_->total_blocks, 1u);
  EXPECT_EQ(heap_->used_bytes, 0u);
  EXPECT_EQ(heap_->used_block_bytes, 0u);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

// The expected counts include the free rest of the area. In ReuseOfAFreedHole the freed 1024-byte
// hole gives 528 bytes to the 500-byte request, making 4 blocks, and the 496 left over give 416 to
// the 400-byte one, making 5.
const Sequence kSequences[] = {
    {"FreeInReverse",
     {{Op::kAlloc, 0, 10},
      {Op::kAlloc, 1, 300},
      {Op::kAlloc, 2, 5000},
      {Op::kAlloc, 3, 70},
      {Op::kFree, 3, 0, 0, 4},
      {Op::kFree, 2, 0, 0, 3},
      {Op::kFree, 1, 0, 0, 2},
      {Op::kFree, 0, 0, 0, 1}}},
    {"FreeInOrder",
     {{Op::kAlloc, 0, 10},
      {Op::kAlloc, 1, 300},
      {Op::kAlloc, 2, 5000},
      {Op::kFree, 0, 0, 0, 4},
      {Op::kFree, 1, 0, 0, 3},
      {Op::kFree, 2, 0, 0, 1}}},
    {"MergeBothSides",
     {{Op::kAlloc, 0, 100},
      {Op::kAlloc, 1, 100},
      {Op::kAlloc, 2, 100},
      {Op::kAlloc, 3, 100},
      {Op::kFree, 0, 0, 0, 5},
      {Op::kFree, 2, 0, 0, 5},
      {Op::kFree, 1, 0, 0, 3}}},
    {"ReuseOfAFreedHole",
     {{Op::kAlloc, 0, 1000},
      {Op::kAlloc, 1, 8},
      {Op::kFree, 0},
      {Op::kAlloc, 2, 500, 0, 4},
      {Op::kAlloc, 3, 400, 0, 5},
      {Op::kAlloc, 4, 30}}},
    {"ReallocGrowsAndShrinks",
     {{Op::kAlloc, 0, 16},
      {Op::kRealloc, 0, 100},
      {Op::kRealloc, 0, 3000},
      {Op::kRealloc, 0, 10},
      {Op::kAlloc, 1, 64},
      {Op::kRealloc, 1, 20000}}},
    {"CallocBetweenAllocations",
     {{Op::kAlloc, 0, 200}, {Op::kCalloc, 1, 100}, {Op::kFree, 0}, {Op::kCalloc, 2, 60}}},
    {"MemalignAmongAllocations",
     {{Op::kAlloc, 0, 24},
      {Op::kMemalign, 1, 100, 64},
      {Op::kAlloc, 2, 24},
      {Op::kMemalign, 3, 10, 4096},
      {Op::kFree, 1},
      {Op::kMemalign, 4, 3000, 256},
      {Op::kFree, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Table, HeapSequence, ::testing::ValuesIn(kSequences),
                         tp::testing::CaseName());

// ---- zeroed allocation

struct CallocCase {
  size_t count;
  size_t size;
  bool served;
};
void PrintTo(const CallocCase& c, std::ostream* os) {
  *os << c.count << " x " << c.size;
}

class HeapCalloc : public TestHeap, public ::testing::WithParamInterface<CallocCase> {};

TEST_P(HeapCalloc, ServesProductsThatFitAndRefusesOverflow) {
  // Dirty the area first so that zeroing shows.
  void* dirty = mem_malloc(heap_, 8192);
  // After the free this memory belongs to the rest of the area again. The served products, 100 and
  // 4096 bytes, fit inside the 8192 dirtied bytes, so a missing clear would show as 0xAA.
  std::memset(dirty, 0xAA, 8192);
  mem_free(heap_, dirty);
  const CallocCase c = GetParam();
  auto* p = static_cast<uint8_t*>(mem_calloc(heap_, c.count, c.size));
  EXPECT_EQ(p != nullptr, c.served);
  if (p != nullptr) {
    for (size_t i = 0; i < c.count * c.size; ++i) ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(heap_->used_bytes, c.count * c.size);
    mem_free(heap_, p);
  }
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

INSTANTIATE_TEST_SUITE_P(
    Products, HeapCalloc,
    ::testing::Values(CallocCase{10, 10, true}, CallocCase{1024, 4, true},
                      CallocCase{4, 1024 * 1024 * 4, false},  // 16 MiB: more than the heap
                      CallocCase{0x10000, 0x10000, false}, CallocCase{SIZE_MAX / 2, 4, false},
                      CallocCase{SIZE_MAX / 4 + 2, 4, false},  // the product wraps to 4
                      CallocCase{0, 8, false}),
    tp::testing::CaseName());

// ---- failure hook

struct HookRecord {
  // Kept in a global because the hook is a plain function pointer and cannot carry state. Each
  // test that uses it must reset it first.
  int calls = 0;
  size_t size = 0;
  void* reserve = nullptr;
};
HookRecord hook_record;

void counting_hook(mem_heap_type* heap, size_t size) {
  ++hook_record.calls;
  hook_record.size = size;
  if (hook_record.reserve != nullptr) {
    mem_free(heap, hook_record.reserve);
    // Cleared so that a later failure does not free the same block twice.
    hook_record.reserve = nullptr;
  }
}

TEST_F(Heap, FailedRequestCallsTheHookOnceAndRetries) {
  build(64 * 1024);
  // Set after build, because the heap object lives in the mapping that build replaces.
  heap_->fail_fnc_ptr = counting_hook;
  hook_record = {};
  void* most = mem_malloc(heap_, 60 * 1024);
  ASSERT_NE(most, nullptr);
  // The first block takes 61440 + 16 of the 65536 bytes and leaves 4080, too little for 8192. The
  // hook frees nothing yet, so the retry fails too and must not call it again.
  EXPECT_EQ(mem_malloc(heap_, 8 * 1024), nullptr);
  EXPECT_EQ(hook_record.calls, 1);
  EXPECT_EQ(hook_record.size, 8u * 1024);

  // A hook that frees memory lets the retry succeed.
  hook_record.reserve = most;
  EXPECT_NE(mem_malloc(heap_, 8 * 1024), nullptr);
  EXPECT_EQ(hook_record.calls, 2);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

TEST_F(Heap, ExhaustedHeapReturnsNullAndStaysConsistent) {
  build(32 * 1024);
  heap_->fail_fnc_ptr = nullptr;
  std::vector<void*> taken;
  for (void* p; (p = mem_malloc(heap_, 100)) != nullptr;) taken.push_back(p);
  // Each request takes a 128-byte block, so the 32768-byte area holds 256 of them. The bound of
  // 200 leaves some room.
  EXPECT_GT(taken.size(), 200u);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
  for (void* p : taken) mem_free(heap_, p);
  EXPECT_EQ(heap_->total_blocks, 1u);
}

// ---- registry and caller

TEST_F(Heap, InitRegistersTheHeapAndPublishesIt) {
  EXPECT_EQ(mem_heap_count, 1);
  // build sets the heap count back to 0 before init, which is why the heap is found in slot 0.
  EXPECT_EQ(mem_heap_registry[0], heap_);
  EXPECT_EQ(magic_num[heap_->magic_num_index], heap_->magic_num);
  EXPECT_NE(heap_->magic_num_free, heap_->magic_num_used);
  EXPECT_STREQ(heap_->name, "brim_mem_heap");
  EXPECT_EQ(brimheap_default_heap_ptr, heap_);
  EXPECT_EQ(heap_->number_of_sections, 1);
  EXPECT_EQ(heap_->sections[0].start, addr(area_));
  EXPECT_EQ(heap_->total_bytes, area_bytes_);
}

TEST_F(Heap, UnalignedAreaIsTrimmedTo16ByteBoundaries) {
  build(4096);
  mem_heap_count = 0;
  mem_heap_type other{};
  // The new heap writes its blocks over the area of heap_, so heap_ must not be used from here on
  // in this test.
  mem_init_heap(&other, area_ + 3, 1000);
  EXPECT_EQ(other.sections[0].start, addr(area_) + 16);
  EXPECT_EQ(other.total_bytes, 976u);  // 1003 - 16 rounded down to 16
  EXPECT_TRUE(HeapIsConsistent(other));
}

// Allocates from a function of its own; the barrier keeps the call from
// becoming a tail call, so the allocator returns into this function.
[[gnu::noinline]] void* allocate_here(mem_heap_type* heap, uintptr_t* here) {
  *here = reinterpret_cast<uintptr_t>(&allocate_here);
  // The address this call returns to is what the heap should record. Inlined into the test, it
  // would lie in the test body and the range check would fail.
  void* p = mem_malloc(heap, 24);
  __asm__ volatile("" ::: "memory");
  return p;
}

TEST_F(Heap, BlockRecordsTheAllocatingCode) {
  uintptr_t function = 0;
  void* p = allocate_here(heap_, &function);
  const uint32_t caller = header_of(p)->link;
  // The return address lies a few instructions into the allocating function.
  EXPECT_GT(caller, static_cast<uint32_t>(function));
  // Block headers hold the address as a 32-bit word, so the function's address is cut to its low
  // 32 bits as well before the two are compared.
  EXPECT_LT(caller, static_cast<uint32_t>(function) + 1024);
  mem_set_caller(heap_, p, reinterpret_cast<const void*>(0x12345678));
  EXPECT_EQ(header_of(p)->link, 0x12345678u);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

TEST_F(Heap, UsableSizeIsTheRequest) {
  void* p = mem_malloc(heap_, 77);
  // Found as block size less header and extra: 77 + 16 = 93 rounds up to 96 with extra 3, and 96 -
  // 16 - 3 = 77.
  EXPECT_EQ(mem_usable_size(heap_, p), 77u);
  EXPECT_EQ(mem_usable_size(heap_, nullptr), 0u);
}

}  // namespace
