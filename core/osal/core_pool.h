// Element pools: fixed-size elements handed out from chunks of memory.
//
// Free elements form a singly linked list threaded through the elements
// themselves, so the last element freed is the next handed out.  A pool
// starts with one chunk; when it has a chunk allocator and a growth size it
// adds a chunk of that size whenever it runs empty.  Chunks are never given
// back.  Each pool has its own lock, skipped while lockless mode is on
// (core_mutex.h); the lock is never held while the chunk allocator runs.
//
// Sizes on this host: a chunk starts with a header of
// CORE_POOL_CHUNK_HEADER_BYTES, and an element takes at least
// CORE_POOL_MIN_ELEMENT_BYTES (its free-list link) rounded up to a multiple
// of the link's alignment, so that every element in a chunk stays aligned.
//
// Every misuse listed beside a call is fatal.  Context: any thread.
// Blocks: only on the pool's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/osal/core_mutex.h"

struct CorePoolChunk {
  CorePoolChunk* next;
  uint32_t size;  // bytes of the whole chunk, header included
};

inline constexpr uint32_t CORE_POOL_CHUNK_HEADER_BYTES = sizeof(CorePoolChunk);
inline constexpr uint32_t CORE_POOL_MIN_ELEMENT_BYTES = sizeof(void*);

using CorePoolChunkAllocator = void* (*)(size_t size);

struct CorePool {
  CorePoolChunk* chunks;                   // guarded by lock
  uint32_t growth;                         // bytes of each added chunk; 0: never grows
  uint32_t chunk_count;                    // guarded by lock
  void* free_list;                         // guarded by lock
  uint32_t element_size;                   // bytes, see CorePool_ElementBytes
  uint32_t element_count;                  // all elements ever added; guarded by lock
  CorePoolChunkAllocator chunk_allocator;  // or null: the pool never grows
  CoreMutex* lock;                         // type 0
};

struct CorePoolConfig {
  uint32_t element_size;
  uint32_t initial_count;
  uint32_t growth_count;
};

// The bytes one element of a requested size takes.
constexpr uint32_t CorePool_ElementBytes(uint32_t requested) {
  constexpr uint32_t kAlign = alignof(void*);
  const uint32_t at_least =
      requested < CORE_POOL_MIN_ELEMENT_BYTES ? CORE_POOL_MIN_ELEMENT_BYTES : requested;
  return (at_least + kAlign - 1) / kAlign * kAlign;
}

// Sets up `pool` over the caller's chunk of `chunk_bytes` (0: no chunk yet).
// Growth is `chunk_bytes`, but the pool grows only once it has an allocator.
// Fatal: a lock that cannot be made; a null or misaligned chunk with bytes.
void CorePool_InitBuffer(CorePool* pool, uint32_t element_size, void* chunk, uint32_t chunk_bytes);

// Sets up `pool` with one chunk of `count` elements from Core_Malloc, which
// also becomes its chunk allocator; it grows by chunks of that size.
// Fatal: a count of 0, a chunk that cannot be allocated or is larger than
// 4 GiB.
void CorePool_InitAlloc(CorePool* pool, uint32_t element_size, uint32_t count);

// CorePool_InitAlloc with the initial count, then CorePool_SetGrowth with the
// growth count.  Fatal: a null pool or config.
void CorePool_Init(CorePool* pool, const CorePoolConfig* config);

// Future chunks hold `count` elements; 0 stops growth.  Fatal: a null pool,
// a chunk of `count` elements larger than 4 GiB.
void CorePool_SetGrowth(CorePool* pool, uint32_t count);

// Adds a chunk of `bytes` bytes; every whole element in it becomes free.
// Fatal: fewer bytes than a chunk header, a null or misaligned chunk.
void CorePool_AddChunk(CorePool* pool, void* chunk, uint32_t bytes);

// Takes an element, growing the pool when it is empty and may grow.
// Returns null when it is empty and cannot grow.  Fatal: a null pool.
void* CorePool_Alloc(CorePool* pool);

// Gives an element back.  Fatal: a null pool or element.
void CorePool_Free(CorePool* pool, void* element);
