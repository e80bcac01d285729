// Work queues: a device-layer work loop that serves one or more work
// containers (work_container.h) in a fixed priority order.
//
// The loop's one callback never returns: it waits on the queue's work event,
// then, holding the queue's sync, drains the first container completely and
// takes one item at a time from each later container in list order, going
// back to the first container after every item it took.  It waits again only
// when every container was seen empty, so a put that found its container
// empty (and signalled) is never missed, and a put into a non-empty one
// needs no signal.
//
// Event ownership: the work event is reset by the loop's thread, which makes
// it the event's owner (the only waiter); the started event is reset by the
// creating thread, which waits on it until the loop runs.
//
// A queue lives for the process: its loop's thread never ends.
//
// Context: any thread.  Handlers run on the loop's thread with the queue's
// sync held.
#pragma once

#include <cstdint>

#include "core/workq/work_container.h"
#include "devaccess/devaccess.h"

struct CoreWorkQueue {
  DALSYSWorkLoopHandle loop;
  DALSYSEventHandle loop_event;     // work-loop event (0x10) running the loop's callback
  DALSYSEventHandle work_event;     // plain (0x100): work arrived; owned by the loop's thread
  DALSYSEventHandle started_event;  // plain (0x100): the loop runs; owned by the creator
  DALSYSSyncHandle sync;            // 0x10; held while the loop drains
  CoreWorkContainer* first;         // guarded by sync
};

// Makes a queue and starts its loop thread `name` (the work loop's stack
// size and priority rules apply).  Blocks until the loop runs.
// Returns:
//   0      *out is the queue.
//   -1     a null name or `out`, or no memory.
//   other  the failing step's result; what the earlier steps made is undone
//          in reverse order (the loop event is unbound before its loop is
//          destroyed), the queue is freed and *out is null.
int CoreWorkQueue_Create(const char* name, uint32_t stack_bytes, uint32_t priority,
                         CoreWorkQueue** out);

// Appends `container` to the queue's list (under the queue's sync, which the
// loop holds while it walks the list).  Items the container already holds
// wait for the queue's next trigger (CoreWorkQueue_Signal).
// Returns 0, or -1 for null arguments, a queue without sync, or a container
// that already has a queue or a next link (nothing changes).
int CoreWorkQueue_AddContainer(CoreWorkContainer* container, CoreWorkQueue* queue);

// Triggers the work event of the container's queue.  Returns the trigger's
// result.  Fatal: a null container or one without a queue.
int CoreWorkQueue_Signal(CoreWorkContainer* container);
