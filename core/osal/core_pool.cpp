// Element pools: chunks, the LIFO free list and growth.
#include "core/osal/core_pool.h"

#include <cstring>

#include "base/fatal.h"

ERR_FATAL_SOURCE("core_pool")

namespace {

using tp::core::CoreLockScope;

struct FreeElement {
  FreeElement* next;
};

// Bytes of a chunk of `count` elements, or 0 when that does not fit 32 bits.
uint32_t chunk_bytes_for(uint32_t element_size, uint32_t count) {
  const uint64_t bytes = CORE_POOL_CHUNK_HEADER_BYTES + uint64_t{element_size} * count;
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

bool is_aligned(const void* chunk) {
  return reinterpret_cast<uintptr_t>(chunk) % alignof(CorePoolChunk) == 0;
}

void push_free(CorePool* pool, void* element) {
  auto* link = static_cast<FreeElement*>(element);
  link->next = static_cast<FreeElement*>(pool->free_list);
  pool->free_list = link;
}

void* pop_free(CorePool* pool) {
  CoreLockScope scope(pool->lock);
  auto* head = static_cast<FreeElement*>(pool->free_list);
  if (head != nullptr) pool->free_list = head->next;
  return head;
}

}  // namespace

void CorePool_InitBuffer(CorePool* pool, uint32_t element_size, void* chunk, uint32_t chunk_bytes) {
  std::memset(pool, 0, sizeof *pool);
  pool->element_size = CorePool_ElementBytes(element_size);
  pool->lock = CoreMutex_Create(0, 0);
  if (pool->lock == nullptr) ERR_FATAL(nullptr);
  pool->growth = chunk_bytes;
  if (chunk_bytes == 0) return;
  CorePool_AddChunk(pool, chunk, chunk_bytes);
}

void CorePool_InitAlloc(CorePool* pool, uint32_t element_size, uint32_t count) {
  const uint32_t bytes =
      count == 0 ? 0 : chunk_bytes_for(CorePool_ElementBytes(element_size), count);
  void* chunk = Core_Malloc(bytes);
  if (chunk == nullptr) ERR_FATAL(nullptr);
  CorePool_InitBuffer(pool, element_size, chunk, bytes);
  pool->chunk_allocator = Core_Malloc;
}

void CorePool_Init(CorePool* pool, const CorePoolConfig* config) {
  if (pool == nullptr || config == nullptr) ERR_FATAL(nullptr);
  CorePool_InitAlloc(pool, config->element_size, config->initial_count);
  CorePool_SetGrowth(pool, config->growth_count);
}

void CorePool_SetGrowth(CorePool* pool, uint32_t count) {
  if (pool == nullptr) ERR_FATAL(nullptr);
  if (count == 0) {
    pool->growth = 0;
    return;
  }
  pool->growth = chunk_bytes_for(pool->element_size, count);
  if (pool->growth == 0) ERR_FATAL(nullptr);
}

namespace {

// Adds a chunk.  With `keep_last`, the chunk's last element (the one a pop
// would hand out next) is returned instead of being pushed, so that a
// growing allocation gets its element even while other threads empty the
// free list between the pushes.
void* add_chunk(CorePool* pool, void* chunk, uint32_t bytes, bool keep_last) {
  if (bytes < CORE_POOL_CHUNK_HEADER_BYTES || chunk == nullptr || !is_aligned(chunk)) {
    ERR_FATAL(nullptr);
  }
  auto* header = static_cast<CorePoolChunk*>(chunk);
  header->size = bytes;
  {
    CoreLockScope scope(pool->lock);
    header->next = pool->chunks;
    pool->chunks = header;
    ++pool->chunk_count;
  }
  // In address order, so the chunk's last element is handed out first.
  auto* base = static_cast<uint8_t*>(chunk);
  void* last = nullptr;
  for (uint32_t offset = CORE_POOL_CHUNK_HEADER_BYTES; bytes - offset >= pool->element_size;
       offset += pool->element_size) {
    CoreLockScope scope(pool->lock);
    if (last != nullptr) push_free(pool, last);
    last = base + offset;
    ++pool->element_count;
  }
  if (last != nullptr && !keep_last) {
    CoreLockScope scope(pool->lock);
    push_free(pool, last);
    return nullptr;
  }
  return last;
}

}  // namespace

void CorePool_AddChunk(CorePool* pool, void* chunk, uint32_t bytes) {
  add_chunk(pool, chunk, bytes, false);
}

void* CorePool_Alloc(CorePool* pool) {
  if (pool == nullptr) ERR_FATAL(nullptr);
  if (void* element = pop_free(pool)) return element;
  if (pool->chunk_allocator == nullptr || pool->growth == 0) return nullptr;
  void* chunk = pool->chunk_allocator(pool->growth);
  if (chunk == nullptr) return nullptr;
  return add_chunk(pool, chunk, pool->growth, true);
}

void CorePool_Free(CorePool* pool, void* element) {
  if (pool == nullptr || element == nullptr) ERR_FATAL(nullptr);
  CoreLockScope scope(pool->lock);
  push_free(pool, element);
}
