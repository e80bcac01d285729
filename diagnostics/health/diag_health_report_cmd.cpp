// The health request: read, set and trigger the health report.
//
// Request (from byte 6 of the test command on): u8 version 1 | u8 | u16
// operation | operation bytes.  Get (0): bytes 4-5 zero; answers {1, 0, 0,
// 0, u16 0, u16 0, u32 period, u8 unit}.  Set (1): bytes 4-5 zero, u32
// period at 8, u8 unit at 12; answers {1, status, 0, 0, bytes 4-5, u16 0,
// u32 period, u8 unit} with the settings in force.  Trigger (2): byte 4
// reset flag, byte 5 argument; answers {1, 0 or 1 (no report), 0, 0, byte
// 4, byte 5, u16 reports written}.
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "base/msg_send.h"
#include "diagnostics/health/diag_health_report.h"
#include "diagnostics/health/diag_health_report_internal.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/pkt/diagpkt.h"

namespace {

constexpr uint8_t kErrBadParams = 0x14;
constexpr uint8_t kErrBadLength = 0x15;

constexpr uint32_t kMsgNoRequest = 0xF80060F0;
constexpr uint32_t kMsgBadVersionOrOp = 0xF80060F8;
constexpr uint32_t kMsgGetLength = 0xF80060C8;
constexpr uint32_t kMsgGetReserved = 0xF80060D0;
constexpr uint32_t kMsgSetLength = 0xF80060D8;
constexpr uint32_t kMsgSetReserved = 0xF80060E0;
constexpr uint32_t kMsgTriggerLength = 0xF80060E8;

constexpr uint16_t kOpGet = 0;
constexpr uint16_t kOpSet = 1;
constexpr uint16_t kOpTrigger = 2;
constexpr uint32_t kGetLength = 6;
constexpr uint32_t kSetLength = 13;
constexpr uint32_t kTriggerLength = 6;
constexpr uint32_t kConfigAnswerBytes = 13;
constexpr uint32_t kTriggerAnswerBytes = 8;
constexpr uint8_t kMaxUnit = 5;

struct Request {
  const void* whole;
  uint16_t whole_length;
  uint16_t code;
};

void* error(uint8_t code, const Request& r) {
  return diagpkt_err_rsp(code, r.whole, r.whole_length);
}

// The answer body goes through the heap into the response.
void* answer(const uint8_t* body, uint32_t length, uint16_t operation, const Request& r) {
  auto* copy = static_cast<uint8_t*>(std::malloc(length));
  if (copy == nullptr) {
    diag_lsm_errors_printf(
        "Error in diag_health_report_subsys_alloc. Failure to allocate rsp from heap for op_code "
        "%d, length %d",
        operation, length);
    return nullptr;
  }
  std::memcpy(copy, body, length);
  void* rsp = diagpkt_subsys_alloc_copy(copy, length, r.code);
  std::free(copy);
  // Bytes 4-5 echo the request's sub-command.
  auto* bytes = static_cast<uint8_t*>(rsp);
  if (bytes != nullptr && r.whole != nullptr && r.whole_length >= 6) {
    std::memcpy(bytes + 4, static_cast<const uint8_t*>(r.whole) + 4, 2);
  }
  return rsp;
}

void config_body(uint8_t* body, uint8_t status, uint16_t reserved) {
  body[0] = 1;
  body[1] = status;
  tp::store_le16(body + 4, reserved);
  tp::store_le32(body + 8, diag_health_report_period());
  body[12] = diag_health_report_unit();
}

void* get(const uint8_t* copy, uint32_t length, const Request& r) {
  if (length < kGetLength) {
    tp::diag::msg_v4(kMsgGetLength, kGetLength);
    return error(kErrBadLength, r);
  }
  const uint16_t reserved = tp::load_le16(copy + 4);
  if (reserved != 0) {
    tp::diag::msg_v4(kMsgGetReserved, reserved);
    return error(kErrBadParams, r);
  }
  uint8_t body[kConfigAnswerBytes] = {};
  config_body(body, 0, 0);
  return answer(body, sizeof body, kOpGet, r);
}

void* set(const uint8_t* copy, uint32_t length, const Request& r) {
  if (length < kSetLength) {
    tp::diag::msg_v4(kMsgSetLength, kSetLength);
    return error(kErrBadLength, r);
  }
  const uint16_t reserved = tp::load_le16(copy + 4);
  if (reserved != 0) {
    tp::diag::msg_v4(kMsgSetReserved, reserved);
    return error(kErrBadParams, r);
  }
  const uint32_t period = tp::load_le32(copy + 8);
  const uint8_t unit = copy[12];
  uint8_t status = DIAG_HEALTH_PERIOD_BAD_UNIT;
  if (unit <= kMaxUnit) {
    const uint32_t old_period = diag_health_report_period();
    const uint8_t old_unit = diag_health_report_unit();
    tp::diag::health_report_configure(period, unit);
    status = diag_health_report_set_period(period, unit);
    // Settings the timer refused would end the domain at the task's next
    // re-arm: the ones in force stay.
    if (status == DIAG_HEALTH_PERIOD_FAILED) tp::diag::health_report_configure(old_period, old_unit);
  }
  uint8_t body[kConfigAnswerBytes] = {};
  config_body(body, status, reserved);
  return answer(body, sizeof body, kOpSet, r);
}

void* trigger(const uint8_t* copy, uint32_t length, const Request& r) {
  if (length < kTriggerLength) {
    tp::diag::msg_v4(kMsgTriggerLength, kTriggerLength);
    return error(kErrBadLength, r);
  }
  if (copy[4] != 0) {
    diag_reset_all_stats();
    tp::diag::health_report_reset_sequence();
  }
  const int written = diag_health_report_send(copy[5]);
  const uint8_t body[kTriggerAnswerBytes] = {
      1, static_cast<uint8_t>(written == 0 ? 1 : 0), 0, 0, copy[4], copy[5],
      static_cast<uint8_t>(written), 0};
  return answer(body, sizeof body, kOpTrigger, r);
}

}  // namespace

void* diag_health_report_cmd(const uint8_t* copy, uint32_t length, const void* request,
                             uint16_t request_length, uint16_t code) {
  const Request r{request, request_length, code};
  if (copy == nullptr) {
    tp::diag::msg_v4(kMsgNoRequest);
    return error(kErrBadParams, r);
  }
  // The version and the operation are read only where the copy has them.
  const uint8_t version = length >= 1 ? copy[0] : 0;
  const uint16_t operation = length >= 4 ? tp::load_le16(copy + 2) : 0xFFFF;
  if (version != 1 || operation > kOpTrigger) {
    tp::diag::msg_v4(kMsgBadVersionOrOp, version, operation);
    return error(kErrBadParams, r);
  }
  switch (operation) {
    case kOpGet: return get(copy, length, r);
    case kOpSet: return set(copy, length, r);
    default: return trigger(copy, length, r);
  }
}
