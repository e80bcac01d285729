// Owner tags and free history of the heap, kept for crash analysis.
//
// Each allocating thread gets a small owner tag (1-509) on its first
// allocation, kept in a thread-local key; the bytes each tag holds now and at
// most are counted.  Beside them: a ring of the last 1024 frees and a ring of
// the last 20 threads that freed a null pointer.  Nothing in the domain reads
// these back; every step runs inside a heap call, under the heap lock, but
// for the read of the thread's own tag.
#pragma once

#include <cstdint>

#include "core/heap/heap.h"
#include "core/osal/osal.h"
#include "platform/platform.h"

inline constexpr uint32_t MEMHEAP_MAX_TAG = 509;
inline constexpr uint32_t MEMHEAP_TAG_SLOTS = 1024;  // slot cache, by thread id & 0xFFF
inline constexpr uint32_t MEMHEAP_TAG_NAME_SIZE = 16;
inline constexpr uint32_t MEMHEAP_FREE_HISTORY = 1024;
inline constexpr uint32_t MEMHEAP_NULL_FREE_RING = 20;

// Status word bits.
inline constexpr uint32_t MEMHEAP_TAG_NO_KEY = 1u << 0;          // the key could not be created
inline constexpr uint32_t MEMHEAP_TAG_NOT_STORED = 1u << 1;      // a tag could not be stored
inline constexpr uint32_t MEMHEAP_TAG_UNTAGGED_ALLOC = 1u << 2;  // a thread without a tag allocated

struct mem_heap_tag_entry {
  uint32_t bytes;  // block bytes the tag holds now
  uint32_t peak;   // and at most
};

// 32 bytes, aligned to them: writing a record touches one cache line.
struct alignas(32) mem_heap_free_record {
  mem_heap_type* heap;
  mem_block_header_type* header;
  const void* caller;
  uint32_t thread_id;
  uint32_t size;  // forw_offset of the freed block
};
static_assert(sizeof(mem_heap_free_record) == 32);

struct mem_heap_owner_state {
  velo_tls_key key;
  uint32_t key_created;
  uint32_t status;
  uint16_t tag_counter;                          // last tag handed out
  mem_heap_tag_entry tags[MEMHEAP_MAX_TAG + 1];  // by tag; 0 unused
  uint32_t slot_cache[MEMHEAP_TAG_SLOTS];
  char tag_names[MEMHEAP_MAX_TAG + 1][MEMHEAP_TAG_NAME_SIZE];  // not always terminated
  mem_heap_free_record free_history[MEMHEAP_FREE_HISTORY];
  uint32_t free_history_next;
  velo_mutex free_history_mutex;
  // The osal thread objects of the callers of a null free (null for a
  // thread the osal layer did not make).
  osal_tcb_t* null_free_threads[MEMHEAP_NULL_FREE_RING];
  uint32_t null_free_next;
};
extern mem_heap_owner_state mem_heap_owner;

// Heap initialisation: creates the key (once per process) and attaches the
// tag table; without a key the heap runs untagged.
void mem_heap_tags_init(mem_heap_type* heap);
// The calling thread's tag as its key holds it (0: none yet).  Read before
// the heap lock: only the thread itself sets its key.
uint32_t mem_heap_own_tag();
// Charges an allocation of `block_size` to `own_tag`, the calling thread's
// tag read by mem_heap_own_tag (0: a tag is handed out now), and returns the
// tag (0: untagged).  Only with the tag table attached.
uint32_t mem_heap_tag_charge(mem_heap_type* heap, uint32_t own_tag, uint32_t block_size);
// Credits the freed block's size to its tag.  Only with the tag table attached.
void mem_heap_tag_credit(mem_heap_type* heap, const mem_block_header_type* block);
// Records a free of a non-null pointer in the history.
void mem_heap_record_free(mem_heap_type* heap, mem_block_header_type* block, const void* caller);
// Records the osal thread object of the caller of a null free.  The caller
// looks it up (osal_thread_self) before it takes the heap lock: the osal
// layer may allocate while it holds its own table lock.
void mem_heap_record_null_free(osal_tcb_t* thread);
