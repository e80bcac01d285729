// Queues: intrusive, singly linked FIFO queues of records.
//
// Each queued record embeds a q_link_type (its first member, by convention)
// and the queue header closes the list: the last link's next is the
// header's own head link, so an empty queue's head and tail both name the
// header.  Every operation except q_init and q_link takes the queue's
// recursive mutex for its whole work, so calls may come from any thread.  A
// walk with q_peek and q_next is not atomic as a whole: a caller that needs
// a stable walk serialises it itself.  A null argument ends the domain.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct q_link_type {
  q_link_type* next_ptr;  // null while the record is not queued
};

struct q_type {
  q_link_type link;       // link.next_ptr is the head: the first link, or &link when empty
  q_link_type* tail_ptr;  // the last link, or &link when empty
  int32_t cnt;            // links in the queue
  velo_mutex mutex;       // guards the three fields and the links
};

// Empties the queue and makes its mutex.  Returns q.
q_type* q_init(q_type* q);
// Marks a link as not queued (next = null).  The item is not used.  Returns link.
q_link_type* q_link(void* item, q_link_type* link);
// Appends a link.
void q_put(q_type* q, q_link_type* link);
// Removes and returns the first link (its next becomes null), or null.
q_link_type* q_get(q_type* q);
// The first link without removing it, or null.
q_link_type* q_peek(q_type* q);
// The link after `link`, or null when `link` is the last.
q_link_type* q_next(q_type* q, q_link_type* link);
// Removes `link` from wherever it is; a link not in the queue is left alone.
void q_delete(q_type* q, q_link_type* link);
// Leaves the queue empty with null head and tail and destroys its mutex.
void q_destroy(q_type* q);
