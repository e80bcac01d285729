// Aligned allocation: a block of the padded request is cut into a freed
// leading piece, the aligned block and a freed trailing piece.
#include "core/heap/heap.h"
#include "core/heap/heap_internal.h"

ERR_FATAL_SOURCE("memheap")

using namespace tp::heap;

void* mem_memalign(mem_heap_type* heap, size_t alignment, size_t size) {
  if (heap == nullptr) [[unlikely]] {
    MEMHEAP_FATAL_NULL();
  }
  if (!magic_ok(heap)) [[unlikely]] {
    MEMHEAP_FATAL_FREE("heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index]", "0", heap, 0);
  }
  // Held across the nested mem_malloc and mem_free, so that no other thread meets a half-cut block
  // or moves the counters saved below.
  lock(heap);
  // The padded request must stay a valid request: S + 16 + 2 x alignment.
  const bool power_of_two = alignment != 0 && (alignment & (alignment - 1)) == 0;
  const uint64_t padded = uint64_t{size} + 31 + 16 + 2 * uint64_t{alignment};
  // Size and alignment are also bounded singly because the 64-bit sum can wrap: twice an alignment
  // of 2^63 is 0.
  if (size == 0 || !power_of_two || size > MEMHEAP_MAX_REQUEST || alignment > MEMHEAP_MAX_REQUEST ||
      padded > MEMHEAP_MAX_REQUEST) {
    unlock(heap);
    return nullptr;
  }
  const uint32_t S = static_cast<uint32_t>((size + 31) & ~size_t{15});
  const uint32_t used_bytes = heap->used_bytes;
  const uint32_t used_block_bytes = heap->used_block_bytes;

  void* ptr = mem_malloc(heap, S + 16 + 2 * alignment);
  // A block that happens to be aligned is returned uncut, padding included.
  if (ptr == nullptr || addr(ptr) % alignment == 0) {
    unlock(heap);
    return ptr;
  }
  uintptr_t aligned = (addr(ptr) + alignment - 1) & ~(uintptr_t{alignment} - 1);
  // A gap of 16 bytes would hold a header and no payload, so the next boundary is taken.
  if (aligned - addr(ptr) <= 16) aligned += alignment;

  // The leading piece keeps the returned block's header and is freed.
  mem_block_header_type* lead = header_at(addr(ptr) - sizeBlockHeader);
  const uint32_t lead_forw = lead->forw_offset;
  const uint8_t lead_last = lead->flags & MEMHEAP_FLAG_LAST;
  const uint32_t lead_bytes = static_cast<uint32_t>(aligned - addr(ptr));
  lead->forw_offset = lead_bytes;
  lead->flags &= static_cast<uint8_t>(~MEMHEAP_FLAG_LAST);

  mem_block_header_type* block = header_at(aligned - sizeBlockHeader);
  std::memset(block, 0, sizeFreeBlockList);
  block->forw_offset = S;
  block->extra = static_cast<uint8_t>(S - sizeBlockHeader - size);
  block->flags = static_cast<uint8_t>(lead_last | section_index(lead));
  block->link = lead->link;
  // The tag was charged for the whole block; with the same tag on every piece, the two frees
  // credit their bytes back and leave S charged.
  block->tag = lead->tag;
  block->guard = used_guard(heap, block);
  clear_tail_words(block);
  heap->total_blocks += 1;
  lead->guard = used_guard(heap, lead);
  // Both guards must be in place by now, since the free checks this header and the one that
  // follows it.
  mem_free(heap, ptr);

  const uint32_t rest_bytes = lead_forw - lead_bytes - S;
  // The leading piece is at most alignment + 16 bytes, so at least alignment + 16 remain here and
  // no hole is left.
  if (rest_bytes > 16) {
    mem_block_header_type* rest = header_at(aligned - sizeBlockHeader + S);
    std::memset(rest, 0, sizeFreeBlockList);
    rest->forw_offset = rest_bytes;
    rest->flags = static_cast<uint8_t>(lead_last | section_index(block));
    rest->link = block->link;
    rest->tag = block->tag;
    rest->guard = used_guard(heap, rest);
    heap->total_blocks += 1;
    block->flags &= static_cast<uint8_t>(~MEMHEAP_FLAG_LAST);
    block->guard = used_guard(heap, block);
    mem_free(heap, reinterpret_cast<void*>(addr(rest) + sizeBlockHeader));
  }
  // The nested calls counted the padded request and the freed pieces. The saved values replace
  // that: 100 bytes at 64 add 100 and 128.
  heap->used_bytes = used_bytes + static_cast<uint32_t>(size);
  heap->used_block_bytes = used_block_bytes + S;
  unlock(heap);
  return reinterpret_cast<void*>(aligned);
}
