// The default heap: its lazy build over the runtime's heap region, the
// domain's allocation entries, and the failure hook with its snapshots.
#include "core/heap/default_heap.h"

#include <cstring>

#include "base/fatal.h"
#include "core/heap/heap_block.h"
#include "core/osal/osal.h"
#include "core/ulog/ulog.h"
#include "core/ulog/ulog_writers.h"
#include "platform/platform.h"

ERR_FATAL_SOURCE("brimheap")

using namespace tp::heap;

mem_heap_type brimheap_default_heap;
mem_heap_type* brimheap_default_heap_ptr;
uint32_t brimheap_init_state;
uint32_t brimheap_failure_count;
brimheap_failure_snapshot brimheap_failure_snapshots[BRIMHEAP_SNAPSHOTS];
void* brimheap_log_handle;
uint32_t brimheap_log_enabled;

namespace {

// Any non-zero request hands the whole region out.
constexpr intptr_t kRegionRequest = 1;

// Set while this thread builds the heap: its own allocations during the build
// go straight to the heap instead of waiting for it.
thread_local bool tl_building_heap __attribute__((tls_model("initial-exec"))) = false;

uint32_t init_state() {
  return __atomic_load_n(&brimheap_init_state, __ATOMIC_ACQUIRE);
}

// The "MOLA RUNTIME" ring log; null when it cannot be created.  Its storage
// comes from the heap being built.
void* create_failure_log() {
  ULogHandle* log = nullptr;
  const int32_t result =
      ULogCore_Create(&log, "MOLA RUNTIME", 2048, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2);
  return result == 0 ? log : nullptr;
}

// Called with the heap locked: the record is written in place, allocating
// nothing.
void log_alloc_failure(size_t size, uint32_t failures) {
  if (brimheap_log_handle == nullptr || brimheap_log_enabled == 0) return;
  (void)ULog_RealTimePrintf(static_cast<ULogHandle*>(brimheap_log_handle),
                            "%s:%d:BRIM heap failed to allocate %d bytes (failure %d)", "brimheap",
                            968, static_cast<uint32_t>(size), failures);
}

void build_default_heap() {
  tl_building_heap = true;
  void* region = sys_sbrk(kRegionRequest);
  void* const no_region = reinterpret_cast<void*>(intptr_t{-1});
  if (region == no_region) ERR_FATAL("Assertion heap_header_ptr != (void *)-1 failed");
  if (region == nullptr) ERR_FATAL("Assertion heap_header_ptr != NULL failed");
  uint32_t region_size;
  std::memcpy(&region_size, region, sizeof region_size);
  // The region is fresh anonymous memory that reads as zero; clearing it
  // would only commit every page of it.
  std::memset(&brimheap_default_heap, 0, sizeof brimheap_default_heap);
  mem_init_heap(&brimheap_default_heap, region, region_size);
  osal_init_crit_sect(&brimheap_default_heap.memheap_crit_sect);
  // The hooks go in before other threads may use the heap.
  mem_heap_set_lock_hooks(&brimheap_default_heap);
  __atomic_store_n(&brimheap_init_state, BRIMHEAP_READY, __ATOMIC_RELEASE);
  velo_futex_wake(&brimheap_init_state, 0xFFFF);
  brimheap_log_enabled = 1;
  brimheap_log_handle = create_failure_log();
  tl_building_heap = false;
}

mem_heap_type* heap_for_allocation() {
  const uint32_t state = init_state();
  if (state != BRIMHEAP_READY && !(state == BRIMHEAP_BUILDING && tl_building_heap)) {
    brimheap_init();
  }
  return &brimheap_default_heap;
}

// The heap for free and memalign, which never build it: null before it exists.
mem_heap_type* heap_if_built() {
  const uint32_t state = init_state();
  if (state == BRIMHEAP_READY || (state == BRIMHEAP_BUILDING && tl_building_heap)) {
    return &brimheap_default_heap;
  }
  return nullptr;
}

void verify_survey_block(mem_heap_type* heap, const mem_block_header_type* block) {
  if (!inside_its_section(heap, block) || !free_guard_ok(heap, block)) [[unlikely]] {
    ERR_FATAL("Assertion !(INTEGRITY_CHECK_ON_FREE_HEADER(heap_ptr->magic_num_free, pblk)) failed");
  }
}

// Surveys the free lists into a snapshot, highest bin first.
void fill_snapshot(mem_heap_type* heap, size_t size, brimheap_failure_snapshot& snap) {
  uint32_t free_blocks = 0;
  for (const mem_heap_bin_type& bin : heap->bins) free_blocks += bin.count;
  uint32_t free_bytes = 0;
  uint32_t largest = 0;
  uint32_t recorded = 0;
  for (int b = MEM_HEAP_BINS - 1; b >= 0; --b) {
    const mem_heap_bin_type& bin = heap->bins[b];
    if (bin.head == nullptr) continue;
    verify_survey_block(heap, bin.head);
    if (largest == 0) {
      if (!inside_its_section(heap, bin.tail) || !free_guard_ok(heap, bin.tail)) [[unlikely]] {
        ERR_FATAL(
            "Assertion !(INTEGRITY_CHECK_ON_FREE_HEADER(heap_ptr->magic_num_free, pblk2)) failed");
      }
      largest = bin.tail->forw_offset;
    }
    for (const mem_block_header_type* block = bin.head; block != nullptr;) {
      free_bytes += block->forw_offset;
      if (recorded < BRIMHEAP_SNAPSHOT_SIZES) snap.free_sizes[recorded++] = block->forw_offset;
      block = next_free(heap, block);
      if (block != nullptr) verify_survey_block(heap, block);
    }
  }
  snap.heap = heap;
  snap.requested_size = static_cast<uint32_t>(size);
  snap.total_bytes = heap->total_bytes;
  snap.total_blocks = heap->total_blocks;
  snap.used_blocks = heap->total_blocks - free_blocks;
  snap.used_bytes = heap->used_bytes;
  snap.free_bytes = free_bytes;
  snap.largest_free = largest;
  snap.max_used = heap->max_used;
  snap.max_request = heap->max_request;
}

}  // namespace

void brimheap_init() {
  if (velo_atomic_compare_and_set(&brimheap_init_state, BRIMHEAP_NOT_BUILT, BRIMHEAP_BUILDING)) {
    build_default_heap();
    return;
  }
  for (uint32_t state = init_state(); state != BRIMHEAP_READY; state = init_state()) {
    velo_futex_wait(&brimheap_init_state, state);
  }
}

void brimheap_alloc_failed(mem_heap_type* heap, size_t size) {
  if (brimheap_failure_count < BRIMHEAP_SNAPSHOTS) {
    fill_snapshot(heap, size, brimheap_failure_snapshots[brimheap_failure_count]);
  }
  brimheap_failure_count += 1;
  log_alloc_failure(size, brimheap_failure_count);
}

mem_heap_type* brimheap_built_heap() {
  return heap_for_allocation();
}

void* brimheap_malloc_from(size_t size, const void* caller) {
  return mem_malloc_from(heap_for_allocation(), size, caller);
}

void* brimheap_calloc_from(size_t count, size_t size, const void* caller) {
  mem_heap_type* heap = heap_for_allocation();
  void* ptr = mem_calloc(heap, count, size);
  mem_set_caller(heap, ptr, caller);
  return ptr;
}

void brimheap_free_from(void* ptr, const void* caller) {
  mem_free_from(heap_if_built(), ptr, caller);
}

// Entries that record their caller stay out of line: inlined (link-time
// optimisation), __builtin_return_address(0) would name the caller's caller.
[[gnu::noinline]] void* brimheap_malloc(size_t size) {
  return brimheap_malloc_from(size, __builtin_return_address(0));
}

[[gnu::noinline]] void* brimheap_calloc(size_t count, size_t size) {
  return brimheap_calloc_from(count, size, __builtin_return_address(0));
}

[[gnu::noinline]] void brimheap_free(void* ptr) {
  brimheap_free_from(ptr, __builtin_return_address(0));
}

void* brimheap_memalign(size_t alignment, size_t size) {
  return mem_memalign(heap_if_built(), alignment, size);
}
