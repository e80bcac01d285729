// The service-registry notifier: this domain's client of the root domain's
// "/dev/servnotif", which mirrors the part of the modem's service registry
// that concerns the domain.
//
// - Remote services that local tasks listen to: the first listener registers
//   the service at the root; the root's reports of its changes are replayed
//   on the monitor node, and the local listeners' acknowledgements go back.
// - Local services that clients elsewhere (root clients) listen to: the
//   notifier listens to them itself and reports each change to the root;
//   the root's acknowledgements are counted like local ones.
//
// Locks: the notifier lock (recursive) guards both lists of notifier nodes
// and serialises the driver calls made for the monitor.  The monitor calls
// in with a node lock held: node lock, then notifier lock, never the other
// way round.
// Context: any thread.  Blocks: on the notifier lock and the driver call.
#pragma once

#include <cstdint>

#include "health/servreg/servreg_monitor.h"

inline constexpr char SERVREG_DAK_DEVICE_PATH[] = "/dev/servnotif";

// Init group 1 (the locator's start-up hook, after servreg_monitor_init):
// opens the device with the local domain name.  A refused open ends the
// domain.
void servreg_dak_init();

// Asks the root to create the wex table entry of the service `name` with
// `word` (the locator passes the entry's instance id).  A failure sends its
// message and line.
void servreg_dak_create_wex_entry(const char* name, uint32_t word);

// Starts the notifier: the lock, the task "sr_notif_worker", the root
// clients the root already knows, then the task "sr_notif_signal".  Init
// group 1, after servreg_dak_init.  A task that cannot start ends the domain.
void servreg_dak_notifier_start();

// The monitor's calls for remote services; `name` is the node's full name.
// Each takes the notifier lock (the caller may hold the node's lock).
//
// Registers the first local listener of the service at the root; *state and
// *transaction_id become the root's.  A service already registered keeps
// them untouched (its line says so).  0, or -1 when the root refuses.
int32_t servreg_dak_register_remote_listener(const char* name, servreg_mon_node* node,
                                             uint32_t* state, int32_t* transaction_id);
// The last local listener has gone: 0; -1 not registered or refused.
int32_t servreg_dak_deregister_remote_listener(const char* name, servreg_mon_node* node);
// The node's last reference has gone while still registered: releases the
// service at the root.  The root's answer (0 or -1); -1 when not registered.
int32_t servreg_dak_free_remote(const char* name, servreg_mon_node* node);
// All local listeners acknowledged `transaction_id`: the root's answer.
int32_t servreg_dak_set_remote_ack(const char* name, servreg_mon_node* node, uint32_t state,
                                   int32_t transaction_id);
