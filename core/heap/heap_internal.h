// Internal to the heap's own files: the fatal texts of its integrity checks
// and the small steps every entry shares.
//
// Every text names the task (the calling kernel thread) and, in the long
// forms, the heap and the block concerned.  The free path's texts put a
// blank after the full stop, the allocation and bin paths' texts read
// "failed.heap heap_ptr is": both are the system's own texts, kept as they
// are.  Each use makes its own descriptor; the file must name its source with
// ERR_FATAL_SOURCE("memheap").
#pragma once

#include <cstring>

#include "base/fatal.h"
#include "core/heap/heap_block.h"
#include "platform/platform.h"

#define MEMHEAP_FATAL_NULL() \
  ERR_FATAL("In task 0x%x, Assertion heap_ptr != NULL failed.", velo_thread_get_id())

// Checks of mem_free, mem_memalign and the lock hooks.
#define MEMHEAP_FATAL_FREE(expression, name, heap, value)                                       \
  ERR_FATAL("In task 0x%x, Assertion " expression " failed. heap is 0x%x and " name " is 0x%x", \
            velo_thread_get_id(), heap, value)

// Checks of mem_malloc and the bin operations.
#define MEMHEAP_FATAL_MALLOC(expression, name, heap, value)                                 \
  ERR_FATAL("In task 0x%x, Assertion " expression " failed.heap heap_ptr is 0x%x and " name \
            " is 0x%x",                                                                     \
            velo_thread_get_id(), heap, value)

namespace tp::heap {

// The hooks the heap installs itself are called directly (and inlined), not
// through the pointer; any other hook still runs.
inline void lock(mem_heap_type* heap) {
  if (heap->lock_fnc_ptr == mem_heap_lock) {
    mem_heap_lock(heap);
  } else if (heap->lock_fnc_ptr != nullptr) {
    heap->lock_fnc_ptr(heap);
  }
}

inline void unlock(mem_heap_type* heap) {
  if (heap->unlock_fnc_ptr == mem_heap_unlock) {
    mem_heap_unlock(heap);
  } else if (heap->unlock_fnc_ptr != nullptr) {
    heap->unlock_fnc_ptr(heap);
  }
}

// The check every entry makes before anything else.  The magic index is
// bounded before the registry is read with it.
inline bool magic_ok(const mem_heap_type* heap) {
  return heap->magic_num_index < MAX_HEAP_INIT &&
         heap->magic_num == magic_num[heap->magic_num_index];
}

// A block that is handed out has its last 8 bytes (a free block's footer)
// cleared.
inline void clear_tail_words(mem_block_header_type* block) {
  std::memset(reinterpret_cast<void*>(addr(block) + block->forw_offset - 8), 0, 8);
}

}  // namespace tp::heap
