// osal timers over the timer client, and osal_sleep.
#include "core/osal/osal.h"
#include "core/osal/osal_internal.h"

namespace {

// The layer's two groups: [kDeferrable] deferrable, [kNonDeferrable] not.
enum GroupIndex { kDeferrable = 0, kNonDeferrable = 1 };
// Timers are defined with the address of one of these, and osal_init has to have set their
// deferrable flags first.
timer_group_type g_groups[2];

// The common end of all four definition calls. The timer is cleared before the client sees it, so
// callers may pass uninitialised storage; any client error becomes OSAL_FAILURE.
int define_timer(osal_timer_t* timer, GroupIndex group, timer_notify_type type, void* object,
                 timer_cb_data_type data) {
  *timer = osal_timer_t{};
  return timer_def_notify(timer, &g_groups[group], type, object, data) == TE_SUCCESS
             ? OSAL_SUCCESS
             : OSAL_FAILURE;
}

int define_signal_timer(osal_timer_t* timer, osal_tcb_t* thread, osal_sigs_t mask,
                        GroupIndex group) {
  if (timer == nullptr || thread == nullptr) return OSAL_NULL_PTR_RECVD;
  // The client keeps the signal object's address and sets the mask there on expiry, so delete the
  // timer before the thread object goes away.
  return define_timer(timer, group, TIMER_SIGNAL_NOTIFY, &thread->signal, mask);
}

int define_callback_timer(osal_timer_t* timer, osal_timer_cb_type function,
                          timer_cb_data_type data, GroupIndex group) {
  if (timer == nullptr || function == nullptr) return OSAL_NULL_PTR_RECVD;
  // The notification type tells the client that this pointer is a function taking data, not a
  // signal object.
  return define_timer(timer, group, TIMER_FUNC1_NOTIFY, reinterpret_cast<void*>(function), data);
}

}  // namespace

namespace tp::osal {

void init_timer_groups() {
  timer_group_set_deferrable(&g_groups[kDeferrable], true);
  timer_group_set_deferrable(&g_groups[kNonDeferrable], false);
}

}  // namespace tp::osal

int osal_def_timer(osal_timer_t* timer, osal_tcb_t* thread, osal_sigs_t mask) {
  return define_signal_timer(timer, thread, mask, kNonDeferrable);
}

int osal_def_timer_deferrable(osal_timer_t* timer, osal_tcb_t* thread, osal_sigs_t mask) {
  return define_signal_timer(timer, thread, mask, kDeferrable);
}

int osal_def_timer_cb(osal_timer_t* timer, uint32_t /*unused*/, osal_timer_cb_type function,
                      timer_cb_data_type data) {
  return define_callback_timer(timer, function, data, kNonDeferrable);
}

int osal_def_timer_cb_deferrable(osal_timer_t* timer, uint32_t /*unused*/,
                                 osal_timer_cb_type function, timer_cb_data_type data) {
  return define_callback_timer(timer, function, data, kDeferrable);
}

int osal_set_timer(osal_timer_t* timer, osal_timer_cnt_t time, timer_unit_type unit) {
  if (timer == nullptr) return OSAL_NULL_PTR_RECVD;
  // The 0 is the repeat interval: the timer expires once and must be set again for another run.
  return timer_set_64(timer, time, 0, unit) == TE_SUCCESS ? OSAL_SUCCESS : OSAL_FAILURE;
}

int osal_reset_timer(osal_timer_t* timer) {
  if (timer == nullptr) return OSAL_NULL_PTR_RECVD;
  uint64_t remaining = 0;
  switch (timer_stop(timer, T_MSEC, &remaining)) {
    case TE_SUCCESS:
    // Idle and undefined timers count as success because the caller's aim, a timer that is not
    // running, already holds.
    case TE_TIMER_NOT_ACTIVE:
    case TE_TIMER_NOT_DEFINED:
      return OSAL_SUCCESS;
    default:
      return OSAL_FAILURE;
  }
}

// The mask should include the timer's own bit, or its expiry does not end the wait. A bit of the
// mask that is already set returns at once. The timer is not stopped here, so after another signal
// it can still expire and set its bit later.
osal_sigs_t osal_timed_wait(osal_tcb_t* thread, osal_sigs_t mask, osal_timer_t* timer,
                            osal_timer_cnt_t ms) {
  if (thread == nullptr || timer == nullptr) return 0;
  timer_set_64(timer, ms, 0, T_MSEC);
  return osal_wait(thread, mask);
}

int osal_delete_timer(osal_timer_t* timer) {
  if (timer == nullptr) return OSAL_NULL_PTR_RECVD;
  uint64_t remaining = 0;
  // The result is ignored because a timer that is not running can still be undefined; only the
  // undefine decides what is returned.
  timer_stop(timer, T_MSEC, &remaining);
  return timer_undef(timer) == TE_SUCCESS ? OSAL_SUCCESS : OSAL_FAILURE;
}

osal_timer_cnt_t osal_get_remaining_time(osal_timer_t* timer) {
  if (timer == nullptr) return 0;
  return timer_get_64(timer, T_TICK);
}

void osal_sleep(uint32_t duration, timer_unit_type unit, uint32_t non_deferrable) {
  // Uses the timer client's own groups rather than the two defined here.
  timer_sleep(duration, unit, non_deferrable);
}
