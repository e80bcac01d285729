// Device-layer work loops: a named thread that runs, one at a time and in
// trigger order, the callbacks of the work-loop events bound to it.
//
// This header holds the loop object and the binding calls that events use:
// binding an event to a loop, queueing a triggered event on its loop's
// pending list, and unbinding it.  The pending list is guarded by the loop's
// synchronisation object; a binding is on at most one pending list at a time
// (its queued flag, tested and set under that object).
//
// Context: any thread.  Blocks: only on the loop's synchronisation object.
#pragma once

#include <cstdint>

#include "devaccess/dalsys_objects.h"
#include "platform/platform.h"

using DALSYSWorkLoopHandle = void*;

// Bits of a loop's signal.
inline constexpr uint32_t DALSYS_WORKLOOP_SIGNAL_WORK = 0x1;
inline constexpr uint32_t DALSYS_WORKLOOP_SIGNAL_STOP = 0x2;

struct DALSYSWorkLoopObj {
  DALSYSObjectHeader header;          // type 4; attribute bits 4-19 hold the priority
  velo_thread_id creator;             // thread that registered the loop
  uintptr_t owner_address;            // return address of the registering call
  DALSYSSyncHandle sync;              // boosting object; guards the pending list
  velo_signal signal;                 // DALSYS_WORKLOOP_SIGNAL_*
  velo_thread_id thread;              // the loop's thread, all ones when none
  void* stack;                        // from DALSYS_Malloc
  DALSYSWorkLoopEvent* pending_head;  // guarded by sync
  DALSYSWorkLoopEvent* pending_tail;  // guarded by sync
};

// Binds a work-loop event (attribute 0x10) to a loop.
//   callback  runs on the loop's thread for each trigger that queued the event
//   sync      held around each callback run, or null
// Returns DAL_SUCCESS, or DAL_ERROR when the loop, the callback or the event
// is missing or the event is not a work-loop event (nothing changes).
int DALSYS_AddEventToWorkLoop(DALSYSWorkLoopHandle work_loop, DALSYSWorkLoopExecute callback,
                              void* context, DALSYSEventHandle event, DALSYSSyncHandle sync);

// Unbinds a work-loop event from the loop it is bound to (the binding names
// the loop; `work_loop` is only reported), taking it off the pending list
// when queued.  Returns DAL_SUCCESS, or DAL_ERROR for a missing or unbound
// event or one that is not a work-loop event.
int DALSYS_DeleteEventFromWorkLoop(DALSYSWorkLoopHandle work_loop, DALSYSEventHandle event);

// Queues a binding at the tail of its loop's pending list unless it is
// already queued, and wakes the loop.  Reached through a trigger of the event.
// Returns DAL_SUCCESS, or DAL_ERROR for a null or unbound binding.
int DALSYS_EnqueueAndTrigger(DALSYSWorkLoopEvent* binding);
