// The diagnostics time sources: the default one (the time bases' time_get),
// installed once at start-up for the client and the ring logs, and the
// tick-based alternative the root domain may select.
#include "core/core.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "platform/platform.h"
#include "tasks/tasks.h"

namespace {

uint32_t time_api_once = 0;  // only touched by velo_atomic_compare_and_set

// The ring logs' diagnostics time: whatever source is installed now.
int ring_log_time(uint64_t* time_stamp) {
  const diag_time_fn time_source = diag_time_function.load(std::memory_order_acquire);
  return time_source == nullptr ? -1 : time_source(time_stamp);
}

}  // namespace

int diag_lsm_time_api_init() {
  if (velo_atomic_compare_and_set(&time_api_once, 0, 1) == 0) return 0;
  diag_time_function.store(time_get, std::memory_order_release);
  ULogCore_SetDiagTimeSource(ring_log_time);
  return 1;
}

int diag_lsm_time_get_from_ticks(uint64_t* time_stamp) {
  *time_stamp = 0;
  if (time_genoff_initialized.load(std::memory_order_acquire) != 0) {
    time_add_timetick(time_stamp, TIME_CURRENT_TICKS);
  }
  return 0;
}
