// Every broken heap invariant ends the domain with its own text, naming the
// heap and the block concerned.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/heap/heap.h"
#include "core/heap/heap_block.h"
#include "core/heap/heap_test_walker.h"
#include "health/testing/crash_expect.h"

namespace {

using tp::heap_testing::header_of;
using tp::heap_testing::TestHeap;
using tp::testing::ExpectedCrash;

const std::string kNullHeap = "In task 0x%x, Assertion heap_ptr != NULL failed.";

// The free path's form: a blank after the full stop.
std::string free_text(const std::string& expression, const std::string& name) {
  return "In task 0x%x, Assertion " + expression + " failed. heap is 0x%x and " + name + " is 0x%x";
}

// The allocation and bin paths' form.
std::string malloc_text(const std::string& expression, const std::string& name) {
  return "In task 0x%x, Assertion " + expression + " failed.heap heap_ptr is 0x%x and " + name +
         " is 0x%x";
}

class HeapDeath : public TestHeap {
 protected:
  void SetUp() override {
    // gtest's threadsafe style starts the test program anew for each death statement and runs the
    // test again up to it, so the setup before a statement is repeated in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestHeap::SetUp();
  }
  // Expects the heap as p2 and the block as p3, the order in which the long texts print them after
  // the task. The task's own value is not given.
  ExpectedCrash crash(const std::string& text, const void* block) const {
    return {.file = "memheap", .text = text, .p2 = reported(heap_), .p3 = reported(block)};
  }
};

TEST_F(HeapDeath, NullHeap) {
  void* p = mem_malloc(heap_, 8);
  EXPECT_CRASH(mem_malloc(nullptr, 8), {.file = "memheap", .text = kNullHeap});
  EXPECT_CRASH(mem_free(nullptr, p), {.file = "memheap", .text = kNullHeap});
  EXPECT_CRASH(mem_calloc(nullptr, 1, 8), {.file = "memheap", .text = kNullHeap});
  EXPECT_CRASH(mem_memalign(nullptr, 64, 8), {.file = "memheap", .text = kNullHeap});
}

TEST_F(HeapDeath, HeapThatWasNeverBuilt) {
  // Static storage starts as zeroes, so the magic index 0 is within its bound and it is the
  // comparison with the registry's entry 0 that fails.
  static mem_heap_type never_built;
  EXPECT_CRASH(
      mem_malloc(&never_built, 8),
      {.file = "memheap",
       .text = malloc_text("heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index]", "0")});
}

TEST_F(HeapDeath, HeapWithABrokenMagic) {
  void* p = mem_malloc(heap_, 8);
  // One flipped bit is sure to break the match with the registry. mem_free then reports the
  // pointer as passed, not its header; mem_memalign has no block yet and reports 0.
  heap_->magic_num ^= 1;
  EXPECT_CRASH(
      mem_free(heap_, p),
      crash(free_text("heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index]", "ptr"), p));
  EXPECT_CRASH(mem_memalign(heap_, 64, 8),
               crash(free_text("heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index]", "0"),
                     nullptr));
}

TEST_F(HeapDeath, DoubleFree) {
  void* p = mem_malloc(heap_, 40);
  // Both frees are inside the statement, so the test process keeps its block. The first free
  // leaves no valid used guard in the header, which is how the second is caught.
  EXPECT_CRASH(
      {
        mem_free(heap_, p);
        mem_free(heap_, p);
      },
      crash(free_text("!INTEGRITY_CHECK_ON_USED_HEADER(heap_ptr->magic_num_used, pblk)", "pblk"),
            header_of(p)));
}

TEST_F(HeapDeath, OverwrittenHeader) {
  void* p = mem_malloc(heap_, 40);
  // 40 bytes take a 64-byte block with 64 - 16 - 40 = 8 bytes of extra. It becomes 9 here while
  // the guard, which covers the field, stays as it was.
  header_of(p)->extra ^= 1;
  EXPECT_CRASH(
      mem_free(heap_, p),
      crash(free_text("!INTEGRITY_CHECK_ON_USED_HEADER(heap_ptr->magic_num_used, pblk)", "pblk"),
            header_of(p)));
}

TEST_F(HeapDeath, SizeThatLeavesTheArea) {
  void* p = mem_malloc(heap_, 40);
  // A length of 1 GiB runs past the area. The guard is not renewed, yet the range text is
  // expected, so the range check has to come before the guard check.
  header_of(p)->forw_offset = 0x40000000;
  EXPECT_CRASH(
      mem_free(heap_, p),
      crash(free_text("FRD_OFFSET_CHECK_SECTIONS(theBlock, heap_ptr)", "theBlock"), header_of(p)));
}

TEST_F(HeapDeath, ForeignAndMisalignedPointers) {
  static uint8_t elsewhere[64];
  EXPECT_CRASH(mem_free(heap_, elsewhere + 32),
               {.file = "memheap",
                .text = free_text("BOUNDARY_CHECK_SECTIONS(theBlock, heap_ptr)", "theBlock")});
  auto* p = static_cast<uint8_t*>(mem_malloc(heap_, 40));
  // The header is sought 16 bytes before the pointer, so p + 8 leads to p - 8, inside the area but
  // off the 16-byte grid.
  EXPECT_CRASH(mem_free(heap_, p + 8),
               crash(free_text("BOUNDARY_CHECK_SECTIONS(theBlock, heap_ptr)", "theBlock"), p - 8));
}

TEST_F(HeapDeath, BadExtraUnderAValidGuard) {
  void* p = mem_malloc(heap_, 40);
  header_of(p)->extra = 40;
  // Without a fresh guard the integrity check would fail first and hide the range check on extra.
  header_of(p)->guard = tp::heap::used_guard(heap_, header_of(p));
  EXPECT_CRASH(mem_free(heap_, p),
               crash(free_text("theBlock->extra <= MEMHEAP_MAX_EXTRA", "theBlock"), header_of(p)));
}

TEST_F(HeapDeath, FreeOfMoreThanTheHeapCounts) {
  void* p = mem_malloc(heap_, 40);
  // The block stands for 64 - 16 - 8 = 40 requested bytes; taking them from a count of 8 would
  // wrap it.
  heap_->used_bytes = 8;
  EXPECT_CRASH(mem_free(heap_, p),
               crash(free_text("(theBlock->forw_offset - sizeBlockHeader - theBlock->extra) <= "
                               "heap_ptr->used_bytes",
                               "theBlock"),
                     header_of(p)));
}

TEST_F(HeapDeath, OverrunIntoTheNextUsedBlock) {
  // 48 bytes and the 16-byte header fill a 64-byte block exactly, so a + 48 is the first byte of
  // b's header. Freeing a checks its neighbour too, and the report names b.
  auto* a = static_cast<uint8_t*>(mem_malloc(heap_, 48));
  void* b = mem_malloc(heap_, 48);
  std::memset(a + 48, 0xEE, 2);  // two bytes past a: b's guard
  EXPECT_CRASH(
      mem_free(heap_, a),
      crash(free_text("!INTEGRITY_CHECK_ON_USED_HEADER(heap_ptr->magic_num_used, pblk)", "pblk"),
            header_of(b)));
}

TEST_F(HeapDeath, OverrunIntoTheNextFreeBlock) {
  auto* a = static_cast<uint8_t*>(mem_malloc(heap_, 48));
  std::memset(a + 48, 0xEE, 2);  // the free rest of the area follows a
  EXPECT_CRASH(
      mem_free(heap_, a),
      crash(free_text("!INTEGRITY_CHECK_ON_FREE_HEADER(heap_ptr->magic_num_free, pblk)", "pblk"),
            a + 48));
}

TEST_F(HeapDeath, BrokenFreeBlockMetByAnAllocation) {
  void* a = mem_malloc(heap_, 48);
  // The block of a is 64 bytes long, so the next payload would start at a + 64 and its header at a
  // + 48.
  mem_block_header_type* rest = header_of(static_cast<uint8_t*>(a) + 64);
  rest->guard ^= 0x100;
  EXPECT_CRASH(
      mem_malloc(heap_, 48),
      crash(
          malloc_text("!(INTEGRITY_CHECK_ON_FREE_HEADER(heap_ptr->magic_num_free, pblk))", "pblk"),
          rest));
}

TEST_F(HeapDeath, FreeListLinkLeadingOutOfTheHeap) {
  // Two free blocks in bin 7 (160 and 176 bytes); the first one's link is
  // bent past the area, with a guard that matches, so only the walk's
  // boundary check can catch it.
  void* small = mem_malloc(heap_, 160 - 16);
  // The two 1-byte blocks stay in use, so the freed blocks can merge neither with each other nor
  // with the rest of the area.
  void* fence1 = mem_malloc(heap_, 1);
  void* large = mem_malloc(heap_, 176 - 16);
  void* fence2 = mem_malloc(heap_, 1);
  ASSERT_NE(fence1, nullptr);
  ASSERT_NE(fence2, nullptr);
  mem_free(heap_, small);
  mem_free(heap_, large);
  mem_block_header_type* first = header_of(small);
  ASSERT_EQ(heap_->bins[7].head, first);
  first->link = static_cast<uint32_t>(area_bytes_ / 16 + 100);
  first->guard = tp::heap::free_guard(heap_, first);
  const void* bent = tp::heap::next_free(heap_, first);
  // 154 bytes need a block of (154 + 31) & ~15 = 176. The first block has 160 and does not fit, so
  // the walk must follow the bent link.
  EXPECT_CRASH(mem_malloc(heap_, 170 - 16),
               crash(malloc_text("BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(temp->nextPtr), "
                                 "heap_ptr)",
                                 "temp->nextPtr"),
                     bent));
}

TEST_F(HeapDeath, UnlinkOfABlockThatIsNotInItsBin) {
  void* a = mem_malloc(heap_, 48);
  // A block in use is in no bin, so the removal cannot find it, and the report gives 0 for the
  // block.
  EXPECT_CRASH(mem_bin_take(heap_, header_of(a), 0), crash(malloc_text("0", "0"), nullptr));
}

// The count is reset inside the statement, so the child fills an empty registry whatever the
// fixture registered. MAX_HEAP_INIT heaps fit and the next one must end the domain.
TEST_F(HeapDeath, RegistryHoldsThirtyOneHeaps) {
  static uint8_t areas[MAX_HEAP_INIT][256];
  static mem_heap_type heaps[MAX_HEAP_INIT];
  EXPECT_CRASH(
      {
        mem_heap_count = 0;
        for (uint32_t i = 0; i < MAX_HEAP_INIT; ++i) mem_init_heap(&heaps[i], areas[i], 256);
        mem_init_heap(heap_, area_, 1024);
      },
      {.file = "memheap", .text = free_text("mem_heap_count < MAX_HEAP_INIT", "0")});
}

}  // namespace
