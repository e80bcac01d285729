// The diagnostics client's own ring logs: "DiagLSM_Errors", "DiagLSM_Debug"
// and "DiagLSM_TRAX", created by Diag_LSM_Init, and the configuration's
// "diagUlogDT", created by the first diag_config_init.  Each is a local
// lock-free log; a line written before its log exists (or into a log of size
// 0) goes nowhere.
//
// Lines are printf records: the format must be a literal (it is checked
// against the arguments at compile time and kept by reference), and a "%s"
// argument must live for the whole run.
//
// Context: any thread.  Blocks: never.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/core.h"

// Null until created; published with release once the log exists.
extern std::atomic<ULogHandle*> diag_err_log_handle;      // "DiagLSM_Errors"
extern std::atomic<ULogHandle*> diag_debug_log_handle;    // "DiagLSM_Debug"
extern std::atomic<ULogHandle*> diag_trax_log_handle;     // "DiagLSM_TRAX"
extern std::atomic<ULogHandle*> diag_dt_dbg_ulog_handle;  // "diagUlogDT"

namespace tp::diag {

// Creates the client's log |name| of |size| bytes (attributes 0x10301,
// lock-free) and publishes it in |handle|.  The result is not checked: a log
// that could not be made leaves |handle| as the creation left it.
void create_client_log(std::atomic<ULogHandle*>& handle, const char* name, uint32_t size);

// Writes a line into the log that |Log| holds.
template <std::atomic<ULogHandle*>* Log>
struct LogLine {
  template <typename... Args>
  void operator()(tp::ulog::Format<std::type_identity_t<Args>...> format,
                  const Args&... args) const {
    ULog_RealTimePrintf(Log->load(std::memory_order_acquire), format, args...);
  }
};

}  // namespace tp::diag

// diag_lsm_errors_printf("format", args...) writes a line of "DiagLSM_Errors",
// and so on for each log.
inline constexpr tp::diag::LogLine<&diag_err_log_handle> diag_lsm_errors_printf{};
inline constexpr tp::diag::LogLine<&diag_debug_log_handle> diag_lsm_debug_printf{};
inline constexpr tp::diag::LogLine<&diag_trax_log_handle> diag_lsm_trax_printf{};
inline constexpr tp::diag::LogLine<&diag_dt_dbg_ulog_handle> diag_dt_log_printf{};
