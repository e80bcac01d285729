// Task timers: timers of the layer's deferrable group that set task signals.
#include <mutex>

#include "base/fatal.h"
#include "tasks/pax.h"
#include "tasks/timer.h"

// Binds timers to a task's signal bits, so that an expiry can end a pax_wait; the shared group is
// made deferrable once, before the first timer is defined in it.
ERR_FATAL_SOURCE("pax_timer")

namespace {

timer_group_type g_pax_timer_group;
std::once_flag g_pax_timer_group_once;

}  // namespace

void pax_def_timer(timer_type* timer, pax_tcb_type* tcb, pax_sigs_type mask) {
  if (timer == nullptr) ERR_ASSERT(!"Error bad timer pointer passed in pax_def_timer");
  if (tcb == nullptr) ERR_ASSERT(!"Error bad TCB pointer passed in pax_def_timer");
  std::call_once(g_pax_timer_group_once, [] {
    if (timer_group_set_deferrable(&g_pax_timer_group, true) != TE_SUCCESS) {
      ERR_ASSERT(!"pax_timer_init: timer_group_init() failed");
    }
  });
  timer_def(timer, &g_pax_timer_group, tcb, mask, nullptr, 0);
}

uint32_t pax_set_timer(timer_type* timer, uint32_t ms) {
  if (timer == nullptr) ERR_ASSERT(!"Error bad timer pointer passed in pax_set_timer");
  // The remaining time must be read before timer_set replaces it; a timer that is not running
  // gives 0.
  const uint32_t previous = timer_get(timer, T_MSEC);
  timer_set(timer, ms, 0, T_MSEC);
  return previous;
}
