// G-Link lists and the os wrappers over the kernel and the heap.
#include <cstdlib>

#include "ipc/glink/glink.h"

void glink_list_init(glink_list* list) {
  *list = glink_list{};
}

// The link lives inside the element, so nothing is allocated. An element must not be in another
// list, because its next pointer is overwritten here.
void glink_list_append(glink_list* list, glink_list_link* element) {
  element->next = nullptr;
  if (list->tail != nullptr) {
    list->tail->next = element;
  } else {
    list->head = element;
  }
  list->tail = element;
  ++list->count;
}

// Walks from the head, so the cost grows with the list. Removing the only element leaves head and
// tail both null, which the next append relies on to set the head.
int glink_list_remove(glink_list* list, glink_list_link* element) {
  glink_list_link* previous = nullptr;
  for (glink_list_link* at = list->head; at != nullptr; previous = at, at = at->next) {
    if (at != element) continue;
    if (previous != nullptr) {
      previous->next = at->next;
    } else {
      list->head = at->next;
    }
    if (list->tail == at) list->tail = previous;
    at->next = nullptr;
    --list->count;
    return 0;
  }
  return -1;
}

// Null for an empty list, which is what ends the freeing loop in close_channel.
glink_list_link* glink_list_first(const glink_list* list) {
  return list->head;
}

uint32_t glink_list_count(const glink_list* list) {
  return list->count;
}

int glink_os_lock_init(glink_os_cs_type* lock) {
  velo_mutex_init(lock);
  return 1;
}

int glink_os_lock_deinit(glink_os_cs_type* lock) {
  velo_mutex_destroy(lock);
  return 1;
}

void glink_os_lock_acquire(glink_os_cs_type* lock) {
  velo_mutex_lock(lock);
}

void glink_os_lock_release(glink_os_cs_type* lock) {
  velo_mutex_unlock(lock);
}

void glink_os_free(void* pointer) {
  std::free(pointer);
}
