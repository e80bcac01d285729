// The osal layer: the operating-system interface of the diagnostics client
// and the heap.  Threads with a signal object of their own (kept in a table
// of 30), signal waits, millisecond timers that set signals or call
// functions (over the timer client of tasks/), mutexes, critical sections,
// priorities and sleep.
//
// Results: OSAL_SUCCESS, OSAL_FAILURE, or OSAL_NULL_PTR_RECVD for a null
// argument; calls that return something else say so.  Every call may be made
// from any thread; timer notifications run on the timer client's worker.
// osal_init runs in init group 1 after timer_client_user_init (the timer
// groups need the timer client).
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "tasks/tasks.h"

inline constexpr int OSAL_SUCCESS = 0;
inline constexpr int OSAL_FAILURE = 1;
inline constexpr int OSAL_NULL_PTR_RECVD = 2;

using osal_sigs_t = uint32_t;
using osal_timer_t = timer_type;
using osal_timer_cnt_t = uint64_t;
using osal_crit_sect_t = velo_mutex;
using osal_timer_cb_type = timer_t1_cb_type;
using osal_thread_entry_t = velo_thread_entry;

// A mutex of the layer: a recursive kernel mutex and the name it is known by.
struct osal_mutex_arg_t {
  velo_mutex handle;
  const char* name;
};

// Set on a thread's signal object once the thread has been created; the
// thread waits for it (osal_wait_reserved_sig) before it relies on its
// object being complete.
inline constexpr osal_sigs_t OSAL_RESERVED_SIG = 0x8000;
inline constexpr uint32_t OSAL_MAX_THREADS = 30;

// A thread of the layer (caller-owned).
struct osal_tcb_t {
  velo_thread_id thread_id;  // written before the thread runs
  velo_signal signal;        // the thread's signals
  velo_mutex mutex;
};

// Attributes of a new thread (caller-owned).
struct osal_thread_attr_t {
  uint32_t stack_size;           // bytes; the kernel gets 8 fewer
  osal_thread_entry_t start_func;
  void* arg;
  const char* name;              // at most 16 bytes are used
  uint32_t priority;
  void* stack_address;           // rounded up to 8 for the kernel
};

// Once: the thread table's mutex and the two timer groups (deferrable, and
// not).  Returns 0.
int osal_init();

// Creates a thread running attr->start_func(attr->arg).  Its table slot is
// taken before the thread starts, and the thread is entered in it before it
// can look itself up.
// Returns OSAL_SUCCESS (the reserved signal is set), OSAL_FAILURE with 30
// live threads (after a line on stderr) or when the kernel refuses the
// thread, OSAL_NULL_PTR_RECVD for a null argument.
int osal_create_thread(osal_tcb_t* thread, const osal_thread_attr_t* attr);
// Takes a thread out of the table (join it first).  OSAL_FAILURE when it is
// not in the table.
int osal_delete_thread(osal_tcb_t* thread);
// The calling thread's object, or null for a thread not made here.
osal_tcb_t* osal_thread_self();
// Waits for the thread to end; its exit status goes to *status (may be null).
int osal_thread_join(osal_tcb_t* thread, int* status);
[[noreturn]] void osal_thread_exit();
int osal_get_priority();
// Returns the previous priority.
int osal_set_own_priority(uint32_t priority);

// ---------------------------------------------------------------- signals
int osal_get_sigs(osal_tcb_t* thread, osal_sigs_t* sigs);
// Clears mask's bits; *previous gets the bits as they were.
int osal_reset_sigs(osal_tcb_t* thread, osal_sigs_t mask, osal_sigs_t* previous);
// Blocks until a bit of mask is set; returns the thread's bits (0 for null).
osal_sigs_t osal_wait(osal_tcb_t* thread, osal_sigs_t mask);
// Waits for OSAL_RESERVED_SIG and clears it.
int osal_wait_reserved_sig(osal_tcb_t* thread);

// ---------------------------------------------------------------- timers
// The timer word is cleared, then defined to set mask on the thread's
// signal object (non-deferrable group; _deferrable: deferrable group).
// OSAL_FAILURE when the timer client refuses.
int osal_def_timer(osal_timer_t* timer, osal_tcb_t* thread, osal_sigs_t mask);
int osal_def_timer_deferrable(osal_timer_t* timer, osal_tcb_t* thread, osal_sigs_t mask);
// The same, calling function(data) on expiry.
int osal_def_timer_cb(osal_timer_t* timer, uint32_t unused, osal_timer_cb_type function,
                      timer_cb_data_type data);
int osal_def_timer_cb_deferrable(osal_timer_t* timer, uint32_t unused,
                                 osal_timer_cb_type function, timer_cb_data_type data);
// Arms a timer once.
int osal_set_timer(osal_timer_t* timer, osal_timer_cnt_t time, timer_unit_type unit);
// Stops a timer; a timer that was not running or is unknown is no failure.
int osal_reset_timer(osal_timer_t* timer);
// Arms the timer for `ms` and waits for a bit of mask; returns the bits (0
// for a null thread or timer).
osal_sigs_t osal_timed_wait(osal_tcb_t* thread, osal_sigs_t mask, osal_timer_t* timer,
                            osal_timer_cnt_t ms);
// Stops and undefines a timer; OSAL_FAILURE when the undefine fails.
int osal_delete_timer(osal_timer_t* timer);
// Ticks left on the timer (0 for null or not running).
osal_timer_cnt_t osal_get_remaining_time(osal_timer_t* timer);
void osal_sleep(uint32_t duration, timer_unit_type unit, uint32_t non_deferrable);

// ---------------------------------------------------------------- mutual exclusion
int osal_init_crit_sect(osal_crit_sect_t* crit);
int osal_enter_crit_sect(osal_crit_sect_t* crit);
int osal_exit_crit_sect(osal_crit_sect_t* crit);
int osal_init_mutex(osal_mutex_arg_t* mutex);
// Recursive; nothing for null.
void osal_lock_mutex(osal_mutex_arg_t* mutex);
void osal_unlock_mutex(osal_mutex_arg_t* mutex);

void osal_noop();
