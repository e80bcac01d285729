// See servreg_pending.h: what the monitor asks of services not built yet.
#include "health/servreg/servreg_pending.h"

#include "health/servreg/servreg_monitor_table.h"

int32_t servreg_pending_register_remote_listener(servreg_mon_node* /*node*/, uint32_t* /*state*/,
                                                 int32_t* /*transaction_id*/) {
  return -1;
}

int32_t servreg_pending_deregister_remote_listener(servreg_mon_node* /*node*/) {
  return -1;
}

int32_t servreg_pending_free_remote(servreg_mon_node* /*node*/) {
  return -1;
}

void servreg_pending_send_notification(servreg_mon_node* node) {
  while (q_link_type* link = q_get(node->pending_queue)) {
    auto* change = reinterpret_cast<servreg_pending_change*>(link);
    tp::servreg::debug(SR_DBG_QUEUED_NOTIFIED, node,
                       rcesn_count_observers_handle(node->rcesn_handle));
    tp::servreg::advance_transaction_id(node);
    rcesn_signal_handle(node->rcesn_handle, change->state);
    brimheap_free(change);
  }
}

void servreg_pending_register_loc_avail() {}

void servreg_pending_start_ack_timer() {}
