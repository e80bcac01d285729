// The run-control handle table: its one-time build, the name hash, search and
// create by name, and the handle and node pools.
#include "runcontrol/rce_table.h"

#include <cstring>
#include <mutex>
#include <new>

#include "core/core.h"
#include "devaccess/devaccess.h"
#include "base/fatal.h"

ERR_FATAL_SOURCE("rce")

rce_table_type rce_table;

namespace {

rce_pool_chunk<rce_handle_type> g_first_handle_chunk;
rce_pool_chunk<rce_node_type> g_first_node_chunk;
std::once_flag g_build_once;

using tp::dalsys::SyncScope;

// ---- pool elements: how each is made ready, and the link that chains it
// while it is free.

void make_element(rce_node_type& node) {
  node.kind = RCE_KIND_UNFILLED;
  node.threshold = 0;
  node.parameter[0] = node.parameter[1] = node.parameter[2] = 0;
  node.next = nullptr;
  node.retired = false;
  node.magic = RCE_NODE_MAGIC;
}

void make_element(rce_handle_type& handle) {
  new (&handle) rce_handle_type{};
  DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &handle.lock, &handle.lock_storage);
  handle.magic = RCE_HANDLE_MAGIC;
}

rce_node_type*& free_link(rce_node_type& node) {
  return node.next;
}
rce_handle_type*& free_link(rce_handle_type& handle) {
  return handle.bucket_link;
}

void hand_out(rce_node_type& node) {
  node.kind = RCE_KIND_UNFILLED;
  node.next = nullptr;
}

void hand_out(rce_handle_type& handle) {
  handle.registrations = nullptr;
  handle.bucket_link = nullptr;
}

// Makes a chunk's elements ready and puts them on the free list in address
// order, ahead of what was free.  Pool lock held (or the table not yet
// published).
template <typename T>
void add_chunk(rce_pool_type<T>& pool, rce_pool_chunk<T>* chunk) {
  for (size_t i = 0; i < RCE_CHUNK_ELEMENTS; ++i) {
    make_element(chunk->elements[i]);
    free_link(chunk->elements[i]) =
        i + 1 < RCE_CHUNK_ELEMENTS ? &chunk->elements[i + 1] : pool.free_list;
  }
  pool.free_list = &chunk->elements[0];
  chunk->link = pool.chunks;
  pool.chunks = chunk;
}

template <typename T>
T* pool_take(rce_pool_type<T>& pool) {
  rce_init();
  SyncScope lock(rce_table.pool_lock);
  if (pool.free_list == nullptr) {
    void* chunk =
        rce_table.growth_allowed == 1 ? brimheap_calloc(1, sizeof(rce_pool_chunk<T>)) : nullptr;
    if (chunk == nullptr) ERR_FATAL("no resource, pool expansion exhausted");
    add_chunk(pool, static_cast<rce_pool_chunk<T>*>(chunk));
  }
  T* element = pool.free_list;
  pool.free_list = free_link(*element);
  hand_out(*element);
  return element;
}

template <typename T>
void pool_give(rce_pool_type<T>& pool, T* element) {
  SyncScope lock(rce_table.pool_lock);
  free_link(*element) = pool.free_list;
  pool.free_list = element;
}

void build_table() {
  DALSYS_InitOnce(nullptr);
  DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &rce_table.table_lock, &rce_table.table_lock_storage);
  DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &rce_table.pool_lock, &rce_table.pool_lock_storage);
  {
    SyncScope lock(rce_table.table_lock);
    rce_table.growth_allowed = 1;
    for (auto& bucket : rce_table.buckets) bucket.store(nullptr, std::memory_order_relaxed);
    add_chunk(rce_table.handle_pool, &g_first_handle_chunk);
    add_chunk(rce_table.node_pool, &g_first_node_chunk);
  }
  // Pairs with the acquire in rce_init: whoever sees the marker sees the
  // locks and pools made above.
  rce_table.marker.store(RCE_TABLE_READY, std::memory_order_release);
}

}  // namespace

void rce_init() {
  if (rce_table.marker.load(std::memory_order_acquire) == RCE_TABLE_READY) return;
  std::call_once(g_build_once, build_table);
}

uint32_t rce_name_hash(const char* name) {
  uint32_t h = 0;
  for (const auto* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c) {
    h = (h << 4) + *c;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h % RCE_BUCKETS;
}

rce_handle_type* rce_search_name(const char* name) {
  if (name == nullptr) return nullptr;
  rce_init();
  // Pairs with the release in rce_create_name: a handle seen through a
  // bucket head is complete, and so is every handle linked below it.
  rce_handle_type* handle = rce_table.buckets[rce_name_hash(name)].load(std::memory_order_acquire);
  for (; handle != nullptr; handle = handle->bucket_link) {
    if (handle->name == name || std::strcmp(handle->name, name) == 0) return handle;
  }
  return nullptr;
}

rce_handle_type* rce_create_name(const char* name) {
  // Names are never removed: one found without the table lock stays valid,
  // which spares the lock on every use of an existing name.
  if (rce_handle_type* found = rce_search_name(name)) return found;
  if (name == nullptr) return nullptr;
  SyncScope table_lock(rce_table.table_lock);
  if (rce_handle_type* found = rce_search_name(name)) return found;
  rce_handle_type* handle = rce_handle_alloc();
  const size_t size = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(brimheap_malloc(size));
  if (copy == nullptr) {
    rce_handle_free(handle);
    return nullptr;
  }
  std::memcpy(copy, name, size);
  handle->name = copy;
  handle->registrations = nullptr;
  SyncScope pool_lock(rce_table.pool_lock);
  std::atomic<rce_handle_type*>& bucket = rce_table.buckets[rce_name_hash(copy)];
  handle->bucket_link = bucket.load(std::memory_order_relaxed);
  bucket.store(handle, std::memory_order_release);
  return handle;
}

rce_handle_type* rce_handle_alloc() {
  return pool_take(rce_table.handle_pool);
}
void rce_handle_free(rce_handle_type* handle) {
  pool_give(rce_table.handle_pool, handle);
}
rce_node_type* rce_node_alloc() {
  return pool_take(rce_table.node_pool);
}
void rce_node_free(rce_node_type* node) {
  pool_give(rce_table.node_pool, node);
}

void rce_handle_lock(rce_handle_type* handle) {
  if (handle != nullptr) DALSYS_SyncEnter(handle->lock);
}

void rce_handle_unlock(rce_handle_type* handle) {
  if (handle != nullptr) DALSYS_SyncLeave(handle->lock);
}

// ---- the three interfaces' names for the one table

int rcevt_init() {
  rce_init();
  return 1;
}
int rcesn_init() {
  return rcevt_init();
}
int rcecb_init() {
  return rcevt_init();
}

rce_handle_type* rcevt_search_name(const char* name) {
  return rce_search_name(name);
}
rce_handle_type* rcesn_search_name(const char* name) {
  return rce_search_name(name);
}
rce_handle_type* rcecb_search_name(const char* name) {
  return rce_search_name(name);
}
rce_handle_type* rcevt_create_name(const char* name) {
  return rce_create_name(name);
}
rce_handle_type* rcesn_create_name(const char* name) {
  return rce_create_name(name);
}
rce_handle_type* rcecb_create_name(const char* name) {
  return rce_create_name(name);
}
