// runcontrol/: named objects that threads of the domain meet on.
//
// Prefixes: rcevt_, rcesn_, rcecb_, rce_.  Needs: the device layer's events
// and synchronisation objects (devaccess/), the task layer and the timer
// client (tasks/), the default heap (core/) and the fatal-error macros
// (base/).  It sits below the diagnostics client and the health monitor,
// which both meet other threads on these objects.
//
// One table of named handles serves three interfaces, so a name is one handle
// whichever interface created it:
// - events (rcevt_): a count that signals raise, and waiters woken when the
//   count reaches their threshold;
// - state notifications (rcesn_): a 32-bit state with observers whose
//   predicate decides, on each notification, whether they are woken;
// - callback lists (rcecb_): functions run, newest first, whenever the name
//   is signalled (an event signal runs its name's list before it counts).
//
// Handles live for the life of the domain.  Every call may be made from any
// thread.  Callbacks, predicates and wake-ups run on the signalling thread
// while it holds the handle's lock, which is recursive: they may register,
// unregister or signal on the same handle.  Callback runs are guarded for
// 10000 ms and state notifications for 100 ms (or the caller's limit) by a
// timer of the timer client; a run that overruns its guard ends the domain.
//
// A registration names a caller's object (an event, a mutex and condition, a
// signal object, a task): the object must outlive its registration.
// Unregister before the object goes; rcevt_wait_handle_obj leaves its
// registration in place for that reason.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "devaccess/devaccess.h"
#include "tasks/tasks.h"

// A named run-control object (runcontrol/rce_table.h).
struct rce_handle_type;

// ---------------------------------------------------------------- kinds

// Callbacks (rcecb).
inline constexpr uint32_t RCECB_KIND_FUNC = 0x11;       // function()
inline constexpr uint32_t RCECB_KIND_FUNC_CTX = 0x12;   // function(context): run, never registered
inline constexpr uint32_t RCECB_KIND_FUNC_CTX2 = 0x13;  // function(context 1, context 2)
// Event waiters (rcevt).
inline constexpr uint32_t RCEVT_KIND_DALSYS_EVENT = 0x21;
inline constexpr uint32_t RCEVT_KIND_POSIX_COND = 0x22;
inline constexpr uint32_t RCEVT_KIND_VELO_SIGNAL = 0x23;
inline constexpr uint32_t RCEVT_KIND_PAX_SIGS = 0x25;
// State observers (rcesn).
inline constexpr uint32_t RCESN_KIND_DALSYS_EVENT = 0x31;
inline constexpr uint32_t RCESN_KIND_POSIX_COND = 0x32;
inline constexpr uint32_t RCESN_KIND_VELO_SIGNAL = 0x33;
inline constexpr uint32_t RCESN_KIND_PAX_SIGS = 0x35;

using rcecb_func_type = void (*)();
using rcecb_ctx_func_type = void (*)(void* context);
using rcecb_ctx2_func_type = void (*)(void* context1, void* context2);

// An observer's predicate: 1 to have the observer woken, anything else not.
using rcesn_predicate_type = uint32_t (*)(rce_handle_type* handle);

// The caller's object records, one per waiter kind.  What each wake does:
//   DALSYS event  event control 0x100 (trigger)
//   POSIX cond    lock the mutex, signal the condition, unlock
//   velo signal   set the mask bits on the signal object
//   pax sigs      pax_set_sigs(tcb, mask)
// Two registrations are the same when kind and object (the first field) are.
struct rcevt_dalsys_record {
  DALSYSEventHandle event;
};
struct rcevt_posix_record {
  pthread_mutex_t* mutex;
  pthread_cond_t* cond;
};
struct rcevt_velo_record {
  velo_signal* signal;
  uint32_t mask;
};
struct rcevt_pax_record {
  pax_tcb_type* tcb;
  pax_sigs_type mask;
};

// An observer record: a waiter's object record and the predicate, e.g.
//   rcesn_velo_record observer{{&signal, 0x4}, rcesn_compare_changed};
template <typename WaiterRecord>
struct rcesn_observer_record {
  WaiterRecord object;
  rcesn_predicate_type predicate;
};
using rcesn_dalsys_record = rcesn_observer_record<rcevt_dalsys_record>;
using rcesn_posix_record = rcesn_observer_record<rcevt_posix_record>;
using rcesn_velo_record = rcesn_observer_record<rcevt_velo_record>;
using rcesn_pax_record = rcesn_observer_record<rcevt_pax_record>;

// ---------------------------------------------------------------- names
// Search returns the handle of a name, or null.  Create returns the handle of
// a name, made when absent; null for a null name or when there is no memory
// for the copy of the name.  The three interfaces' calls are one and the
// same.  Running out of handle memory is fatal.

rce_handle_type* rcevt_search_name(const char* name);
rce_handle_type* rcesn_search_name(const char* name);
rce_handle_type* rcecb_search_name(const char* name);
rce_handle_type* rcevt_create_name(const char* name);
rce_handle_type* rcesn_create_name(const char* name);
rce_handle_type* rcecb_create_name(const char* name);

// Make sure the table exists; each returns 1.  Any other call also makes it.
int rcevt_init();
int rcesn_init();
int rcecb_init();

// ---------------------------------------------------------------- events

// Registers a waiter of `kind` with threshold 1, woken by every later
// signal; a registration of the same kind and object is updated instead.
// `record` is the kind's rcevt_*_record.  Returns the handle, or null for a
// null handle or record, an unknown kind, or a null object (or condition).
rce_handle_type* rcevt_register_handle(rce_handle_type* handle, uint32_t kind, const void* record);
// The same on the handle of `name` (created when absent).
rce_handle_type* rcevt_register_name(const char* name, uint32_t kind, const void* record);
// Removes the waiter of the same kind and object.  Returns the handle, or null
// when none matched.
rce_handle_type* rcevt_unregister_handle(rce_handle_type* handle, uint32_t kind,
                                         const void* record);

// Runs the name's callback list (10000 ms guard), then adds one to the count
// and wakes every waiter whose threshold the count has reached.  Returns the
// handle; null for a null handle (or a name that cannot be created).
rce_handle_type* rcevt_signal_handle(rce_handle_type* handle);
rce_handle_type* rcevt_signal_name(const char* name);

// Blocks the caller on its object until the count reaches `threshold`.
// Returns at once, registering nothing, when the count already has.
// Otherwise the waiter is registered (or updated) with the threshold and
// STAYS registered: the caller unregisters it once it no longer wants its
// object woken.  A wake that finds the count still short (a spurious or
// stale wake-up) waits again.  POSIX cond: the mutex must not be held by the
// caller; it is locked for the wait and unlocked again before return (wakes
// take it under the handle's lock, so nobody may signal the handle while
// holding it).  pax sigs: the tcb must be the caller's own (pax_wait waits on
// the caller).
// Blocks: until the threshold.  Returns the handle, or null for what
// rcevt_register_handle refuses, another task's tcb, or an object whose wait
// fails (a device-layer event the caller does not own).
rce_handle_type* rcevt_wait_handle_obj(rce_handle_type* handle, uint32_t threshold, uint32_t kind,
                                       const void* record);
// Blocks until the count reaches `threshold`, on a device-layer event of the
// caller's frame that is unregistered again before return.  Returns the
// handle, or null for a null handle or when the event cannot be made.
rce_handle_type* rcevt_wait_count_handle(rce_handle_type* handle, uint32_t threshold);
rce_handle_type* rcevt_wait_count_name(const char* name, uint32_t threshold);

// The count, and the number of waiters; each creates the name when absent and
// gives 0 when it cannot.
uint32_t rcevt_get_count_name(const char* name);
uint32_t rcevt_count_waiters_name(const char* name);

// ---------------------------------------------------------------- state notifications

// Registers an observer of `kind`; one of the same kind and object is
// updated (its predicate, and for all but the DALSYS event its second word).
// `record` is the kind's rcesn_*_record.  Returns the handle, or null for a
// null handle or record, an unknown kind, a null object or a null predicate.
rce_handle_type* rcesn_register_handle(rce_handle_type* handle, uint32_t kind, const void* record);
// Removes the observer of the same kind and object.  Returns the handle, or
// null when none matched.
rce_handle_type* rcesn_unregister_handle(rce_handle_type* handle, uint32_t kind,
                                         const void* record);
// Number of observers; 0 for a null handle.
uint32_t rcesn_count_observers_handle(rce_handle_type* handle);

// The state.  A null handle is fatal ("Null RCESN handle.").
uint32_t rcesn_get_state_handle(rce_handle_type* handle);
// Stores a state without notifying (the previous state stays); returns the
// old state.  A null handle is fatal.
uint32_t rcesn_set_state_handle(rce_handle_type* handle, uint32_t state);

// Notifies `state`: the old state becomes the previous state, then each
// observer whose predicate answers 1 is woken.  With a limit the observers
// run under a guard of *limit_ms milliseconds, and the milliseconds left are
// written back; null: no guard.  Returns the handle (null for null).
rce_handle_type* rcesn_signal_handle_limit(rce_handle_type* handle, uint32_t state,
                                           uint32_t* limit_ms);
// The same with a limit of 100 ms.
rce_handle_type* rcesn_signal_handle(rce_handle_type* handle, uint32_t state);

// The stock predicate: 1 when the state differs from the previous state.
uint32_t rcesn_compare_changed(rce_handle_type* handle);

// Init group 1: makes the state guard's timer group deferrable and enables
// it; a failure is fatal.  Returns 0.
int rcesn_timer_init();
// The state guard's expiry: ends the domain.
void rcesn_runtime_exceeded_cb(timer_cb_data_type data);

// ---------------------------------------------------------------- callback lists

// Adds function() to the list (newest runs first) unless it is there.
// Returns the handle, or null for a null handle or function.
rce_handle_type* rcecb_register_handle(rce_handle_type* handle, rcecb_func_type function);
// Adds function(context1, context2) unless the same three are there.
rce_handle_type* rcecb_register_ctx_handle(rce_handle_type* handle, rcecb_ctx2_func_type function,
                                           void* context1, void* context2);
// The same on the handle of `name` (created when absent).
rce_handle_type* rcecb_register_name(const char* name, rcecb_func_type function);
rce_handle_type* rcecb_register_ctx_name(const char* name, rcecb_ctx2_func_type function,
                                         void* context1, void* context2);

// Remove the matching callback.  Return the handle, or null when none
// matched.  The by-name calls create an absent name first (and then find
// nothing).  A callback removed while the list runs is not called after.
rce_handle_type* rcecb_unregister_handle(rce_handle_type* handle, rcecb_func_type function);
rce_handle_type* rcecb_unregister_ctx_handle(rce_handle_type* handle, rcecb_ctx2_func_type function,
                                             void* context1, void* context2);
rce_handle_type* rcecb_unregister_name(const char* name, rcecb_func_type function);
rce_handle_type* rcecb_unregister_ctx_name(const char* name, rcecb_ctx2_func_type function,
                                           void* context1, void* context2);

// Runs the list, newest first.  With a limit the run is guarded for
// *limit_ms milliseconds (0 is fatal: "Assertion 0 failed") and the
// milliseconds left are written back; null: no guard.  Callbacks registered
// during the run wait for the next one.  Returns the handle (null for null).
rce_handle_type* rcecb_signal_handle_limit(rce_handle_type* handle, uint32_t* limit_ms);
// The same with a limit of 10000 ms.
rce_handle_type* rcecb_signal_handle(rce_handle_type* handle);

// Init group 1: the callback guard's timer group, as rcesn_timer_init.
int rcecb_timer_init();
// The callback guard's expiry: ends the domain, naming the list's head.
void rcecb_runtime_exceeded_cb(timer_cb_data_type data);
