// wex wait objects: how the wex frameworks block and wake.
//
// A wait object waits on one of three signals, chosen when it is set up:
//   - a task's signals (task layer), when the parameters name a task control
//     block: only that task waits on the object;
//   - else an external kernel signal object the caller owns;
//   - else the kernel signal embedded in the object.
// With a timer mask, a millisecond timer of the timer client raises that mask
// in the same signal when a timed wait runs out, so a waiter wakes either way
// and tells the two apart by the object's timed-out byte.
//
// Usage (a waiter and any number of setters):
//   wex_os_sig sig;
//   wex_os_sig_init_default(&sig);        // embedded signal, masks 1 and 2
//   wex_os_sig_clear(&sig);
//   ... hand &sig to the party that will call wex_os_sig_set(&sig) ...
//   wex_os_sig_wait(&sig, 500);
//   if (sig.timed_out) ...
//   wex_os_sig_deinit(&sig);
//
// Every operation does nothing for a null object, and every one but the
// initialisers does nothing for an object that is not valid.  Setting and
// clearing may come from any thread; one thread (the task, in task mode)
// waits.  An object with a timer mask needs the timer client up.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "tasks/tasks.h"

// What a wex client or service waits with.
struct wex_os_params {
  pax_tcb_type* tcb;         // task whose signals are used, or null
  velo_signal* ext_signal;   // kernel signal used without a task, or null
  uint32_t wait_mask;        // the bit a wake-up sets: exactly one bit
  uint32_t timer_mask;       // the bit a timed-out wait raises; 0: no timer
};

// Defaults of wex_os_params_default: no task, no external signal.
inline constexpr uint32_t WEX_OS_DEFAULT_WAIT_MASK = 0x1;
inline constexpr uint32_t WEX_OS_DEFAULT_TIMER_MASK = 0x2;

struct wex_os_sig {
  wex_os_params params;
  velo_signal signal;      // used when neither a task nor an external signal is given
  uint8_t timer_defined;   // the timer below is defined with the timer client
  timer_type timer;
  uint8_t timed_out;       // set by a timed wait that ran out
  uint8_t valid;
};

// Fills |params| with {no task, no external signal, wait mask 1, timer mask 2}.
void wex_os_params_default(wex_os_params* params);

// Sets up |sig| from the parameters already in sig->params.
// A wait mask of more than one bit, or of none (it could never wake a
// waiter), leaves the object invalid and changes nothing else.  A timer mask
// of more than one bit is replaced by 0, so timed waits never time out.
// With a timer mask, a timer is defined that raises it in the object's
// signal; sig->timer_defined says whether the timer client took it.
// Context: any task; the timer client must be up when the timer mask is set.
void wex_os_sig_init(wex_os_sig* sig);

// Sets the default parameters (embedded signal, masks 1 and 2) and
// initialises as wex_os_sig_init().
void wex_os_sig_init_default(wex_os_sig* sig);

// Clears the wait mask and the timer mask in the object's signal.  Call it
// before each wait.
void wex_os_sig_clear(wex_os_sig* sig);

// Sets the wait mask in the object's signal, waking the waiter.
void wex_os_sig_set(wex_os_sig* sig);

// Blocks until the wait mask is set or, with |timeout_ms| > 0 and a defined
// timer, until the timeout runs out.  The timer is armed for |timeout_ms|
// unless it still runs from an earlier wait, so a caller that waits again
// keeps its first deadline.  On return sig->timed_out is 1 when the timer has
// run out, else 0.  Bits stay set: clear them before waiting again.
// Context: in task mode only the object's task; else any thread.
// Blocks: until woken or timed out (for ever with timeout 0 or no timer).
void wex_os_sig_wait(wex_os_sig* sig, uint32_t timeout_ms);

// Stops and undefines the timer, destroys the embedded signal when it was in
// use and leaves the object invalid.  Nobody may be waiting on it.
void wex_os_sig_deinit(wex_os_sig* sig);
