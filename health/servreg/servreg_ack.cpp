// Pending changes of synchronous nodes: sending the oldest one, and the
// listeners' acknowledgements that complete it.
#include "base/fatal.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/servreg/servreg_name.h"
#include "health/servreg/servreg_dak.h"
#include "health/tms_log.h"

ERR_FATAL_SOURCE("servreg_monitor")

using tp::servreg::debug;
using tp::servreg::node_valid;
using tp::servreg::NodeLock;
using tp::tms::Log;

std::atomic<uint32_t> servreg_ack_timeout_s{SERVREG_DEFAULT_ACK_TIMEOUT_S};

namespace {

servreg_pending_change* pending_head(servreg_mon_node* node) {
  return reinterpret_cast<servreg_pending_change*>(q_peek(node->pending_queue));
}

// Caller holds the node lock.
void drop_head(servreg_mon_node* node) {
  brimheap_free(q_get(node->pending_queue));
}

// Passes a completed acknowledgement on to where the service lives.
// Caller holds the node lock.
int32_t forward_ack(servreg_mon_node* node, uint8_t relationship, uint32_t state, int32_t id) {
  if (servreg_rel_is_remote(relationship)) {
    debug(SR_DBG_ACK_REMOTE, node, static_cast<uint32_t>(id));
    const int32_t result = servreg_dak_set_remote_ack(node->service_name, node, state, id);
    if (result != 0) {
      TMS_LINE(Log::kRuntime, 0xF800E268,
               "ERR:Set Ack failed for remote service ret: %d, handle: 0x%x", result,
               tp::address_word(node));
    }
    return result;
  }
  if (servreg_rel_is_local(relationship)) {
    debug(SR_DBG_ACK_LOCAL, node, static_cast<uint32_t>(id));
    return 0;
  }
  if (servreg_rel_is_user(relationship)) {
    debug(SR_DBG_ACK_USER, node, static_cast<uint32_t>(id));
    const int32_t result = servreg_user_set_ack(node, id);
    if (result != 0) {
      TMS_LINE(Log::kRuntime, 0xF800E270, "ERR:Set Ack failed for user service ret: %d, handle: 0x%x",
               result, tp::address_word(node));
    }
    return result;
  }
  debug(SR_DBG_FAILED);
  TMS_LINE(Log::kRuntime, 0xF800E278, "ERR:Relationship %d is not expected", int{relationship});
  return -1;
}

// An acknowledgement of the current id with nothing in flight: only an
// EARLY_DOWN, which is never queued, may have been acknowledged.
int32_t ack_without_change(servreg_mon_node* node, int32_t id) {
  if (node->early_down_id != -1 && node->early_down_id <= id) {
    TMS_LINE(Log::kRuntime, 0xF800C128, "Ack for Early down indication , Ignoring");
    debug(SR_DBG_ACK_EARLY_DOWN, node, static_cast<uint32_t>(id));
    return 0;
  }
  if (node->early_down_id == SERVREG_TRANSACTION_ID_MAX) {
    TMS_LINE(Log::kRuntime, 0xF800C130, "Ack for Early down indication(wrap), Ignoring ");
    debug(SR_DBG_ACK_EARLY_DOWN_WRAP, node, static_cast<uint32_t>(id));
    return 0;
  }
  TMS_LINE(Log::kRuntime, 0xF800E288, "ERR:Sending ACK before state change notification sent out");
  return -1;
}

// Counts one acknowledgement of the change in flight; the last one passes
// it on (`found`: the relationship lookup's result) and sends the next
// change.  Caller holds the node lock.
int32_t count_ack(servreg_mon_node* node, servreg_pending_change* change, int32_t found,
                  uint8_t relationship, int32_t id) {
  if (change->missing_acks > 0) --change->missing_acks;
  debug(SR_DBG_ACK_ONE, node, change->missing_acks);
  if (change->missing_acks != 0) {
    TMS_LINE(Log::kRuntime, 0xF800C120, "One ack set, pending acks: %d", change->missing_acks);
    return 0;
  }
  int32_t result = found;
  if (found != 0) {
    debug(SR_DBG_FAILED);
    TMS_LINE(Log::kRuntime, 0xF800E280, "ERR:Not able to establish relationship");
  } else {
    result = forward_ack(node, relationship, change->state, id);
  }
  drop_head(node);
  servreg_send_pending_notification(node);
  return result;
}

}  // namespace

void tp::servreg::ack_for_departed_listener(servreg_mon_node* node, uint8_t relationship) {
  // Sent changes only: a listener that leaves owes nothing to a queued one.
  servreg_pending_change* change = pending_head(node);
  if (change == nullptr || change->missing_acks == 0) return;
  (void)count_ack(node, change, 0, relationship, node->transaction_id);
}

void servreg_send_pending_notification(servreg_mon_node* node) {
  if (!node_valid(node)) {
    TMS_LINE(Log::kRuntime, 0xF800E308, "ERR:Invalid sr_mon_node");
    return;
  }
  NodeLock lock(node);
  while (servreg_pending_change* change = pending_head(node)) {
    if (change->missing_acks != 0) return;  // in flight
    const uint32_t listeners = rcesn_count_observers_handle(node->rcesn_handle);
    change->missing_acks = listeners;
    debug(SR_DBG_QUEUED_NOTIFIED, node, listeners);
    // The id first, so that woken listeners acknowledge the new one.
    tp::servreg::advance_transaction_id(node);
    rcesn_signal_handle(node->rcesn_handle, change->state);
    if (listeners > 0) {
      tp::servreg::arm_ack_timer_if_idle();
      return;
    }
    drop_head(node);
  }
}

int32_t servreg_set_ack(servreg_mon_node* node, int32_t transaction_id) {
  if (node == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E2A0, "ERR:sr_mon_node NULL");
    return -4;
  }
  if (node->signature != SERVREG_MON_SIGNATURE) {
    TMS_LINE(Log::kRuntime, 0xF800E298, "ERR:sr_mon_handle has invalid signature");
    return -4;
  }
  // Looked up before the node lock: the lookup may take the table lock.
  uint8_t relationship = 0;
  const int32_t found = servreg_get_relation(node->service_name, &relationship);

  NodeLock lock(node);
  if (transaction_id != node->transaction_id) {
    TMS_LINE(Log::kRuntime, 0xF800E290, "ERR:Cannot set ACK: given transaction_id invalid");
    return 0;
  }
  if (node->synchronous == 0) return 0;
  servreg_pending_change* change = pending_head(node);
  if (change == nullptr) return ack_without_change(node, transaction_id);
  return count_ack(node, change, found, relationship, transaction_id);
}
