// wex wait objects over task signals or kernel signal objects, with a
// millisecond timer for timed waits.
//
// A timed-out wait is told from a wake-up by the timer's remaining time,
// not by the timer bit: the bit may also be left over from an earlier wait
// that the caller did not clear.
#include "ipc/wesv/wex_os_sig.h"

#include <bit>

namespace {

bool task_mode(const wex_os_sig* sig) {
  return sig->params.tcb != nullptr;
}

// The kernel signal the object uses outside task mode.
velo_signal* kernel_signal(wex_os_sig* sig) {
  return sig->params.ext_signal != nullptr ? sig->params.ext_signal : &sig->signal;
}

bool usable(const wex_os_sig* sig) {
  return sig != nullptr && sig->valid != 0;
}

bool timer_has_run_out(wex_os_sig* sig) {
  return timer_get_64(&sig->timer, T_TICK) == 0;
}

}  // namespace

void wex_os_params_default(wex_os_params* params) {
  if (params == nullptr) return;
  *params = wex_os_params{nullptr, nullptr, WEX_OS_DEFAULT_WAIT_MASK, WEX_OS_DEFAULT_TIMER_MASK};
}

void wex_os_sig_init(wex_os_sig* sig) {
  if (sig == nullptr) return;
  sig->valid = 0;
  if (std::popcount(sig->params.wait_mask) != 1) return;
  sig->timer_defined = 0;
  sig->timed_out = 0;
  if (std::popcount(sig->params.timer_mask) > 1) sig->params.timer_mask = 0;

  const uint32_t timer_mask = sig->params.timer_mask;
  timer_error_type defined = TE_INVALID_PARAMETERS;
  if (task_mode(sig)) {
    if (timer_mask != 0) {
      defined = timer_def_notify(&sig->timer, nullptr, TIMER_PAX_SIGS_NOTIFY, sig->params.tcb,
                                 timer_mask);
    }
  } else {
    if (sig->params.ext_signal == nullptr) velo_signal_init(&sig->signal);
    if (timer_mask != 0) {
      defined = timer_def_notify(&sig->timer, nullptr, TIMER_SIGNAL_NOTIFY, kernel_signal(sig),
                                 timer_mask);
    }
  }
  sig->timer_defined = defined == TE_SUCCESS ? 1 : 0;
  sig->valid = 1;
}

void wex_os_sig_init_default(wex_os_sig* sig) {
  if (sig == nullptr) return;
  wex_os_params_default(&sig->params);
  wex_os_sig_init(sig);
}

void wex_os_sig_clear(wex_os_sig* sig) {
  if (!usable(sig)) return;
  const uint32_t mask = sig->params.wait_mask | sig->params.timer_mask;
  if (task_mode(sig)) {
    pax_clear_sigs(sig->params.tcb, mask);
  } else {
    velo_signal_clear(kernel_signal(sig), mask);
  }
}

void wex_os_sig_set(wex_os_sig* sig) {
  if (!usable(sig)) return;
  if (task_mode(sig)) {
    pax_set_sigs(sig->params.tcb, sig->params.wait_mask);
  } else {
    velo_signal_set(kernel_signal(sig), sig->params.wait_mask);
  }
}

void wex_os_sig_wait(wex_os_sig* sig, uint32_t timeout_ms) {
  if (!usable(sig)) return;
  const bool timed = timeout_ms != 0 && sig->timer_defined != 0;
  uint32_t mask = sig->params.wait_mask;
  if (timed) {
    mask |= sig->params.timer_mask;
    if (timer_is_active(&sig->timer) == 0) timer_set(&sig->timer, timeout_ms, 0, T_MSEC);
  }
  // Cleared in both modes: a byte left from an earlier timed-out wait must
  // not turn a later wake-up into a timeout.
  sig->timed_out = 0;
  if (task_mode(sig)) {
    pax_wait(mask);
  } else {
    velo_signal_wait(kernel_signal(sig), mask, VELO_SIGNAL_ANY);
  }
  if (timed && timer_has_run_out(sig)) sig->timed_out = 1;
}

void wex_os_sig_deinit(wex_os_sig* sig) {
  if (!usable(sig)) return;
  if (sig->timer_defined != 0) {
    timer_clear_64(&sig->timer, T_TICK);
    timer_undef(&sig->timer);
    sig->timer_defined = 0;
  }
  sig->valid = 0;
  if (!task_mode(sig) && sig->params.ext_signal == nullptr) velo_signal_destroy(&sig->signal);
}
