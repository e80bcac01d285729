// Calls of the diagnostics client into services that are not built yet.
//
// Each function is the one place where its kind of call joins once the
// service lands; until then it does what is said beside it:
//   - lines of the client's ring logs "DiagLSM_Errors", "DiagLSM_Debug",
//     "DiagLSM_TRAX" and of the configuration's "diagUlogDT"
//     (ULog_RealTimePrintf on their handles): lost;
//   - the name of a ring log (ULogCore_NameFromHandle): none, so chained log
//     records that name their ring log are refused;
//   - the built-in command tables of subsystem 18 (diag_lsm_test_tbl_init):
//     not built;
//   - installing the default time source (diag_lsm_time_api_init over
//     time_get): none is installed, so time stamps stay 0;
//   - attaching the "SystemTimer" device for the message RAM trace's time
//     stamps: the stand-in kernel's free-running counter (velo_timer_get_ticks)
//     is reachable without a device, so the attach succeeds.
#pragma once

#include <cstddef>
#include <cstdint>

// A line of "DiagLSM_Errors": a printf format over 32-bit argument words.
template <typename... Args>
void diag_lsm_errors_printf(const char* /*format*/, Args... /*args*/) {}

// A line of "DiagLSM_Debug".
template <typename... Args>
void diag_lsm_debug_printf(const char* /*format*/, Args... /*args*/) {}

// A line of "DiagLSM_TRAX".
template <typename... Args>
void diag_lsm_trax_printf(const char* /*format*/, Args... /*args*/) {}

// A line of "diagUlogDT", the configuration's log.
template <typename... Args>
void diag_dt_log_printf(const char* /*format*/, Args... /*args*/) {}

// Copies the name of the ring log |handle| into |name| (|size| bytes).
// Returns 0 on success.
inline int diag_pending_ulog_name_from_handle(const void* /*handle*/, char* /*name*/,
                                              size_t /*size*/) {
  return 1;
}

// Builds the built-in command tables from the configuration's codes.
inline void diag_pending_lsm_test_tbl_init() {}

// Installs the default diagnostics time source once.
inline void diag_pending_lsm_time_api_init() {}

// Attaches "SystemTimer"; true when its counter can be read.
inline bool diag_pending_attach_system_timer() {
  return true;
}
