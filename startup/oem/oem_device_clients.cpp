// The OEM device clients, the trace buffer and the OEM queue.
#include "base/fatal.h"
#include "base/msg_send.h"
#include "diagnostics/diagnostics.h"
#include "startup/oem/oem_state.h"

ERR_FATAL_SOURCE("tidepool_oem")

namespace tp::oem {

State g_oem;

namespace {

constexpr uint32_t kSecbootOpenFailedMsg = 0xF8000030;
constexpr uint32_t kTraceInitFailedMsg = 0xF801A030;
constexpr uint32_t kTraceBytes = 16384;
alignas(8) uint8_t g_trace_buffer[kTraceBytes];

}  // namespace
}  // namespace tp::oem

using namespace tp::oem;

void rce_dak_client_init() {
  g_oem.rcecpd_handle = velo_dak_open("/dev/rcecpd");
  // Only a negative handle counts as a failure, so 0 is accepted. Unlike the secure-boot open
  // below, which sends a message and returns 1, a failure here is fatal.
  if (g_oem.rcecpd_handle < 0) ERR_FATAL("rce_dak_client_handle :dak_open failed\n");
}

int secboot_dak_client_init() {
  g_oem.secboot_handle = velo_dak_open("secboot_dak");
  if (g_oem.secboot_handle >= 0) return 0;
  tp::diag::msg_v4(kSecbootOpenFailedMsg, 0u, 0u, 0u);
  return 1;
}

void tidepool_f3_trace_init() {
  if (diag_lsm_f3_trace_init(g_trace_buffer, kTraceBytes) != 1) {
    tp::diag::msg_v4(kTraceInitFailedMsg);
  }
}

int tidepool_queue_init() {
  // The flag lets q_init run on the first call only, so a repeated call does not reinitialise a
  // queue that may already hold items; it still returns 1.
  if (g_oem.queue_ready == 0) {
    q_init(&g_oem.queue);
    g_oem.queue_ready = 1;
  }
  return 1;
}
