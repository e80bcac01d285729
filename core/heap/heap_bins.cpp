// The heap's 32 size bins: sorted free lists with a skip to the next
// non-empty bin.
//
// next_nonempty[j] names the lowest non-empty bin at or above j whenever one
// exists (otherwise it may name an empty bin, and a search that finds the
// named bin empty fails).  Every block a walk visits must lie inside its
// section; every block taken must carry an intact free guard.
#include "core/heap/heap_internal.h"

ERR_FATAL_SOURCE("memheap")

using namespace tp::heap;

namespace {

bool bin_empty(const mem_heap_bin_type& bin) {
  return bin.head == nullptr;
}

// The next block of a bin walk, checked before anything of it is read.
mem_block_header_type* walk_next(mem_heap_type* heap, const mem_block_header_type* block) {
  mem_block_header_type* next = next_free(heap, block);
  if (next != nullptr && !inside_its_section(heap, next)) [[unlikely]] {
    MEMHEAP_FATAL_MALLOC(
        "BOUNDARY_CHECK_SECTIONS((mem_block_header_type*)(temp->nextPtr), heap_ptr)",
        "temp->nextPtr", heap, next);
  }
  return next;
}

void verify_free_guard(mem_heap_type* heap, const mem_block_header_type* block) {
  if (!free_guard_ok(heap, block)) [[unlikely]] {
    MEMHEAP_FATAL_MALLOC("!(INTEGRITY_CHECK_ON_FREE_HEADER(heap_ptr->magic_num_free, pblk))",
                         "pblk", heap, block);
  }
}

// Links `block` in front of `next` (null: at the end), keeping the back link.
void set_next(mem_heap_type* heap, mem_block_header_type* block, mem_block_header_type* next) {
  block->link = ref_of(heap, next);
  if (next != nullptr) *prev_ref_word(next) = ref_of(heap, block);
}

// Takes `block` (preceded by `prev`, null at the head) out of bin k and
// keeps the skips right when the bin empties.
void unlink(mem_heap_type* heap, uint32_t k, mem_block_header_type* prev,
            mem_block_header_type* block) {
  mem_heap_bin_type& bin = heap->bins[k];
  mem_block_header_type* next = next_free(heap, block);
  if (prev == nullptr) {
    bin.head = next;
    if (next != nullptr) *prev_ref_word(next) = 0;
  } else {
    set_next(heap, prev, next);
    prev->guard = free_guard(heap, prev);
  }
  if (bin.tail == block) bin.tail = prev;
  bin.count -= 1;
  block->link = 0;
  if (bin.count == 0 && k < MEM_HEAP_BINS - 1) {
    const uint16_t above = heap->bins[k + 1].next_nonempty;
    for (int j = static_cast<int>(k); j >= 0 && heap->bins[j].next_nonempty == k; --j) {
      heap->bins[j].next_nonempty = above;
    }
  }
}

// Walks bin k from its head to the first block of at least `size` bytes and
// takes it; the caller has made sure that such a block exists.
mem_block_header_type* take_first_fit(mem_heap_type* heap, uint32_t k, uint32_t size) {
  mem_block_header_type* prev = nullptr;
  mem_block_header_type* block = heap->bins[k].head;
  while (block != nullptr && block->forw_offset < size) {
    prev = block;
    block = walk_next(heap, block);
  }
  verify_free_guard(heap, block);
  unlink(heap, k, prev, block);
  return block;
}

}  // namespace

void mem_bin_index_init(mem_heap_type* heap, mem_block_header_type* block) {
  const uint32_t b = bin_of(block->forw_offset);
  for (uint32_t j = 0; j <= b; ++j) heap->bins[j].next_nonempty = static_cast<uint16_t>(b);
  // Bins above b name the last bin: a skip must never point below its own
  // bin, or a search for a size no block has could walk a bin of smaller
  // blocks.  Every run of empty bins now names one bin, and the updates below
  // keep it so.
  for (uint32_t j = b + 1; j < MEM_HEAP_BINS; ++j) {
    heap->bins[j].next_nonempty = static_cast<uint16_t>(MEM_HEAP_BINS - 1);
  }
}

void mem_bin_insert(mem_heap_type* heap, mem_block_header_type* block) {
  const uint32_t F = block->forw_offset;
  const uint32_t b = bin_of(F);
  mem_heap_bin_type& bin = heap->bins[b];
  if (bin_empty(bin)) {
    bin.head = block;
    bin.tail = block;
    block->link = 0;
    *prev_ref_word(block) = 0;
    bin.count = 1;
    bin.next_nonempty = static_cast<uint16_t>(b);
    // The empty bins below take b.  They all name the same bin, so once one
    // names b already, the rest do too.
    for (int j = static_cast<int>(b) - 1;
         j >= 0 && bin_empty(heap->bins[j]) && heap->bins[j].next_nonempty != b; --j) {
      heap->bins[j].next_nonempty = static_cast<uint16_t>(b);
    }
    return;
  }
  mem_block_header_type* prev = nullptr;
  mem_block_header_type* next = bin.head;
  // A block larger than the tail goes behind it: no walk needed.
  if (bin.tail->forw_offset < F) {
    prev = bin.tail;
    next = nullptr;
  } else {
    while (next != nullptr && next->forw_offset < F) {
      prev = next;
      next = walk_next(heap, next);
    }
  }
  set_next(heap, block, next);
  if (prev == nullptr) {
    bin.head = block;
    *prev_ref_word(block) = 0;
  } else {
    verify_free_guard(heap, prev);
    set_next(heap, prev, block);
    prev->guard = free_guard(heap, prev);
  }
  if (next == nullptr) bin.tail = block;
  bin.count += 1;
}

mem_block_header_type* mem_bin_take(mem_heap_type* heap, mem_block_header_type* block,
                                    uint32_t size) {
  if (size == 0) {
    // The block is in its bin exactly when its back link leads to a block
    // of the bin whose link leads back to it (or it is the bin's head).
    const uint32_t k = bin_of(block->forw_offset);
    mem_block_header_type* prev = prev_free(heap, block);
    const bool linked = prev == nullptr
                            ? heap->bins[k].head == block
                            : inside_its_section(heap, prev) && is_free(prev) &&
                                  bin_of(prev->forw_offset) == k && next_free(heap, prev) == block;
    if (!linked) [[unlikely]] {
      MEMHEAP_FATAL_MALLOC("0", "0", heap, 0);
    }
    unlink(heap, k, prev, block);
    return block;
  }
  const uint32_t k = heap->bins[bin_of(size)].next_nonempty;
  if (bin_empty(heap->bins[k])) return nullptr;
  const mem_block_header_type* tail = heap->bins[k].tail;
  verify_free_guard(heap, tail);
  if (tail->forw_offset >= size) return take_first_fit(heap, k, size);
  if (k == MEM_HEAP_BINS - 1) return nullptr;
  const uint32_t k2 = heap->bins[k + 1].next_nonempty;
  if (bin_empty(heap->bins[k2])) return nullptr;
  return take_first_fit(heap, k2, size);
}
