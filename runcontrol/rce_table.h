// Internal to runcontrol/: the run-control handle table behind rcevt_, rcesn_
// and rcecb_ (runcontrol/runcontrol.h).
//
// Names hash into 31 buckets of handles.  Handles and registration nodes come
// from two pools of 16-element chunks (the first chunk of each is static,
// later ones come from the default heap) and are never handed back to the
// heap.  Handles are never freed once named, so a search walks a bucket
// without a lock: a bucket head is published with a release store after the
// handle is complete, and the links below it never change again.
//
// Locks (device-layer synchronisation objects, all recursive), in order:
//   table lock (create by name) -> pool lock (pools, bucket inserts);
//   handle lock (count, states, registrations) -> pool lock;
//   handle lock -> a POSIX waiter's mutex (kind 0x22/0x32 wakes and waits).
// Callbacks, predicates and wakes run with their handle's lock held, so the
// same thread may re-enter the handle from inside them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "devaccess/devaccess.h"
#include "runcontrol/runcontrol.h"
#include "tasks/tasks.h"

inline constexpr uint32_t RCE_HANDLE_MAGIC = 0xC00C1E00;
inline constexpr uint32_t RCE_NODE_MAGIC = 0xC00C1E11;
inline constexpr uint32_t RCE_TABLE_READY = 0xC00C1E00;
// Kind of a node taken from the pool but not yet filled.
inline constexpr uint32_t RCE_KIND_UNFILLED = 255;
inline constexpr uint32_t RCE_BUCKETS = 31;
inline constexpr size_t RCE_CHUNK_ELEMENTS = 16;

// One registration: a callback, an event waiter or a state observer.
struct rce_node_type {
  uint32_t kind;           // low byte: 0x11-0x13, 0x21-0x25, 0x31-0x35; RCE_KIND_UNFILLED
  uint32_t threshold;      // event waiters: the count that wakes them
  uintptr_t parameter[3];  // object, second word, predicate or contexts (by kind)
  rce_node_type* next;     // next registration; the free-list link while pooled
  uint32_t magic;          // RCE_NODE_MAGIC
  // Unregistered while a walk of its handle was running: skipped by every
  // walk and match, unlinked and pooled when the outermost walk ends (the
  // walk may still be about to step through it).
  bool retired;
};

// One name.  Every field but the name, the bucket link and the count is
// guarded by `lock`; name and bucket link never change once published.
struct rce_handle_type {
  const char* name;             // heap copy, terminated
  std::atomic<uint32_t> count;  // signals so far; written under `lock`
  uint32_t state;
  uint32_t previous_state;
  rce_node_type* registrations;  // newest first
  rce_handle_type* bucket_link;  // next in the bucket; the free-list link while pooled
  DALSYSSyncHandle lock;         // recursive, made with the handle's chunk
  uint32_t magic;                // RCE_HANDLE_MAGIC
  uint32_t walk_depth;           // walks of the registrations running now
  uint32_t retired_nodes;        // retired nodes waiting for the walks to end
  DALSYSSyncObj lock_storage;
};

template <typename T>
struct rce_pool_chunk {
  T elements[RCE_CHUNK_ELEMENTS];
  rce_pool_chunk* link;
};

// Guarded by the pool lock.
template <typename T>
struct rce_pool_type {
  rce_pool_chunk<T>* chunks;  // newest first
  T* free_list;
};

struct rce_table_type {
  std::atomic<rce_handle_type*> buckets[RCE_BUCKETS];  // inserts under the pool lock
  rce_pool_type<rce_handle_type> handle_pool;
  rce_pool_type<rce_node_type> node_pool;
  uint8_t growth_allowed;  // pools may take heap chunks
  DALSYSSyncHandle table_lock;
  DALSYSSyncHandle pool_lock;
  DALSYSSyncObj table_lock_storage;
  DALSYSSyncObj pool_lock_storage;
  // The guards' timer groups (callback lists, state notifications).
  timer_group_type rcecb_guard_group;
  timer_group_type rcesn_guard_group;
  std::atomic<uint32_t> marker;  // RCE_TABLE_READY once built
};

extern rce_table_type rce_table;

// Builds the table once; a concurrent first caller waits for it.
void rce_init();
// Bucket of a name, 0 to 30.
uint32_t rce_name_hash(const char* name);
// The shared search and create behind the three interfaces' calls.
rce_handle_type* rce_search_name(const char* name);
rce_handle_type* rce_create_name(const char* name);

// Pool operations, under the pool lock.  Taking from an empty pool adds a
// heap chunk; when that fails the domain ends ("no resource, pool expansion
// exhausted").  A node comes out with kind RCE_KIND_UNFILLED and no link; a
// handle with no registrations and no bucket link.  Giving back clears
// nothing.
rce_handle_type* rce_handle_alloc();
void rce_handle_free(rce_handle_type* handle);
rce_node_type* rce_node_alloc();
void rce_node_free(rce_node_type* node);

// Enter and leave a handle's lock; nothing for a null handle.
void rce_handle_lock(rce_handle_type* handle);
void rce_handle_unlock(rce_handle_type* handle);
