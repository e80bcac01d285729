// The acknowledgement timer: one second at a time while some change is in
// flight, each expiry running servreg_ack_timeout_check in the generic
// callback task.
#include "base/fatal.h"
#include "health/gencb/gen_cb.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/tms_fmt.h"
#include "tasks/tasks.h"

ERR_FATAL_SOURCE("servreg_monitor")

using tp::servreg::ack_timer;
using tp::servreg::debug;

namespace {

// The aux_msg of a change whose listeners stayed silent.
constexpr int32_t kTimeoutTextSize = 80;

timer_group_type ack_timer_group;

void arm_for_one_second() {
  if (timer_set(&ack_timer, 1, 0, T_SEC) != TE_SUCCESS) ERR_FATAL("Could not set ACK check timer");
}

// Runs on the timer client's worker: the check itself takes node locks and
// may end the domain, so it runs in the generic callback task.
void on_expiry(timer_cb_data_type /*data*/) {
  gen_cb_ctxt_post(servreg_ack_timeout_check, 0);
}

[[noreturn]] void end_domain_for(const servreg_mon_node* node, uint32_t state) {
  auto* text = static_cast<char*>(brimheap_calloc(1, kTimeoutTextSize));
  if (text == nullptr) ERR_FATAL("Servreg ack timedout:state:0x%x", state);
  tms_utils_fmt(text, kTimeoutTextSize, "Servreg ack timedout:%s:State:0x%x", node->service_name,
                state);
  ERR_FATAL_AUX("Servreg ack timedout. Check coredump.err.aux_msg", text, kTimeoutTextSize);
}

// Nodes with a change in flight, counted by the walk of one check.
uint32_t in_flight_count;

// Takes the node's lock: servreg_set_ack may free the head meanwhile.
void count_down(servreg_mon_node* node) {
  tp::servreg::NodeLock lock(node);
  auto* change = reinterpret_cast<servreg_pending_change*>(q_peek(node->pending_queue));
  if (change == nullptr) return;
  if (change->countdown_s > 0) --change->countdown_s;
  ++in_flight_count;
  debug(SR_DBG_ACK_COUNTDOWN, node, change->countdown_s);
  if (change->countdown_s == 0) end_domain_for(node, change->state);
}

}  // namespace

timer_type tp::servreg::ack_timer;

void tp::servreg::start_ack_timer() {
  // A group that cannot be made deferrable shows as a failed definition.
  timer_group_set_deferrable(&ack_timer_group, true);
  if (timer_def_notify(&ack_timer, &ack_timer_group, TIMER_FUNC1_NOTIFY,
                       reinterpret_cast<void*>(on_expiry), 0) != TE_SUCCESS) {
    ERR_FATAL("In servreg_monitor_init() Timer def failed");
  }
  if (timer_set(&ack_timer, 1, 0, T_SEC) != TE_SUCCESS) {
    ERR_FATAL("In servreg_monitor_init() Timer set failed");
  }
}

void tp::servreg::arm_ack_timer_if_idle() {
  if (timer_is_active(&ack_timer) != 0) return;
  arm_for_one_second();
  locator_debug_ring().write(SR_LOC_DBG_ACK_TIMER_SET);
  tp::servreg::write_locator_tick();
}

void servreg_ack_timeout_check(uint32_t /*unused*/) {
  // Only the generic callback task runs the check, so the count needs no lock.
  in_flight_count = 0;
  tp::servreg::for_each_node(count_down);
  if (in_flight_count == 0) {
    tp::servreg::locator_debug_ring().write(SR_LOC_DBG_ACK_NOTHING_PENDING);
    tp::servreg::write_locator_tick();
    return;
  }
  arm_for_one_second();
  tp::servreg::locator_debug_ring().write(SR_LOC_DBG_ACK_TIMER_RESET, in_flight_count, 0);
  tp::servreg::write_locator_tick();
}
