// Device-layer work loops: a named thread that runs, one at a time and in
// trigger order, the callbacks of the work-loop events bound to it.
//
// Registering a loop starts its thread.  Binding a work-loop event to the
// loop and triggering the event queues it on the loop's pending list (once,
// however often it is triggered before it runs) and wakes the thread, which
// runs the pending callbacks in order, each without the list's lock and under
// the event's own synchronisation object when it was bound with one.  A
// callback that returns 1 ends the loop's thread; destroying the loop stops
// its thread (pending work is then not run), waits for it and frees the loop.
// Live loops are kept in a 32-slot tracking table for crash tools.
//
// Lock order: a loop's synchronisation object guards its pending list and is
// never held while a callback runs; the tracking lock guards the tracking
// table and is taken with no other lock held.  A binding is on at most one
// pending list at a time (its queued flag, tested and set under the loop's
// object).
//
// Context: any thread, except that a loop is never destroyed from its own
// thread (the thread runs on the loop's resources).  Events still bound to a
// loop must be unbound or destroyed before the loop is destroyed.
#pragma once

#include <atomic>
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
  velo_thread_id thread;              // the loop thread's kernel id, all ones when none;
                                      // written by that thread, read atomically
  pthread_t posix_thread;             // the loop's thread, when thread_started
  bool thread_started;                // set once the thread was created
  void* stack;                        // from DALSYS_Malloc (recorded as the thread's stack)
  DALSYSWorkLoopEvent* pending_head;  // guarded by sync
  DALSYSWorkLoopEvent* pending_tail;  // guarded by sync
};

// Priority of a loop registered with 0 or a priority above 255.
inline constexpr uint32_t DALSYS_WORKLOOP_DEFAULT_PRIORITY = 102;
inline constexpr uint32_t DALSYS_WORKLOOP_MAX_PRIORITY = 255;
// Result of a callback that ends its loop's thread.
inline constexpr uint32_t DALSYS_WORKLOOP_EXIT = 1;
inline constexpr uint32_t DALSYS_WORKLOOP_TRACKING_SLOTS = 32;
inline constexpr velo_thread_id DALSYS_WORKLOOP_NO_THREAD = ~velo_thread_id{0};

// The tracking table of live loops, read by crash tools; tests read it under
// its lock.
struct DALSYSWorkLoopTracking {
  DALSYSSyncObj lock_memory;                                 // the tracking lock (attribute 0x10)
  std::atomic<DALSYSSyncHandle> lock;                        // null until DALSYSWorkLoopInit
  DALSYSWorkLoopObj* slots[DALSYS_WORKLOOP_TRACKING_SLOTS];  // guarded by lock
  uint32_t last_filled;  // the slot filled last; guarded by lock
  uint32_t size;         // slots scanned: 32 once initialised
};
extern DALSYSWorkLoopTracking dalsys_workloop_tracking;

// Creates the tracking lock (once) and sizes the tracking table.  A loop whose
// thread starts before this runs untracked.  Returns DAL_SUCCESS, or
// DAL_ERROR when the lock cannot be made (logged; loops then run untracked).
int DALSYSWorkLoopInit();

// Registers a work loop and starts its thread.
//   name        the thread's name (its first 16 bytes); must not be null or empty
//   stack_size  bytes allocated from the heap and recorded as the thread's stack
//   priority    1..255; 0 and anything above 255 give 102
//   max_events  not used (the loop records its caller's address instead)
//   out         receives the handle; cleared first
//   memory      sizeof(DALSYSWorkLoopObj) bytes of the caller's, or null
// Returns DAL_SUCCESS, or DAL_ERROR for a missing name or `out` or a thread
// that cannot be started (everything made is undone, *out stays null).  Heap
// exhaustion (or a stack size of 0) is fatal.
int DALSYS_RegisterWorkLoopEx(const char* name, uint32_t stack_size, uint32_t priority,
                              uint32_t max_events, DALSYSWorkLoopHandle* out, void* memory);

// Stops a loop's thread, waits until it has ended (a callback in progress
// finishes first), takes every event off the pending list unrun and frees the
// loop.  Blocks: until the thread has ended.  Returns DAL_SUCCESS, or
// DAL_ERROR when `work_loop` is not a live loop or the caller is the loop's
// own thread (nothing changes then).
int DALSYS_DestroyWorkLoopObject(DALSYSWorkLoopHandle work_loop);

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
