// Start-up's calls into services of the domain that are not built yet.
//
// Each entry stands for one call of the start-up sequence and does only what
// start-up's own behaviour needs; it goes, and its call site takes the real
// service, when that service lands.  The run-control names here are a plain
// counted table standing in for the run-control events and states.
#pragma once

#include <cstdint>

// A named run-control object (event count and state).
struct rce_handle_type;

// Run-control tables (events, state notifications, callback lists).
int rcevt_init();
int rcesn_init();
int rcecb_init();
rce_handle_type* rcevt_create_name(const char* name);
rce_handle_type* rcesn_create_name(const char* name);
// Raises the event count by one; creates the name when absent.
rce_handle_type* rcevt_signal_name(const char* name);
rce_handle_type* rcevt_signal_handle(rce_handle_type* handle);
rce_handle_type* rcesn_signal_handle(rce_handle_type* handle, uint32_t state);
// The count of an event; creates the name when absent.
uint32_t rcevt_get_count_name(const char* name);
uint32_t rcesn_get_state_handle(rce_handle_type* handle);

// Process-information client: the domain's name given to the root domain.
void pending_procinfo_publish_domain_name();
// Device-layer start-up, once.
void pending_device_layer_init_once();
