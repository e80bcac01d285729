// Calls of the diagnostics client into services that are not built yet.
//
// Each function is the one place where its kind of call joins once the
// service lands; until then it does what is said beside it.  None of them
// hides a failure: each stands for work that has nothing to do until its
// service exists.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- service registry

// The domain's service-registry domain name (entry 2 of the registry's
// constant local database).
inline const char* diag_pending_servreg_domain_name() {
  return "zel/modem/tidepool";
}

// ---------------------------------------------------------------- built-in commands

// Builds the built-in command tables from the configuration's codes.
inline void diag_pending_lsm_test_tbl_init() {}

// Registers the two built-in tables of subsystem 18 (legacy, then version
// 2): there are no tables to register yet.
inline void diag_pending_register_builtin_tables() {}

// ---------------------------------------------------------------- log and event masks

// event_mask_init: there is no mirror to prepare (1).
inline int diag_pending_event_mask_init() {
  return 1;
}

// Refreshes the event mask of |stream| (1, 2 or 4) from the root domain and
// recomputes the stream's event enable state: no event mirror yet.
inline void diag_pending_event_mask_refresh(uint32_t /*stream*/) {}
// The health report's reaction to a log-mask change: no health report yet.
inline void diag_pending_health_report_mask_update() {}

// ---------------------------------------------------------------- listeners and stress tests

// Raises the run-control mask-change events: no listeners and no events yet.
inline void diag_pending_mask_change_notify() {}
// Reaps the stress-test tasks that have finished: none are ever started.
inline void diag_pending_reap_test_tasks() {}
