// Monitor node states: allowed transitions, state changes, the synchronous
// flag and transaction ids.
#include "base/fatal.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/tms_log.h"

// Decides which state changes a node may make and carries them out. servreg_set_state checks the
// transition and then takes one of three paths: an early down is signalled at once, a synchronous
// node queues the change for acknowledgement, and another node signals it directly. Both direct
// paths advance the transaction id here. The node lock covers the check and the change together.
ERR_FATAL_SOURCE("servreg_monitor")

using tp::servreg::debug;
using tp::servreg::node_valid;
using tp::servreg::NodeLock;
using tp::tms::Log;

namespace {

bool is_state(uint32_t state) {
  return state == SERVREG_DOWN || state == SERVREG_UP || state == SERVREG_EARLY_DOWN ||
         state == SERVREG_UNINIT;
}

// No state may follow itself, and UNINIT cannot be entered again. DOWN leads only to UP, so an
// early down is possible only from UP or UNINIT.
bool allowed(uint32_t from, uint32_t to) {
  switch (from) {
    case SERVREG_DOWN:
      return to == SERVREG_UP;
    case SERVREG_UP:
      return to == SERVREG_DOWN || to == SERVREG_EARLY_DOWN;
    case SERVREG_EARLY_DOWN:
      return to == SERVREG_DOWN;
    case SERVREG_UNINIT:
      return to == SERVREG_DOWN || to == SERVREG_EARLY_DOWN || to == SERVREG_UP;
    default:
      return false;
  }
}

// Caller holds the node lock.
void queue_change(servreg_mon_node* node, uint32_t state) {
  debug(SR_DBG_QUEUED, node, state);
  auto* change =
      static_cast<servreg_pending_change*>(brimheap_calloc(1, sizeof(servreg_pending_change)));
  if (change == nullptr) ERR_FATAL("In servreg_set_state() Calloc failed");
  change->state = state;
  // The time-out is copied when the change is queued; a later new value does not alter this
  // countdown.
  change->countdown_s = servreg_ack_timeout_s.load(std::memory_order_relaxed);
  q_put(node->pending_queue, q_link(change, &change->link));
  servreg_send_pending_notification(node);
}

}  // namespace

// Counts 1, 2 and so on up to the maximum, then back to 1. Wrapping skips 0, the value of a node
// that has not changed yet.
void tp::servreg::advance_transaction_id(servreg_mon_node* node) {
  node->transaction_id =
      node->transaction_id >= SERVREG_TRANSACTION_ID_MAX ? 1 : node->transaction_id + 1;
}

// Answers 1 for an allowed change, 0 for one refused from a known state, such as UP to UP, and -1
// for an invalid node or an unknown current state.
int32_t servreg_check_transition(servreg_mon_node* node, uint32_t state) {
  if (!node_valid(node)) return -1;
  NodeLock lock(node);
  const uint32_t current = rcesn_get_state_handle(node->rcesn_handle);
  if (allowed(current, state)) return 1;
  debug(SR_DBG_REFUSED, node, state);
  return is_state(current) ? 0 : -1;
}

int32_t servreg_set_state(servreg_mon_node* node, uint32_t state) {
  if (!node_valid(node)) {
    TMS_LINE(Log::kRuntime, 0xF800E1D8, "ERR:Invalid sr_mon_node ");
    return -4;
  }
  NodeLock lock(node);
  // The check locks the node again on the same thread, so the lock has to be recursive. Holding it
  // here keeps the state from moving between check and change.
  const int32_t check = servreg_check_transition(node, state);
  if (check != 1) return check;
  if (state == SERVREG_EARLY_DOWN) {
    // Never queued and never acknowledged: listeners learn it at once.
    debug(SR_DBG_EARLY_DOWN, node, state);
    rcesn_signal_handle(node->rcesn_handle, state);
    tp::servreg::advance_transaction_id(node);
    // Taken after the advance, so it names this very change: from id 4, both fields become 5.
    node->early_down_id = node->transaction_id;
  } else if (node->synchronous != 0) {
    queue_change(node, state);
  } else {
    debug(SR_DBG_NOTIFIED, node, state);
    rcesn_signal_handle(node->rcesn_handle, state);
    tp::servreg::advance_transaction_id(node);
  }
  return 0;
}

// UNINIT is also the answer for an invalid node, so callers cannot tell the two apart by the
// value.
uint32_t servreg_get_service_state(servreg_mon_node* node) {
  if (!node_valid(node)) {
    TMS_LINE(Log::kRuntime, 0xF800E260, "ERR:sr_mon_node NULL/invalid signature");
    return SERVREG_UNINIT;
  }
  NodeLock lock(node);
  return rcesn_get_state_handle(node->rcesn_handle);
}

int32_t servreg_set_synchronous(servreg_mon_node* node) {
  if (!node_valid(node)) {
    TMS_LINE(Log::kRuntime, 0xF800E1E8, "ERR:sr_mon_node NULL/invalid signature");
    return -1;
  }
  NodeLock lock(node);
  node->synchronous = 1;
  return 0;
}

// An invalid node is fatal here, as no id is set aside to report an error.
int32_t servreg_get_transaction_id(servreg_mon_node* node) {
  if (!node_valid(node)) ERR_FATAL("sr_mon_node NULL/invalid signature");
  NodeLock lock(node);
  return node->transaction_id;
}

// Writes both ids, so after this call early_down_id equals the current id even when no early down
// took place.
void servreg_set_transaction_id(servreg_mon_node* node, int32_t id) {
  if (!node_valid(node)) ERR_FATAL("Invalid sr_mon_node");
  NodeLock lock(node);
  node->transaction_id = id;
  node->early_down_id = id;
}
