// Calls of the diagnostics client into services that are not built yet.
//
// Each function is the one place where its kind of call joins once the
// service lands; until then it does what is said beside it.  None of them
// hides a failure: each stands for work that has nothing to do until its
// service exists.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- built-in commands

// Builds the built-in command tables from the configuration's codes.
inline void diag_pending_lsm_test_tbl_init() {}

// Registers the two built-in tables of subsystem 18 (legacy, then version
// 2): there are no tables to register yet.
inline void diag_pending_register_builtin_tables() {}

// ---------------------------------------------------------------- listeners and stress tests

// Reaps the stress-test tasks that have finished: none are ever started.
inline void diag_pending_reap_test_tasks() {}
