// Sub-commands 1 and 9 of the test command: the ring statistics under their
// legacy ids B+0 .. B+8 (B = diag_legacy_health_count_base).  Request: u16
// id at 6, exactly 8 bytes; answer: request bytes 4-7, u32 value at 8.
#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/msg_send.h"
#include "diagnostics/builtin/diag_builtin_internal.h"
#include "diagnostics/builtin/diag_lsm_test_cmd.h"
#include "diagnostics/lsm/diag_config.h"
#include "diagnostics/lsm/diag_dak_methods.h"

namespace {

constexpr uint16_t kRequestBytes = 8;
constexpr uint32_t kResponseBytes = 12;
constexpr size_t kIdAt = 6;
constexpr size_t kValueAt = 8;
constexpr uint32_t kMsgUnknownId = 0xF8006018;

// A read answers the counter limited to 32 bits; a reset then a read, the
// counter's low 32 bits.
uint32_t capped(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); }

struct Counter {
  uint16_t offset;          // id - B
  void (*reset)();          // null: a plain read
  uint64_t (*read)();
};

// Searched in this order, so that with B absent (every id 0) id 0 reads the
// message allocations.
constexpr Counter kCounters[] = {
    {8, nullptr, diag_get_msg_alloc_count},
    {5, nullptr, diag_get_msg_drop_count},
    {4, diag_reset_msg_stats, diag_get_msg_drop_count},
    {6, nullptr, diag_get_log_alloc_count},
    {1, nullptr, diag_get_log_drop_count},
    {0, diag_reset_log_stats, diag_get_log_drop_count},
    {7, nullptr, diag_get_class3_alloc_count},
    {3, nullptr, diag_get_class3_drop_count},
    {2, diag_reset_class3_stats, diag_get_class3_drop_count},
};

const Counter* find_counter(uint16_t id) {
  for (const Counter& c : kCounters) {
    if (diag_legacy_health_count_id[c.offset] == id) return &c;
  }
  return nullptr;
}

uint32_t answer(const Counter& c) {
  if (c.reset == nullptr) return capped(c.read());
  c.reset();
  return static_cast<uint32_t>(c.read());
}

}  // namespace

void* diag_lsm_legacy_counter_cmd(const uint8_t* req_pkt, uint16_t length, uint16_t code,
                                  uint16_t sub_command) {
  if (length != kRequestBytes) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, req_pkt, length);
  auto* rsp = static_cast<uint8_t*>(diagpkt_subsys_alloc(DIAG_LSM_SUBSYS_ID, code, kResponseBytes));
  if (rsp == nullptr) return nullptr;
  std::memcpy(rsp + 4, req_pkt + 4, 4);
  const uint16_t id = tp::load_le16(req_pkt + kIdAt);
  const Counter* counter = find_counter(id);
  if (counter == nullptr) {
    tp::diag::msg_v4(kMsgUnknownId, id);
    diagpkt_free(rsp);
    return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, req_pkt, length);
  }
  // Sub-command 9 names the counter only: the value stays 0, nothing resets.
  if (sub_command == DIAG_TEST_SUB_HEALTH_COUNTER) tp::store_le32(rsp + kValueAt, answer(*counter));
  return rsp;
}
