// The diagnostics client of the fuzz targets (diag_fuzz_client.h).
#include "fuzz/diag_fuzz_client.h"

#include <cstdio>
#include <cstdlib>

#include "base/msg_send.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/pkt/diagpkt.h"

// ---------------------------------------------------------------- outside these builds

int32_t ULogCore_Create(ULogHandle** out, const char*, uint32_t, uint32_t, ULogLockType, uint32_t) {
  *out = nullptr;
  // The null handle and the error code go together, so a caller testing either one sees that no
  // log exists.
  return ULOG_ERR_BADARG;
}

int32_t ULog_RealTimePrintfV(ULogHandle*, uint32_t, const char*, const uint32_t*) {
  return ULOG_ERROR;
}

void msg_v4_send(uint32_t) {}
void msg_v4_send_1(uint32_t, uint32_t) {}
void msg_v4_send_2(uint32_t, uint32_t, uint32_t) {}
void msg_v4_send_3(uint32_t, uint32_t, uint32_t, uint32_t) {}
void msg_v4_send_var(uint32_t, uint32_t, const uint32_t*) {}

// ---------------------------------------------------------------- the client

namespace tp::fuzz {

sim::DiagDriver& diag_client() {
  // The initialiser runs on the first call only; later calls return the same driver, so its state
  // carries over from one input to the next.
  static sim::DiagDriver* const driver = [] {
    auto* d = new sim::DiagDriver();
    // Must come before the open below, which names the same path.
    sim::register_driver(sim::kDiagDevicePath, d);
    diag_dak_handle = velo_dak_open(sim::kDiagDevicePath);
    diag_lsm_pid = 0x4D2;
    // A failed open skips the pool set-up, and either failure ends the process before any input
    // runs.
    if (diag_dak_handle < 0 || diagpkt_rsp_pool_init() != 1) std::abort();
    return d;
  }();
  return *driver;
}

void finding(const std::string& what) {
  // stderr is unbuffered, so the text is out before the abort.
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace tp::fuzz
