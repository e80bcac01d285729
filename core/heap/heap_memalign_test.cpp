/*
 * Checks that an aligned allocation lands on the asked boundary, with its block and the heap's
 * counters sized for the request alone, and that freeing everything restores a single free block.
 * The parameterised test does this for a range of alignments and sizes, with ordinary blocks
 * allocated before and after; the plain tests cover an alignment of 16 and the refusals. A
 * consistency walk over the heap confirms that cutting and merging leave it whole.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/heap/heap.h"
#include "core/heap/heap_test_walker.h"
#include "platform/testing/case_name.h"

namespace {

using tp::heap_testing::header_of;
using tp::heap_testing::HeapIsConsistent;
using tp::heap_testing::TestHeap;

uintptr_t addr(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

struct AlignCase {
  size_t alignment;
  size_t size;
};
void PrintTo(const AlignCase& c, std::ostream* os) {
  *os << c.size << " bytes at " << c.alignment;
}

class HeapMemalign : public TestHeap, public ::testing::WithParamInterface<AlignCase> {};

TEST_P(HeapMemalign, ReturnsAnAlignedBlockOfTheRequestAndNoHole) {
  const AlignCase c = GetParam();
  // Shift the heap's next free address off every alignment.
  void* before = mem_malloc(heap_, 40);
  void* p = mem_memalign(heap_, c.alignment, c.size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(addr(p) % c.alignment, 0u);
  EXPECT_EQ(heap_->used_bytes, 40 + c.size);
  EXPECT_EQ(header_of(p)->forw_offset, (c.size + 31) & ~size_t{15});
  // For 17 bytes the block is 48 long and extra is 15, so 48 - 16 - 15 gives back 17.
  EXPECT_EQ(mem_usable_size(heap_, p), c.size);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
  // Filling the whole request would spoil the next header if the block were too short, and the
  // walk below would fail.
  std::memset(p, 0x5A, c.size);
  void* after = mem_malloc(heap_, 40);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
  mem_free(heap_, p);
  mem_free(heap_, before);
  mem_free(heap_, after);
  EXPECT_EQ(heap_->total_blocks, 1u);
  EXPECT_EQ(heap_->used_bytes, 0u);
  EXPECT_EQ(heap_->used_block_bytes, 0u);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

INSTANTIATE_TEST_SUITE_P(Alignments, HeapMemalign,
                         ::testing::Values(AlignCase{32, 1}, AlignCase{64, 100}, AlignCase{128, 17},
                                           AlignCase{256, 4096}, AlignCase{4096, 10},
                                           AlignCase{65536, 3000}),
                         tp::testing::CaseName());

class HeapAlign : public TestHeap {};

TEST_F(HeapAlign, AlignmentOf16OrLessIsEveryBlock) {
  void* p = mem_memalign(heap_, 16, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(addr(p) % 16, 0u);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

TEST_F(HeapAlign, MemalignRefusesBadAlignmentsAndSizes) {
  // 48 & 47 is 32, not 0, so 48 is no power of two.
  EXPECT_EQ(mem_memalign(heap_, 48, 100), nullptr);
  EXPECT_EQ(mem_memalign(heap_, 0, 100), nullptr);
  EXPECT_EQ(mem_memalign(heap_, 64, 0), nullptr);
  // Padded requests that do not fit 32 bits are refused, not wrapped.
  EXPECT_EQ(mem_memalign(heap_, size_t{1} << 31, 100), nullptr);
  constexpr uint64_t kBeyond32Bits = uint64_t{1} << 40;
  if constexpr (kBeyond32Bits <= SIZE_MAX) {  // a 32-bit size_t cannot ask for it
    EXPECT_EQ(mem_memalign(heap_, static_cast<size_t>(kBeyond32Bits), 100), nullptr);
  }
  // The size alone is valid, but the padding of 31 + 16 + 2 x 64 = 175 bytes exceeds the 100 left
  // below the limit.
  EXPECT_EQ(mem_memalign(heap_, 64, MEMHEAP_MAX_REQUEST - 100), nullptr);
  EXPECT_EQ(heap_->total_blocks, 1u);
  EXPECT_EQ(heap_->used_bytes, 0u);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

}  // namespace
