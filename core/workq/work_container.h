// Work containers: a queue of work items of one size, drawn from the
// container's own element pool, and the handler a work queue (work_queue.h)
// calls for each item.
//
// An item is a pool element that starts with a CoreWorkItemHeader (a link
// and the keep word); callers see only the bytes after it.  Putting an item
// into an empty container wakes the container's work queue; putting into a
// non-empty one does not, because the queue drains a container completely
// before it waits again.  An item is on at most one list at a time: putting
// a queued item again changes nothing.
//
// Lock order: a queue's sync, then a container's sync.  The container's sync
// guards its item list and its queue pointer; the pool has its own lock.
//
// Context: any thread.  Blocks: only on the container's sync and the pool's
// lock.
#pragma once

#include <cstdint>

#include "core/osal/core_pool.h"
#include "devaccess/devaccess.h"

struct CoreWorkContainer;
struct CoreWorkQueue;

// What precedes every item.  `keep` is the caller's: non-zero keeps the
// element out of the pool when the item is freed (the caller reuses it).
struct CoreWorkItemHeader {
  CoreWorkItemHeader* next;  // link of the item list; guarded by the container's sync
  uint32_t keep;
};
inline constexpr uint32_t CORE_WORK_ITEM_HEADER_BYTES = sizeof(CoreWorkItemHeader);

// Called by the queue's loop for each item, with the queue's sync held.
using CoreWorkHandler = void (*)(void* item);
using CoreWorkPutOp = int (*)(CoreWorkContainer* container, void* item);
using CoreWorkGetOp = int (*)(CoreWorkContainer* container, void** out_item);
using CoreWorkFreeOp = int (*)(CoreWorkContainer* container, void* item);

struct CoreWorkItemList {
  CoreWorkItemHeader* head;  // guarded by the container's sync
  CoreWorkItemHeader* tail;  // guarded by the container's sync
  CorePool pool;             // elements of item size + CORE_WORK_ITEM_HEADER_BYTES
  uint32_t count;            // items on the list; guarded by the container's sync
};

struct CoreWorkContainer {
  CoreWorkPutOp put;        // CoreWorkContainer_PutAndSignal
  CoreWorkGetOp get;        // CoreWorkContainer_Get
  CoreWorkHandler handler;  // run by the loop for each item
  CoreWorkFreeOp free;      // CoreWorkContainer_Free
  DALSYSSyncHandle sync;    // attribute 0x10
  CoreWorkQueue* queue;     // null until added; guarded by sync (and the queue's sync)
  CoreWorkContainer* next;  // next container of the queue; guarded by the queue's sync
  CoreWorkItemList* items;
};

// Makes a container whose pool holds `initial_count` items of `item_size`
// bytes and grows by `growth_count` items (0: by chunks of the first chunk's
// size, the pool's rule).
//   out  receives the container (Core_Malloc memory, lives for the process)
// Returns:
//   0          *out is the container.
//   -1         a null `out`, or the container or its item list cannot be
//              allocated (nothing is left; *out is null).
//   other      the device layer's error when the sync cannot be made
//              (the container is freed; *out is null).
// Fatal: an initial count of 0 or a first chunk that cannot be allocated.
int CoreWorkContainer_Create(CoreWorkContainer** out, CoreWorkHandler handler,
                             uint32_t initial_count, uint32_t growth_count, uint32_t item_size);

// Takes a zeroed item (header included) from the container's pool.
// Returns 0 with *out_item set, or -1 with *out_item null for a null
// container, a missing list or a pool that is empty and cannot grow.
int CoreWorkContainer_AllocItem(CoreWorkContainer* container, void** out_item);

// Queues `item` at the tail (at_tail 1) or the head (any other value).  An
// item already queued stays where it is.  When the list was empty and the
// container belongs to a queue, the queue's work event is triggered unless
// `no_signal` is set.
// Returns 0 (or the trigger's result), or -1 for a null container or item.
int CoreWorkContainer_Put(CoreWorkContainer* container, void* item, uint32_t at_tail,
                          uint32_t no_signal);

// CoreWorkContainer_Put at the tail with signalling.
int CoreWorkContainer_PutAndSignal(CoreWorkContainer* container, void* item);

// Takes the head item.  Returns 0 with *out_item set, or -1 with *out_item
// null when the list is empty or an argument is null.
int CoreWorkContainer_Get(CoreWorkContainer* container, void** out_item);

// Returns a handled item to the pool, unless its keep word is set.
// Returns 0, or -1 for a null container or item.
int CoreWorkContainer_Free(CoreWorkContainer* container, void* item);

// The header of an item handed out by CoreWorkContainer_AllocItem.
inline CoreWorkItemHeader* CoreWorkItem_Header(void* item) {
  return reinterpret_cast<CoreWorkItemHeader*>(static_cast<char*>(item) -
                                               CORE_WORK_ITEM_HEADER_BYTES);
}
