/*
 * Holds the client's log handles, null until creation, and creates each log through a local copy
 * of its handle, so that other threads see the result only through the final release store.
 */
#include "diagnostics/lsm/diag_lsm_ulog.h"

std::atomic<ULogHandle*> diag_err_log_handle{nullptr};
std::atomic<ULogHandle*> diag_debug_log_handle{nullptr};
std::atomic<ULogHandle*> diag_trax_log_handle{nullptr};
std::atomic<ULogHandle*> diag_dt_dbg_ulog_handle{nullptr};

namespace {

// The creation's last argument is not used; the client passes 2.
constexpr uint32_t kCreateUnused = 2;

}  // namespace

void tp::diag::create_client_log(std::atomic<ULogHandle*>& handle, const char* name,
                                 uint32_t size) {
  ULogHandle* log = handle.load(std::memory_order_relaxed);
  ULogCore_Create(&log, name, size, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_FREE, kCreateUnused);
  handle.store(log, std::memory_order_release);
}
