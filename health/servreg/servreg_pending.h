// Internal to health/servreg/: the monitor's calls into the notifier device
// client, which is not built yet.  Each does the least the monitor needs;
// each goes, and its call site takes the real call, when the notifier lands.
#pragma once

#include <cstdint>

#include "health/servreg/servreg_monitor.h"

// Registering a remote listener at the root domain: without the notifier
// device nothing can be registered there, so -1 (the registration is undone).
// On success it would write the root's state and transaction id.
int32_t servreg_pending_register_remote_listener(servreg_mon_node* node, uint32_t* state,
                                                 int32_t* transaction_id);
// Releasing the last remote listener, and the remote node, at the root
// domain: -1, as nothing was registered there.
int32_t servreg_pending_deregister_remote_listener(servreg_mon_node* node);
int32_t servreg_pending_free_remote(servreg_mon_node* node);

// Passing a completed acknowledgement of a remote service on to the root
// domain: -1, as no remote listener can have been registered there.
int32_t servreg_pending_set_remote_ack(servreg_mon_node* node, uint32_t state,
                                       int32_t transaction_id);
