// Queues: the header's head link closes the list, so appending to an empty
// queue sets the head through the tail, like any other append.
#include "core/osal/queue.h"

#include "base/fatal.h"

// Implements a locked first-in, first-out queue as a ring of links embedded in the callers' items.
// The header's link is both the start and the end mark, tail_ptr names the last link or the header
// when empty, and cnt decides whether there is anything to take. Items are never copied or freed.
// q_init must run before the other queue calls, and q_destroy ends the queue's use.
ERR_FATAL_SOURCE("queue")

namespace {

q_link_type* end_of(q_type* q) { return &q->link; }

struct QueueLock : tp::VeloRLock {
  explicit QueueLock(q_type* q) : tp::VeloRLock(&q->mutex) {}
};

}  // namespace

q_type* q_init(q_type* q_ptr) {
  ERR_ASSERT(q_ptr != NULL);
  q_ptr->link.next_ptr = end_of(q_ptr);
  q_ptr->tail_ptr = end_of(q_ptr);
  q_ptr->cnt = 0;
  velo_mutex_init(&q_ptr->mutex);
  return q_ptr;
}

q_link_type* q_link(void* /*item*/, q_link_type* link_ptr) {
  ERR_ASSERT(link_ptr != NULL);
  link_ptr->next_ptr = nullptr;
  return link_ptr;
}

void q_put(q_type* q_ptr, q_link_type* link_ptr) {
  ERR_ASSERT(q_ptr != NULL);
  ERR_ASSERT(link_ptr != NULL);
  QueueLock lock(q_ptr);
  link_ptr->next_ptr = end_of(q_ptr);
  q_ptr->tail_ptr->next_ptr = link_ptr;
  q_ptr->cnt += 1;
  q_ptr->tail_ptr = link_ptr;
}

q_link_type* q_get(q_type* q_ptr) {
  ERR_ASSERT(q_ptr != NULL);
  QueueLock lock(q_ptr);
  if (q_ptr->cnt <= 0) return nullptr;
  q_link_type* link = q_ptr->link.next_ptr;
  q_ptr->link.next_ptr = link->next_ptr;
  q_ptr->cnt -= 1;
  // Removing the last item must point the tail back at the header, or the next q_put would append
  // to a link that has left the queue.
  if (link->next_ptr == end_of(q_ptr)) q_ptr->tail_ptr = end_of(q_ptr);
  link->next_ptr = nullptr;
  return link;
}

q_link_type* q_peek(q_type* q_ptr) {
  ERR_ASSERT(q_ptr != NULL);
  QueueLock lock(q_ptr);
  return q_ptr->cnt > 0 ? q_ptr->link.next_ptr : nullptr;
}

// The given link must still be in this queue, since its next pointer is followed as it stands.
q_link_type* q_next(q_type* q_ptr, q_link_type* q_link_ptr) {
  ERR_ASSERT(q_ptr != NULL);
  ERR_ASSERT(q_link_ptr != NULL);
  QueueLock lock(q_ptr);
  q_link_type* next = q_link_ptr->next_ptr;
  return next == end_of(q_ptr) ? nullptr : next;
}

void q_delete(q_type* q_ptr, q_link_type* q_delete_ptr) {
  ERR_ASSERT(q_ptr != NULL);
  ERR_ASSERT(q_delete_ptr != NULL);
  QueueLock lock(q_ptr);
  // At most cnt links are walked, so a broken chain cannot loop for ever.
  q_link_type* prev = end_of(q_ptr);
  // A link that is not found leaves the queue unchanged, with no report to the caller.
  for (int32_t i = 0; i < q_ptr->cnt; ++i) {
    q_link_type* link = prev->next_ptr;
    if (link == q_delete_ptr) {
      prev->next_ptr = link->next_ptr;
      // When the only item is removed, prev is the header's link, which is the empty state q_init
      // sets up.
      if (q_ptr->tail_ptr == link) q_ptr->tail_ptr = prev;
      q_ptr->cnt -= 1;
      link->next_ptr = nullptr;
      return;
    }
    prev = link;
  }
}

void q_destroy(q_type* q_ptr) {
  ERR_ASSERT(q_ptr != NULL);
  {
    // The inner block releases the lock before the mutex is destroyed.
    QueueLock lock(q_ptr);
    q_ptr->link.next_ptr = nullptr;
    q_ptr->tail_ptr = nullptr;
    q_ptr->cnt = 0;
  }
  velo_mutex_destroy(&q_ptr->mutex);
}
