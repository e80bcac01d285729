// The heap walker and the test heap fixture.
#include "core/heap/heap_test_walker.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>

#include "core/heap/heap_block.h"
#include "platform/platform.h"

namespace tp::heap_testing {
namespace {

using tp::heap::addr;

// A fixed place for test heaps, outside the ranges a sanitizer reserves (on
// i386: above ASan's shadow, below the libraries and thread stacks).
constexpr uintptr_t kFixedMapping =
    static_cast<uintptr_t>(sizeof(void*) == 8 ? 0x6000'0000'0000ull : 0x7000'0000ull);

bool free_guard_intact(const mem_heap_type& heap, const mem_block_header_type* b) {
  return tp::heap::free_guard_ok(&heap, b);
}
bool used_guard_intact(const mem_heap_type& heap, const mem_block_header_type* b) {
  return tp::heap::used_guard_ok(&heap, b);
}

}  // namespace

// Bounds are inclusive: 192 belongs to bin 7 and 208 to bin 8. The last bound is UINT32_MAX, so
// the loop ends inside the table for each possible size.
uint32_t expected_bin(uint32_t block_size) {
  uint32_t bin = 0;
  while (kBinUpperBound[bin] < block_size) ++bin;
  return bin;
}

// Pure arithmetic with no check that ptr came from a heap, so tests may also use it on freed
// pointers or on addresses inside a block.
mem_block_header_type* header_of(void* ptr) {
  return reinterpret_cast<mem_block_header_type*>(addr(ptr) - sizeBlockHeader);
}

::testing::AssertionResult HeapIsConsistent(const mem_heap_type& heap) {
  // Joins its arguments into one failure message. It may allocate, but it runs only when the walk
  // is being given up.
  auto fail = [](auto... parts) {
    std::ostringstream text;
    (text << ... << parts);
    return ::testing::AssertionFailure() << text.str();
  };
  const uintptr_t start = heap.sections[0].start;
  if (addr(heap.first_block) != start) return fail("first_block is not the section start");
  if (heap.total_bytes != heap.sections[0].size) return fail("total_bytes is not the area size");

  // The chain.  The free blocks are noted in static storage: the walker
  // must not allocate, since with the process allocator it would change the
  // heap it walks.
  static std::array<const mem_block_header_type*, 1 << 16> free_in_chain;
  size_t free_count = 0;
  uint32_t blocks = 0;
  uint64_t used_bytes = 0;
  uint64_t used_block_bytes = 0;
  bool previous_free = false;
  uintptr_t at = start;
  while (at < start + heap.total_bytes) {
    const auto* b = reinterpret_cast<const mem_block_header_type*>(at);
    ++blocks;
    const uint32_t size = b->forw_offset;
    // Tested before the size is used: a zero size would keep the walk in place, and the footer
    // read below relies on the block ending inside the area. Subtracting at from the end avoids
    // the overflow that at + size could have.
    if (size < 2 * sizeBlockHeader || size % kMinChunkSize != 0 ||
        size > start + heap.total_bytes - at) {
      return fail("block ", blocks, " at +", at - start, " has size ", size);
    }
    const bool first = at == start;
    const bool last = at + size == start + heap.total_bytes;
    if (tp::heap::is_first(b) != first || tp::heap::is_last(b) != last ||
        tp::heap::section_index(b) != 0) {
      return fail("block at +", at - start, " has flags 0x", std::hex, int{b->flags});
    }
    if (tp::heap::is_free(b)) {
      if (!free_guard_intact(heap, b)) return fail("free guard broken at +", at - start);
      uint32_t footer[2];
      // The last 8 bytes of a free block repeat the heap's magic number and the block size, which
      // lets a neighbour behind it find its start.
      std::memcpy(footer, reinterpret_cast<const void*>(at + size - 8), sizeof footer);
      if (footer[0] != heap.magic_num || footer[1] != size) {
        return fail("footer of the free block at +", at - start, " is wrong");
      }
      // Two free neighbours mean that a free did not merge them.
      if (previous_free) return fail("two free blocks side by side at +", at - start);
      if (free_count == free_in_chain.size()) return fail("too many free blocks to check");
      free_in_chain[free_count++] = b;
    } else {
      if (!used_guard_intact(heap, b)) return fail("used guard broken at +", at - start);
      if (b->extra > MEMHEAP_MAX_EXTRA) return fail("extra ", int{b->extra}, " at +", at - start);
      // Gives back the size the caller asked for: a 128-byte block with extra 12 counts as 100.
      used_bytes += size - sizeBlockHeader - b->extra;
      used_block_bytes += size;
    }
    previous_free = tp::heap::is_free(b);
    at += size;
  }
  if (at != start + heap.total_bytes) return fail("the chain overruns the area");
  if (blocks != heap.total_blocks)
    return fail("chain has ", blocks, " blocks, total_blocks ", heap.total_blocks);
  if (used_bytes != heap.used_bytes)
    return fail("used_bytes ", heap.used_bytes, ", blocks hold ", used_bytes);
  if (used_block_bytes != heap.used_block_bytes) {
    return fail("used_block_bytes ", heap.used_block_bytes, ", blocks hold ", used_block_bytes);
  }

  // The bins: every free block of the chain exactly once, in its own bin,
  // ascending, with the counts, tails and skips right.  The chain noted the
  // free blocks in address order.
  const auto free_begin = free_in_chain.begin();
  // The chain is walked by rising address, so the noted part of the array is sorted, as
  // binary_search requires.
  const auto free_end = free_in_chain.begin() + static_cast<ptrdiff_t>(free_count);
  size_t listed = 0;
  for (uint32_t bin = 0; bin < MEM_HEAP_BINS; ++bin) {
    const mem_heap_bin_type& list = heap.bins[bin];
    uint32_t count = 0;
    uint32_t previous_size = 0;
    const mem_block_header_type* last_seen = nullptr;
    for (const mem_block_header_type* b = list.head; b != nullptr;
         b = tp::heap::next_free(&heap, b)) {
      // Comes before any field of b is read, so a stray link is reported instead of being
      // followed.
      if (!std::binary_search(free_begin, free_end, b)) {
        return fail("bin ", bin, " lists a block that is not a free block of the chain");
      }
      if (expected_bin(b->forw_offset) != bin) {
        return fail("block of size ", b->forw_offset, " sits in bin ", bin);
      }
      if (b->forw_offset < previous_size) return fail("bin ", bin, " is not in ascending order");
      // For the head last_seen is still null, so its back link must be null as well.
      if (tp::heap::prev_free(&heap, const_cast<mem_block_header_type*>(b)) != last_seen) {
        return fail("bin ", bin, " has a wrong back link at +", addr(b) - start);
      }
      previous_size = b->forw_offset;
      last_seen = b;
      if (++count > free_count) return fail("bin ", bin, " loops");
    }
    if (count != list.count)
      return fail("bin ", bin, " holds ", count, ", count says ", list.count);
    if (list.tail != last_seen) return fail("bin ", bin, " tail is not its last block");
    listed += count;
    // next_nonempty must name the first bin from this one upward that holds a block, which is the
    // bin itself when it is not empty. With blocks in bins 0 and 31 only, bins 1 to 31 all name
    // 31.
    uint32_t lowest = bin;
    while (lowest < MEM_HEAP_BINS && heap.bins[lowest].head == nullptr) ++lowest;
    if (lowest < MEM_HEAP_BINS && list.next_nonempty != lowest) {
      return fail("bin ", bin, " skips to ", list.next_nonempty, ", lowest non-empty is ", lowest);
    }
    // When no bin from here up holds a block, the exact value is left open, but it must not point
    // below this bin.
    if (list.next_nonempty < bin) return fail("bin ", bin, " skips down to ", list.next_nonempty);
    // Neighbouring empty bins name the same bin (the heap's updates rely on it).
    if (bin > 0 && list.head == nullptr && heap.bins[bin - 1].head == nullptr &&
        heap.bins[bin - 1].next_nonempty != list.next_nonempty) {
      return fail("empty bins ", bin - 1, " and ", bin, " name different bins");
    }
  }
  // Each listed block was found in the chain and its size allows just one bin, so equal totals
  // mean that no free block is missing from the bins.
  if (listed != free_count) {
    return fail(free_count, " free blocks in the chain, ", listed, " in the bins");
  }
  return ::testing::AssertionSuccess();
}

void TestHeap::build(size_t area_bytes, bool with_lock) {
  TearDown();
  // The 64 spare bytes cover the rounding that puts the area on a 64-byte boundary behind the heap
  // object.
  mapping_bytes_ = sizeof(mem_heap_type) + 64 + area_bytes;
  void* at = MAP_FAILED;
#if !defined(__SANITIZE_THREAD__)
  // MAP_FIXED_NOREPLACE fails if something is already mapped there, where plain MAP_FIXED would
  // silently replace it.
  at = mmap(reinterpret_cast<void*>(kFixedMapping), mapping_bytes_, PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
#endif
  fixed_ = at == reinterpret_cast<void*>(kFixedMapping);
  if (!fixed_) {
    // A kernel that does not know the flag treats the address as a hint and may map elsewhere.
    // That mapping is dropped, and the one below takes an address the kernel picks.
    if (at != MAP_FAILED) munmap(at, mapping_bytes_);
    at = mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ASSERT_NE(at, MAP_FAILED);
  // Stored only after the check, so TearDown never unmaps a failed mapping. Fresh anonymous pages
  // read as zero, so init starts from a zeroed heap object.
  mapping_ = at;
  heap_ = static_cast<mem_heap_type*>(at);
  // Rounds the object's size up to a multiple of 64; 1000 bytes, for example, would put the area
  // at offset 1024. The mapping starts on a page boundary, so the area itself is 64-byte aligned.
  area_ = static_cast<uint8_t*>(at) + ((sizeof(mem_heap_type) + 63) & ~size_t{63});
  area_bytes_ = area_bytes;
  // Every test heap takes a fresh registry slot; tests run one heap at a time.
  mem_heap_count = 0;
  mem_init_heap(heap_, area_, area_bytes_);
  if (with_lock) {
    // The mutex is initialized before the hooks that make the heap use it are set.
    velo_mutex_init(&heap_->memheap_crit_sect);
    mem_heap_set_lock_hooks(heap_);
  }
}

// Runs at the start of each build and again after the test, so it must accept a fixture with no
// mapping. Dropping the whole mapping also disposes of blocks a test left live.
void TestHeap::TearDown() {
  if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
  mapping_ = nullptr;
  heap_ = nullptr;
}

// Empty when the mapping is not at the fixed place, since its address then cannot be known
// beforehand. Otherwise the low 32 bits count: 0x600000001040 is reported as 0x1040.
std::optional<uint32_t> TestHeap::reported(const void* p) const {
  if (!fixed_) return std::nullopt;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace tp::heap_testing
