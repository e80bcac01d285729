// The default heap: the system's one heap, over the region the runtime
// reserves for the process heap, built on the first allocation.
//
// Domain code allocates through the brimheap_* entries below.  In the
// tidepool executable malloc, calloc, free and the rest of the process
// allocator lead to the same heap (malloc_interpose.cpp).
//
// The heap's failure hook keeps, for crash analysis, a snapshot of the free
// lists at each of the first two failed requests and counts every failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/heap/heap.h"

inline constexpr uint32_t BRIMHEAP_NOT_BUILT = 0;
inline constexpr uint32_t BRIMHEAP_BUILDING = 1;
inline constexpr uint32_t BRIMHEAP_READY = 2;
inline constexpr uint32_t BRIMHEAP_SNAPSHOTS = 2;
inline constexpr uint32_t BRIMHEAP_SNAPSHOT_SIZES = 8;

// The free lists at a failed request.
struct brimheap_failure_snapshot {
  mem_heap_type* heap;
  uint32_t requested_size;
  uint32_t total_bytes;
  uint32_t total_blocks;
  uint32_t used_blocks;  // total_blocks less the free blocks in the bins
  uint32_t used_bytes;
  uint32_t free_bytes;  // sum over the bins
  uint32_t largest_free;
  uint32_t max_used;
  uint32_t max_request;
  uint32_t free_sizes[BRIMHEAP_SNAPSHOT_SIZES];  // first blocks met, highest bins first
};

extern mem_heap_type brimheap_default_heap;
// The heap mem_init_heap published last; null until a heap is built.
extern mem_heap_type* brimheap_default_heap_ptr;
extern uint32_t brimheap_init_state;  // BRIMHEAP_*
extern uint32_t brimheap_failure_count;
extern brimheap_failure_snapshot brimheap_failure_snapshots[BRIMHEAP_SNAPSHOTS];
// The "MOLA RUNTIME" ring log (null while it cannot be created) and the flag
// that enables writing to it.
extern void* brimheap_log_handle;
extern uint32_t brimheap_log_enabled;

// Builds the default heap once; a concurrent first caller waits for it.
void brimheap_init();
// The heap's failure hook: called by mem_malloc, heap locked, once per failed
// request.
void brimheap_alloc_failed(mem_heap_type* heap, size_t size);

// malloc, calloc, free and memalign of the domain.  Allocation builds the
// heap when it does not exist yet; free and memalign expect it.  The
// allocating and freeing code is recorded in the block.
void* brimheap_malloc(size_t size);
void* brimheap_calloc(size_t count, size_t size);
void brimheap_free(void* ptr);
void* brimheap_memalign(size_t alignment, size_t size);

// The default heap, built first when it does not exist yet (for the process
// allocator's entries that the domain's memalign would not build it for).
mem_heap_type* brimheap_built_heap();

// The same with the code to record given: the process allocator's entries
// pass their own caller.
void* brimheap_malloc_from(size_t size, const void* caller);
void* brimheap_calloc_from(size_t count, size_t size, const void* caller);
void brimheap_free_from(void* ptr, const void* caller);
