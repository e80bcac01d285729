// The memory heap: one contiguous area managed as a chain of guarded blocks.
//
// Every block starts with a 16-byte header whose 16-bit guard mixes the
// header's fields, its address and a heap magic; free blocks sit in 32 size
// bins, each a list in ascending size order, and also end in an 8-byte footer
// {magic_num; forw_offset}.  Every time the heap touches a block it checks
// it, and every broken invariant ends the domain through the fatal-error path
// (source "memheap") with a text naming the task, e.g.
// "In task 0x%x, Assertion !theBlock->free_flag failed. heap is 0x%x and theBlock is 0x%x".
//
// Soft failures return null: size 0, a size above 0xFFFFFFCF, an exhausted
// heap (after the failure hook), an overflowing calloc product, a bad
// alignment.  All entries may be called from any thread once the lock hooks
// are installed; the lock is recursive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

inline constexpr uint32_t kMinChunkSize = 16;  // granule of every block size
inline constexpr uint32_t sizeBlockHeader = 16;
inline constexpr uint32_t sizeFreeBlockList = 12;  // bytes of a free block's list record
inline constexpr uint32_t MEMHEAP_MAX_EXTRA = 31;
inline constexpr uint32_t MEM_HEAP_SECTIONS_MAX = 16;
inline constexpr uint32_t MEM_HEAP_BINS = 32;
inline constexpr uint32_t MAX_HEAP_INIT = 31;  // heaps the registry holds
// Largest request: anything above is refused with null.
inline constexpr size_t MEMHEAP_MAX_REQUEST = 0xFFFFFFCF;

// Header flag bits.
inline constexpr uint8_t MEMHEAP_FLAG_LAST = 0x80;
inline constexpr uint8_t MEMHEAP_FLAG_FREE = 0x40;
inline constexpr uint8_t MEMHEAP_FLAG_FIRST = 0x20;
inline constexpr uint8_t MEMHEAP_SECTION_MASK = 0x1F;

// The 16 bytes in front of every block.  Bytes 8-11 hold, in a used block, the
// low 32 bits of the allocating code's address and, in a free block, the
// reference of the next free block of its bin (see heap_block.h); bytes 12-15
// hold a used block's owner tag.
struct mem_block_header_type {
  uint16_t guard;
  uint8_t extra;         // used: bytes beyond header and request (0-31)
  uint8_t flags;         // MEMHEAP_FLAG_* and the section index
  uint32_t forw_offset;  // whole block, header included; a multiple of 16
  uint32_t link;         // used: caller word; free: nextPtr
  uint32_t tag;          // used: owner tag, 0 for none
};
static_assert(sizeof(mem_block_header_type) == sizeBlockHeader);

struct mem_heap_type;
using mem_heap_fail_fnc = void (*)(mem_heap_type* heap, size_t size);
using mem_heap_lock_fnc = void (*)(mem_heap_type* heap);

struct mem_heap_bin_type {
  mem_block_header_type* head;  // smallest block
  mem_block_header_type* tail;  // largest block
  uint16_t next_nonempty;       // lowest non-empty bin at or above this one
  uint32_t count;
};

struct mem_heap_section_type {
  uintptr_t start;
  uint32_t size;
};

struct mem_heap_tag_entry;  // heap_owner.h

struct mem_heap_type {
  uint32_t magic_num;
  mem_block_header_type* first_block;
  mem_block_header_type* next_block;  // handed out last
  uint32_t total_blocks;
  uint32_t total_bytes;
  uint32_t used_bytes;        // sum of the requested sizes of the used blocks
  uint32_t used_block_bytes;  // sum of their forw_offset
  uint32_t max_used;
  uint32_t max_request;
  mem_heap_fail_fnc fail_fnc_ptr;  // called once per failed request, heap locked
  mem_heap_lock_fnc lock_fnc_ptr;  // null: no locking
  mem_heap_lock_fnc unlock_fnc_ptr;
  velo_mutex memheap_crit_sect;  // an osal critical section
  mem_heap_bin_type bins[MEM_HEAP_BINS];
  uint16_t magic_num_free;
  uint16_t magic_num_used;
  uint16_t magic_num_index;
  mem_heap_section_type sections[MEM_HEAP_SECTIONS_MAX];
  uint16_t number_of_sections;
  mem_heap_tag_entry* tag_table;  // null when owner tags are off
  void* last_freed;               // the last pointer passed to free
  char name[14];
};

// Heap registry: the heaps built so far and their magics.
extern uint16_t mem_heap_count;
extern mem_heap_type* mem_heap_registry[MAX_HEAP_INIT];
// A slot of no heap holds a value no heap (and no zeroed heap object) uses.
extern std::array<uint32_t, MAX_HEAP_INIT> magic_num;

// Builds the heap over [start, start + size); the area is aligned to 16 and
// limited to 4 GiB.  The heap becomes the published default heap; the lock
// hooks are installed afterwards by the caller (mem_heap_set_lock_hooks).
void mem_init_heap(mem_heap_type* heap, void* start, size_t size);

void* mem_malloc(mem_heap_type* heap, size_t size);
// As mem_malloc, recording `caller` as the allocating code (the default
// heap's entries pass their own caller).
void* mem_malloc_from(mem_heap_type* heap, size_t size, const void* caller);
void mem_free(mem_heap_type* heap, void* ptr);
// As mem_free, recording `caller` as the freeing code (the default heap's
// entries pass their own caller).
void mem_free_from(mem_heap_type* heap, void* ptr, const void* caller);
void* mem_calloc(mem_heap_type* heap, size_t count, size_t size);
// Alignment must be a power of two.
void* mem_memalign(mem_heap_type* heap, size_t alignment, size_t size);
// Stores `caller` in the caller word of a used block (nothing for null).
void mem_set_caller(mem_heap_type* heap, void* ptr, const void* caller);
// The requested size of a used block, after the checks mem_free makes.
size_t mem_usable_size(mem_heap_type* heap, void* ptr);

// Lock hooks: enter and leave memheap_crit_sect through the osal layer.
void mem_heap_set_lock_hooks(mem_heap_type* heap);
void mem_heap_lock(mem_heap_type* heap);
void mem_heap_unlock(mem_heap_type* heap);

// Bin internals, for the heap itself and its failure survey.
void mem_bin_insert(mem_heap_type* heap, mem_block_header_type* block);
// size > 0: takes the best block for that block size, or null.  size 0:
// unlinks `block` from its bin.
mem_block_header_type* mem_bin_take(mem_heap_type* heap, mem_block_header_type* block,
                                    uint32_t size);
void mem_bin_index_init(mem_heap_type* heap, mem_block_header_type* block);
