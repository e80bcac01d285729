// The version-2 delayed-response test: one immediate response and N delayed
// ones, all sent from the handler.
#include <cstddef>

#include "base/byte_order.h"
#include "base/msg_send.h"
#include "diagnostics/builtin/diag_lsm_test_cmd.h"
#include "diagnostics/lsm/diag_lsm.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"

namespace {

// Answers one request with a series of version-2 responses that share a delayed-response id. The
// handler takes the id from the immediate response, stamps it on each delayed one, and commits
// them all itself in a plain loop, without a timer or another task. The count field numbers the
// series and marks its end.
constexpr uint16_t kRequestMinBytes = 6;  // N at 4-5
constexpr size_t kCountAt = 4;
constexpr uint32_t kMinCount = 1;
constexpr uint32_t kMaxCount = 4095;
constexpr uint32_t kResponseBytes = sizeof(diagpkt_subsys_v2_rsp_hdr);
// Response count bit: more responses follow.
constexpr uint16_t kMoreFollow = 0x8000;

constexpr uint32_t kMsgImmediate = 0xF8004000;
constexpr uint32_t kMsgNoImmediate = 0xF8004008;
constexpr uint32_t kMsgNoDelayed = 0xF8004010;

void* error(uint8_t code, const void* req, uint16_t length) {
  return diagpkt_err_rsp(code, req, length);
}

void set_count(void* rsp, uint16_t count) {
  tp::store_le16(static_cast<uint8_t*>(rsp) + offsetof(diagpkt_subsys_v2_rsp_hdr, rsp_cnt), count);
}

uint16_t delayed_id(const void* rsp) {
  return tp::load_le16(static_cast<const uint8_t*>(rsp) +
                       offsetof(diagpkt_subsys_v2_rsp_hdr, delayed_rsp_id));
}

}  // namespace

void* Diag_LSM_Delay_Test(void* req_pkt, uint16_t pkt_len) {
  if (req_pkt == nullptr) return error(DIAGPKT_ERR_BAD_PARAMS, nullptr, pkt_len);
  if (diag_lsm_ready.load(std::memory_order_acquire) == 0) {
    diag_lsm_errors_printf(
        "Diag_LSM_Delay_Test: Sending invalid cmd rsp(0x13) for req pkt 0x%08X . Userpd %d is not "
        "initialized",
        tp::address_word(req_pkt), 0u);
    return error(DIAGPKT_ERR_CANNOT_SERVE, req_pkt, pkt_len);
  }
  // Must come before the count is loaded, since bytes 4-5 exist only from length 6 on.
  if (pkt_len < kRequestMinBytes) return error(DIAGPKT_ERR_BAD_LENGTH, req_pkt, pkt_len);
  const auto* req = static_cast<const uint8_t*>(req_pkt);
  const uint32_t count = tp::load_le16(req + kCountAt);
  if (count < kMinCount || count > kMaxCount) return error(DIAGPKT_ERR_BAD_PARAMS, req_pkt, pkt_len);
  const uint16_t code = diagpkt_subsys_get_cmd_code(req);

  void* immediate = diagpkt_subsys_alloc_v2(DIAG_LSM_SUBSYS_ID, code, kResponseBytes);
  msg_v4_send(kMsgImmediate);
  // Stays 0 when the immediate response cannot be allocated; the delayed ones are then still sent,
  // under id 0.
  uint16_t id = 0;
  if (immediate != nullptr) {
    set_count(immediate, kMoreFollow);
    // Read before the commit, after which this handler no longer touches the packet.
    id = delayed_id(immediate);
    diagpkt_commit(immediate);
  } else {
    msg_v4_send(kMsgNoImmediate);
  }
  for (uint32_t i = 0; i < count; ++i) {
    void* delayed = diagpkt_subsys_alloc_v2_delay(DIAG_LSM_SUBSYS_ID, code, id, kResponseBytes);
    if (delayed == nullptr) {
      msg_v4_send(kMsgNoDelayed);
      // Only this response is dropped: later ones keep their own numbers, so the series shows a
      // gap.
      continue;
    }
    const bool last = i + 1 == count;
    // For N = 3 the counts are 0x8001, 0x8002 and 3. With N at most 4095 the number never reaches
    // bit 15, so a clear top bit marks the last response.
    set_count(delayed, static_cast<uint16_t>(last ? count : kMoreFollow + i + 1));
    diagpkt_delay_commit(delayed);
  }
  // Null because the responses are already committed and none is left for the caller to send.
  return nullptr;
}
