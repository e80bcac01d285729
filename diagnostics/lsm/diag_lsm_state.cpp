/*
 * Holds the client's shared state, initially unconnected, and takes time stamps through one load
 * of the switchable source pointer.
 */
#include "diagnostics/lsm/diag_lsm_state.h"

std::atomic<int32_t> diag_dak_handle{-1};
uint32_t diag_lsm_pid = 0;
diagbuf_mpd_hdr* diagmpd_buf = nullptr;
std::atomic<diag_time_fn> diag_time_function{nullptr};

uint64_t diag_time_stamp() {
  uint64_t stamp = 0;
  if (diag_time_fn time_source = diag_time_function.load(std::memory_order_acquire)) {
    time_source(&stamp);
  }
  return stamp;
}
