#include "diagnostics/lsm/diag_lsm_state.h"

#include "core/core.h"
#include "platform/platform.h"
#include "tasks/tasks.h"

std::atomic<int32_t> diag_dak_handle{-1};
uint32_t diag_lsm_pid = 0;
diagbuf_mpd_hdr* diagmpd_buf = nullptr;
std::atomic<diag_time_fn> diag_time_function{nullptr};

namespace {

uint32_t time_api_once = 0;  // only touched by velo_atomic_compare_and_set

// The ring logs' diagnostics time: whatever source is installed now.
int ring_log_time(uint64_t* time_stamp) {
  const diag_time_fn time_source = diag_time_function.load(std::memory_order_acquire);
  return time_source == nullptr ? -1 : time_source(time_stamp);
}

}  // namespace

uint64_t diag_time_stamp() {
  uint64_t stamp = 0;
  if (diag_time_fn time_source = diag_time_function.load(std::memory_order_acquire)) {
    time_source(&stamp);
  }
  return stamp;
}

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
