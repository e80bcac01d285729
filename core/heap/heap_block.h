// Internal to the heap: how a block header is read, guarded and linked on a
// 64-bit host.  Used by the heap, its failure survey and its test walker.
//
// Host representation of the 32-bit header words:
// - a free block's nextPtr is a 32-bit reference: 0 ends the bin, otherwise
//   (block - section 0 start) / 16 + 1 (the heap is below 4 GiB);
// - the guard folds all four halfwords of the 64-bit header address where the
//   target folds its two;
// - caller words hold the low 32 bits of the code address;
// - a free block keeps, in its body behind the freeing code's word, the
//   reference of the block before it in its bin (0 at the head), so that a
//   block leaves its bin in constant time instead of by a walk from the head.
//   Every block is at least 32 bytes, so the word lies before the footer.
#pragma once

#include <array>
#include <cstdint>

#include "core/heap/heap.h"

namespace tp::heap {

// Upper bound of each bin's block sizes; bin 31 has none.
inline constexpr uint32_t kBinBound[MEM_HEAP_BINS] = {
    32,   48,    64,    80,    96,    128,   144,   192,   224,    256,       288,
    336,  384,   512,   592,   768,   1024,  1536,  2048,  3072,   4096,      6144,
    8192, 12288, 16384, 24576, 32768, 49152, 65536, 98304, 131072, UINT32_MAX};

// The bin of every block size up to kSmallBinLimit, by size / 16.
inline constexpr uint32_t kSmallBinLimit = 4096;
inline constexpr auto kSmallBin = [] {
  std::array<uint8_t, kSmallBinLimit / kMinChunkSize + 1> bins{};
  uint32_t bin = 0;
  for (uint32_t i = 0; i < bins.size(); ++i) {
    while (kBinBound[bin] < i * kMinChunkSize) ++bin;
    bins[i] = static_cast<uint8_t>(bin);
  }
  return bins;
}();

// The first bin whose upper bound is at least `size`: one table load for the
// common sizes (every block size is a multiple of 16), else a fixed
// five-level comparison tree over the bounds.
inline uint32_t bin_of(uint32_t size) {
  if (size <= kSmallBinLimit && size % kMinChunkSize == 0) [[likely]] {
    return kSmallBin[size / kMinChunkSize];
  }
  uint32_t bin = 0;
  for (uint32_t step = MEM_HEAP_BINS / 2; step != 0; step /= 2) {
    if (kBinBound[bin + step - 1] < size) bin += step;
  }
  return bin;
}

inline uintptr_t addr(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

inline mem_block_header_type* header_at(uintptr_t address) {
  return reinterpret_cast<mem_block_header_type*>(address);
}

inline mem_block_header_type* next_in_chain(const mem_block_header_type* block) {
  return header_at(addr(block) + block->forw_offset);
}

inline bool is_free(const mem_block_header_type* b) {
  return (b->flags & MEMHEAP_FLAG_FREE) != 0;
}
inline bool is_last(const mem_block_header_type* b) {
  return (b->flags & MEMHEAP_FLAG_LAST) != 0;
}
inline bool is_first(const mem_block_header_type* b) {
  return (b->flags & MEMHEAP_FLAG_FIRST) != 0;
}
inline uint32_t section_index(const mem_block_header_type* b) {
  return b->flags & MEMHEAP_SECTION_MASK;
}

inline uint16_t address_fold(const void* p) {
  const uint64_t a = addr(p);
  return static_cast<uint16_t>(a ^ (a >> 16) ^ (a >> 32) ^ (a >> 48));
}

// The halfwords of a header are taken from its fields (little-endian: bytes
// 2-3 are extra and flags), not re-read from memory: the fields were mostly
// just stored one by one, and a halfword load across two such stores stalls.
inline uint16_t halfword_fold(uint32_t word) {
  return static_cast<uint16_t>(word ^ (word >> 16));
}

// A used block's guard covers extra, flags and forw_offset (bytes 2-7);
// caller and tag may change without a new guard.
inline uint16_t used_guard(const mem_heap_type* heap, const mem_block_header_type* b) {
  const uint32_t extra_flags = b->extra | uint32_t{b->flags} << 8;
  return static_cast<uint16_t>(address_fold(b) ^ extra_flags ^ halfword_fold(b->forw_offset) ^
                               heap->magic_num_used);
}

// A free block's guard also covers its nextPtr (bytes 8-11).
inline uint16_t free_guard(const mem_heap_type* heap, const mem_block_header_type* b) {
  const uint32_t extra_flags = b->extra | uint32_t{b->flags} << 8;
  return static_cast<uint16_t>(address_fold(b) ^ extra_flags ^ halfword_fold(b->forw_offset) ^
                               halfword_fold(b->link) ^ heap->magic_num_free);
}

inline bool used_guard_ok(const mem_heap_type* heap, const mem_block_header_type* b) {
  return b->guard == used_guard(heap, b);
}
inline bool free_guard_ok(const mem_heap_type* heap, const mem_block_header_type* b) {
  return b->guard == free_guard(heap, b);
}

inline uint32_t ref_of(const mem_heap_type* heap, const mem_block_header_type* b) {
  if (b == nullptr) return 0;
  return static_cast<uint32_t>((addr(b) - heap->sections[0].start) / kMinChunkSize + 1);
}

inline mem_block_header_type* block_of_ref(const mem_heap_type* heap, uint32_t ref) {
  if (ref == 0) return nullptr;
  return header_at(heap->sections[0].start + uintptr_t{ref - 1} * kMinChunkSize);
}

inline mem_block_header_type* next_free(const mem_heap_type* heap, const mem_block_header_type* b) {
  return block_of_ref(heap, b->link);
}

// The free block's back link in its bin (body bytes 20-23).
inline uint32_t* prev_ref_word(mem_block_header_type* b) {
  return reinterpret_cast<uint32_t*>(addr(b) + sizeBlockHeader + 4);
}

inline mem_block_header_type* prev_free(const mem_heap_type* heap, mem_block_header_type* b) {
  return block_of_ref(heap, *prev_ref_word(b));
}

// The section that holds `address`, or -1.  Most heaps have one section.
inline int section_holding(const mem_heap_type* heap, uintptr_t address) {
  if (heap->number_of_sections == 1) [[likely]] {
    const mem_heap_section_type& s = heap->sections[0];
    return address >= s.start && address - s.start < s.size ? 0 : -1;
  }
  for (uint32_t i = 0; i < heap->number_of_sections; ++i) {
    const mem_heap_section_type& s = heap->sections[i];
    if (address >= s.start && address - s.start < s.size) return static_cast<int>(i);
  }
  return -1;
}

// The block lies on a block boundary inside a section and names that section.
// The address is checked before the header is read.
inline bool inside_its_section(const mem_heap_type* heap, const mem_block_header_type* b) {
  const int section = section_holding(heap, addr(b));
  if (section < 0) return false;
  if ((addr(b) - heap->sections[section].start) % kMinChunkSize != 0) return false;
  return section_index(b) == static_cast<uint32_t>(section);
}

// The block's forw_offset is non-zero and keeps it inside its section (the
// block must have passed inside_its_section).
inline bool forw_offset_in_section(const mem_heap_type* heap, const mem_block_header_type* b) {
  const mem_heap_section_type& s = heap->sections[section_index(b)];
  return b->forw_offset > 0 && b->forw_offset <= s.start + s.size - addr(b);
}

}  // namespace tp::heap
