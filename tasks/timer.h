// The timer client: timers kept by the root domain's timer driver
// ("/dev/timers"), and the worker thread that performs their expiries.
//
// A timer is a caller-owned word whose address names it to the driver; the
// client writes nothing into it.  It is defined with a group and a
// notification, armed with a time, a reload (0: one-shot) and a unit, and
// undefined when done.  Every operation is one dak call; the client keeps no
// state beyond the driver handle, so all of them may be called from any
// thread once timer_client_user_init has run.  Notifications run on the
// worker thread "TIMER_CLIENT_<pid>", one after another, never on the
// caller's: a notification must not block for long (beyond 2 s it ends the
// domain), and must not undefine a timer whose own notification it waits
// for.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "tasks/pax.h"

// A timer: its address identifies it; the value is never read or written.
struct timer_type {
  uint32_t word;
};

// A group of timers, identified by its address.
struct timer_group_type {
  uint32_t word;
};

// Units of every time passed to the driver.  In the 32-bit calls unit 0 is a
// slow-clock tick of TIMER_SCLK_TICKS system-counter ticks.
// twin: platform/rootdomain/timers.h; tasks/timer_driver_contract_test.cpp.
enum timer_unit_type : uint32_t {
  T_TICK = 0,  // 19.2 MHz system-counter ticks
  T_USEC = 1,
  T_MSEC = 2,
  T_SEC = 3,
};
inline constexpr uint64_t TIMER_SCLK_TICKS = 586;

// What the worker does when a timer expires.
// twin: platform/rootdomain/timers.h; tasks/timer_driver_contract_test.cpp.
enum timer_notify_type : uint32_t {
  TIMER_NO_NOTIFY = 0,
  TIMER_SIGNAL_NOTIFY = 1,          // velo_signal_set(object, mask)
  TIMER_SIGNAL2_NOTIFY = 2,         // the same on a signal object of the second kind
  TIMER_PAX_SIGS_NOTIFY = 3,        // pax_set_sigs(tcb, mask)
  TIMER_FUNC1_NOTIFY = 4,           // function(data)
  TIMER_FUNC2_NOTIFY = 5,           // function(argument, data)
  TIMER_PAX_SIGS_FUNC1_NOTIFY = 6,  // type 3, then type 4
  TIMER_DEVICE_EVENT_NOTIFY = 7,    // device-layer event control 0x100 on *object
};

// Statuses: 0 success, the client's own refusal, the driver's answers.
// twin: platform/rootdomain/timers.h; tasks/timer_driver_contract_test.cpp.
using timer_error_type = int;
inline constexpr timer_error_type TE_SUCCESS = 0;
inline constexpr timer_error_type TE_INVALID_PARAMETERS = 6;  // refused by the client, nothing sent
inline constexpr timer_error_type TE_TIMER_NOT_ACTIVE = 13;   // driver: stop of a timer not armed
inline constexpr timer_error_type TE_TIMER_NOT_DEFINED = 14;  // driver: no such timer

using timer_cb_data_type = uintptr_t;
using timer_t1_cb_type = void (*)(timer_cb_data_type data);
using timer_t2_cb_type = void (*)(uintptr_t argument, timer_cb_data_type data);

// The client's groups: the default group (deferrable), used when a
// definition passes a null group, and the non-deferrable group.
extern timer_group_type timer_default_group;
extern timer_group_type timer_non_defer_group;

// Init group 1: opens "/dev/timers", starts the worker and sets up the two
// groups.  Failures end the domain.  A second call does nothing.  Returns 0.
int timer_client_user_init();

// Starts the worker thread "TIMER_CLIENT_<pid>" (priority 90, a 4096-byte
// heap stack).  Returns the kernel's result (0 when started).
int timer_client_create_worker(uint32_t pid);

// Marks a group deferrable or not.  TE_INVALID_PARAMETERS for a null group,
// for clearing the flag of the default group and for setting it on the
// non-deferrable group; otherwise the driver's status.
timer_error_type timer_group_set_deferrable(timer_group_type* group, bool deferrable);
timer_error_type timer_group_enable(timer_group_type* group);

// Defines a timer; a null group means the default group.  The driver takes
// the notification from what is given: tcb and function 6, tcb 3, function
// 4, neither none.  Before timer_client_user_init: fatal.
// TE_INVALID_PARAMETERS for a null timer or a flag above 1.
timer_error_type timer_def_core(timer_type* timer, timer_group_type* group, pax_tcb_type* tcb,
                                pax_sigs_type mask, timer_t1_cb_type function,
                                timer_cb_data_type data, uint32_t flag);
// timer_def_core with flag 1; a refusal ends the domain.
timer_error_type timer_def(timer_type* timer, timer_group_type* group, pax_tcb_type* tcb,
                           pax_sigs_type mask, timer_t1_cb_type function, timer_cb_data_type data);
// Defines a timer with an explicit notification; `object` is the signal
// object, TCB, function or pointer to the event handle the type needs, and
// `data` its mask or data word.
timer_error_type timer_def_notify_core(timer_type* timer, timer_group_type* group,
                                       timer_notify_type type, void* object,
                                       timer_cb_data_type data, uint32_t flag);
timer_error_type timer_def_notify(timer_type* timer, timer_group_type* group,
                                  timer_notify_type type, void* object, timer_cb_data_type data);

// Arms a timer for `time`, then every `reload` (0: once).  Unit 0 counts
// slow-clock ticks here.  A null timer is fatal.  Returns the driver's status.
timer_error_type timer_set(timer_type* timer, uint32_t time, uint32_t reload,
                           timer_unit_type unit);
timer_error_type timer_set_64(timer_type* timer, uint64_t time, uint64_t reload,
                              timer_unit_type unit);

// Time left before the next expiry, 0 when not armed or unknown.  A null
// timer is fatal.  timer_get's unit 0 counts slow-clock ticks; its other
// units give the low 32 bits.
uint64_t timer_get_64(timer_type* timer, timer_unit_type unit);
uint32_t timer_get(timer_type* timer, timer_unit_type unit);

// Stops a timer; returns the time that was left, 0 for a null or unknown
// timer or one that was not running.
uint64_t timer_clear_64(timer_type* timer, timer_unit_type unit);
// Stops a timer and writes the time left to *remaining (when not null).
// TE_INVALID_PARAMETERS for a null timer, else the driver's status
// (TE_TIMER_NOT_ACTIVE, TE_TIMER_NOT_DEFINED).
timer_error_type timer_stop(timer_type* timer, timer_unit_type unit, uint64_t* remaining);

// 1 while the timer is armed, else 0.  A null timer is fatal.
uint8_t timer_is_active(timer_type* timer);

// Undefines a timer: it never expires again.  When the worker is delivering
// this timer's expiry, waits until that delivery has finished, so the timer
// word and what its notification names may be released right after.
// TE_INVALID_PARAMETERS for a null timer, else the driver's status.
timer_error_type timer_undef(timer_type* timer);

// Blocks the caller for `duration` in `unit` on a timer of its own frame, in
// the non-deferrable group when non_deferrable is 1.  A cancelled wait ends
// the sleep early.  Must not be called on the worker thread.
void timer_sleep(uint64_t duration, timer_unit_type unit, uint32_t non_deferrable);
// The sleep timer's notification: sets bit 31 on the signal object `data`.
void timer_sleep_wake_cb(timer_cb_data_type data);

// ---------------------------------------------------------------- post-mortem records

// Expiry record handed out by the driver's method 300 (native words).
// twin: tp::sim::TimerExpiryRecord of platform/rootdomain/timers.h.
struct timer_cb_info {
  uintptr_t timer;      // address of the timer word
  uintptr_t type;       // timer_notify_type
  uintptr_t object;     // signal object (1, 2), tcb (3, 6), event handle pointer (7)
  uintptr_t mask;       // mask, or the argument of type 5
  uintptr_t function;   // types 4, 5, 6
  uintptr_t data;       // types 4, 5, 6
};
#if UINTPTR_MAX == UINT32_MAX
static_assert(sizeof(timer_cb_info) == 24);  // the driver's six words
#endif

// The last eight deliveries, written by the worker only.
struct timer_notify_ring_entry {
  uintptr_t timer;
  uint32_t type;
  uintptr_t function_or_object;  // function for types 4 and 5, object otherwise
  uintptr_t data_or_mask;        // data for types 4 and 5, mask otherwise
  alignas(8) uint64_t start_ticks;
  alignas(8) uint64_t duration_ticks;
};
inline constexpr uint32_t TIMER_NOTIFY_RING_SIZE = 8;
extern timer_notify_ring_entry timer_notify_ring[TIMER_NOTIFY_RING_SIZE];
extern uint32_t timer_notify_ring_index;  // next entry to write

// Delivery limits in system-counter ticks: a longer notification is
// reported, one beyond the fatal limit ends the domain (0: no limit).
extern uint64_t timer_notify_log_limit_ticks;    // 19200 (1 ms)
extern uint64_t timer_notify_fatal_limit_ticks;  // 38400000 (2 s)

// The last 64 non-deferrable sleeps.
struct timer_sleep_log_entry {
  const timer_type* timer;
  velo_thread_id thread_id;
  char thread_name[20];
  alignas(8) uint64_t start_ticks;  // 8-aligned as on the target (i386 alone: 4)
  alignas(8) uint64_t duration;
  uint8_t unit;
};
#if UINTPTR_MAX == UINT32_MAX
// Dump tools read both logs with the target's entry sizes.
static_assert(sizeof(timer_notify_ring_entry) == 32);
static_assert(sizeof(timer_sleep_log_entry) == 56);
#endif
inline constexpr uint32_t TIMER_SLEEP_LOG_SIZE = 64;
extern timer_sleep_log_entry timer_sleep_log[TIMER_SLEEP_LOG_SIZE];
extern uint32_t timer_sleep_log_index;  // next entry to write
