// See servreg_pending.h: what the monitor asks of services not built yet.
#include "health/servreg/servreg_pending.h"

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

int32_t servreg_pending_set_remote_ack(servreg_mon_node* /*node*/, uint32_t /*state*/,
                                       int32_t /*transaction_id*/) {
  return -1;
}

