// Work containers: creation, items from the pool, put, get and free.
#include "core/workq/work_container.h"

#include <cstring>

#include "core/osal/core_mutex.h"
#include "core/workq/work_queue.h"

namespace {

using tp::dalsys::SyncScope;

// Inverse of CoreWorkItem_Header: callers hold the address just past the header, so queue code
// steps back on the way in and forward again here on the way out.
void* item_of(CoreWorkItemHeader* header) {
  return reinterpret_cast<char*>(header) + CORE_WORK_ITEM_HEADER_BYTES;
}

// Links `header` into an empty or non-empty list.  Returns true when the
// list was empty.  Caller holds the container's sync.
bool link_item(CoreWorkItemList* list, CoreWorkItemHeader* header, uint32_t at_tail) {
  // This null ends the list in the lone and tail cases; the head case overwrites it. With a
  // queued, putting b with at_tail 0 gives b, a and leaves the tail at a.
  header->next = nullptr;
  ++list->count;
  if (list->head == nullptr) {
    list->head = list->tail = header;
    return true;
  }
  if (at_tail == 1) {
    list->tail->next = header;
    list->tail = header;
  } else {
    header->next = list->head;
    list->head = header;
  }
  return false;
}

}  // namespace

int CoreWorkContainer_Create(CoreWorkContainer** out, CoreWorkHandler handler,
                             uint32_t initial_count, uint32_t growth_count, uint32_t item_size) {
  if (out == nullptr) return -1;
  *out = nullptr;
  auto* container = static_cast<CoreWorkContainer*>(Core_Malloc(sizeof(CoreWorkContainer)));
  if (container == nullptr) return -1;
  // Zeroing leaves queue and next null, which CoreWorkQueue_AddContainer requires before it
  // accepts the container.
  std::memset(container, 0, sizeof *container);
  const int sync_result = DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &container->sync, nullptr);
  if (sync_result != DAL_SUCCESS) {
    Core_Free(container);
    return sync_result;
  }
  auto* items = static_cast<CoreWorkItemList*>(Core_Malloc(sizeof(CoreWorkItemList)));
  if (items == nullptr) {
    DALSYS_DestroySyncObject(container->sync);
    Core_Free(container);
    return -1;
  }
  std::memset(items, 0, sizeof *items);
  {
    SyncScope scope(container->sync);
    // Elements hold the header too: with 8-byte pointers it takes 16 bytes, so 24-byte items ask
    // for 40-byte elements.
    CorePool_InitAlloc(&items->pool, item_size + CORE_WORK_ITEM_HEADER_BYTES, initial_count);
    if (growth_count != 0) CorePool_SetGrowth(&items->pool, growth_count);
    container->items = items;
  }
  container->put = CoreWorkContainer_PutAndSignal;
  container->get = CoreWorkContainer_Get;
  container->free = CoreWorkContainer_Free;
  container->handler = handler;
  *out = container;
  return 0;
}

int CoreWorkContainer_AllocItem(CoreWorkContainer* container, void** out_item) {
  if (out_item == nullptr) return -1;
  *out_item = nullptr;
  if (container == nullptr || container->items == nullptr) return -1;
  CorePool* pool = &container->items->pool;
  void* element = CorePool_Alloc(pool);
  if (element == nullptr) return -1;
  // A free element's first word is the pool's free-list link, the same place as header->next. Left
  // there, it could make Put take the item for a queued one and return 0 without linking it.
  std::memset(element, 0, pool->element_size);
  *out_item = item_of(static_cast<CoreWorkItemHeader*>(element));
  return 0;
}

int CoreWorkContainer_Put(CoreWorkContainer* container, void* item, uint32_t at_tail,
                          uint32_t no_signal) {
  if (container == nullptr || item == nullptr || container->items == nullptr) return -1;
  CoreWorkItemHeader* header = CoreWorkItem_Header(item);
  SyncScope scope(container->sync);
  CoreWorkItemList* list = container->items;
  // A lone queued item has no link but is the head and the tail.
  if (header->next != nullptr || header == list->head || header == list->tail) return 0;
  // link_item is evaluated first, so the item is queued even when no trigger follows. The queue
  // pointer is read under the same sync that CoreWorkQueue_AddContainer holds to set it.
  if (!link_item(list, header, at_tail) || no_signal != 0 || container->queue == nullptr) return 0;
  // Triggered before the sync is left: the loop cannot take the item before
  // the event is set, so it never sleeps on a trigger whose item it already
  // handled and wakes for nothing.
  return DALSYS_EventCtrlEx(container->queue->work_event, DALSYS_EVENT_CTRL_TRIGGER, 0, 0, 0);
}

int CoreWorkContainer_PutAndSignal(CoreWorkContainer* container, void* item) {
  return CoreWorkContainer_Put(container, item, 1, 0);
}

int CoreWorkContainer_Get(CoreWorkContainer* container, void** out_item) {
  if (out_item == nullptr) return -1;
  *out_item = nullptr;
  if (container == nullptr || container->items == nullptr) return -1;
  SyncScope scope(container->sync);
  CoreWorkItemList* list = container->items;
  CoreWorkItemHeader* header = list->head;
  if (header == nullptr) return -1;
  list->head = header->next;
  // A stale tail would make Put mistake this item for a queued one when it is put again.
  if (list->head == nullptr) list->tail = nullptr;
  --list->count;
  // A null link marks the item as off the list, so a kept item can be put again.
  header->next = nullptr;
  *out_item = item_of(header);
  return 0;
}

int CoreWorkContainer_Free(CoreWorkContainer* container, void* item) {
  if (container == nullptr || item == nullptr || container->items == nullptr) return -1;
  CoreWorkItemHeader* header = CoreWorkItem_Header(item);
  // The item must already have left the list through Get, since nothing here unlinks it. The keep
  // word is not cleared, so later frees skip the element too until the caller resets it.
  if (header->keep == 0) CorePool_Free(&container->items->pool, header);
  return 0;
}
