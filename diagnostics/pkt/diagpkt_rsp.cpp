// Response records: allocation, shortening, commit and error responses.
//
// A handler sees only the payload; the record header in front of it tells
// the kind and lengths, the trailer 0xDE 0xAD follows it.  Records are cleared
// when allocated: pool buffers are reused, and bytes a handler leaves
// unwritten must not carry an earlier record to the root domain.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "base/fatal.h"
#include "core/core.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/msg/msg_v4.h"
#include "diagnostics/pkt/diagpkt.h"

ERR_FATAL_SOURCE("diagpkt")

namespace {

using tp::load_le32;
using tp::store_le16;
using tp::store_le32;

constexpr uint32_t kMarker = 0xDEADD00D;
constexpr uint8_t kTrailer[2] = {0xDE, 0xAD};

// Response record (kind 3).
constexpr uint32_t kKindResponse = 3;
constexpr size_t kRspReserved1 = 4;
constexpr size_t kRspReserved2 = 8;
constexpr size_t kRspMarker = 12;
constexpr size_t kRspAllocated = 16;
constexpr size_t kRspLength = 20;
constexpr size_t kRspPayload = 32;
// 32 bytes in front of the payload plus the 2 trailer bytes, so a 6-byte payload travels as a
// 40-byte record.
constexpr uint32_t kRspOverhead = 34;

// Delayed-response record (kind 4).
constexpr uint32_t kKindDelayed = 4;
constexpr size_t kDelayMarker = 4;
constexpr size_t kDelayLength = 8;
constexpr size_t kDelayPayload = 12;
constexpr uint32_t kDelayOverhead = 14;
// The send method answers the bytes taken as an int: a longer record could
// never be reported sent.
constexpr uint32_t kMaxDelayedLength = INT_MAX - kDelayOverhead;

constexpr uint32_t kMinSubsysLength = sizeof(diagpkt_subsys_rsp_hdr);
constexpr uint32_t kMinV2Length = sizeof(diagpkt_subsys_v2_rsp_hdr);
constexpr size_t kV2DelayedId = 8;
constexpr size_t kV2Count = 10;
constexpr uint32_t kErrorEchoMax = 16;
constexpr uint16_t kCopySubsysId = 18;
constexpr uint32_t kCopyHeader = 6;

// Shrunk message: a request could not be answered with an error response.
constexpr uint32_t kMsgErrRspLost = 0xF8004158;

std::atomic<uint32_t> failed_sends{0};

// The record of a payload that a handler or caller hands back.  Anything
// else is a programming error of this image, which ends the domain.
uint8_t* record_of(void* payload, uint32_t kind) {
  const size_t back = kind == kKindResponse ? kRspPayload : kDelayPayload;
  const size_t marker = kind == kKindResponse ? kRspMarker : kDelayMarker;
  uint8_t* record = static_cast<uint8_t*>(payload) - back;
  // The words read here lie up to 32 bytes in front of the pointer, so that memory must be
  // readable even when the pointer is wrong. Comparing the kind as well as the marker keeps a
  // delayed payload from being handled as an ordinary one, whose header size and pool differ.
  if (load_le32(record) != kind || load_le32(record + marker) != kMarker) {
    ERR_FATAL("diagpkt: 0x%x is not the payload of a record of kind %d", payload, kind);
  }
  return record;
}

// A cleared kind-3 record with a payload of length bytes, from pool 2.
uint8_t* alloc_response(uint32_t length) {
  // The sum cannot wrap: the callers pass at most DIAGPKT_MAX_RSP_LEN, or 17 for an error
  // response.
  auto* record = static_cast<uint8_t*>(diagpkt_buf_alloc(length + kRspOverhead, DIAGPKT_POOL_RSP));
  if (record == nullptr) return nullptr;
  std::memset(record, 0, length + kRspOverhead);
  store_le32(record, kKindResponse);
  store_le32(record + kRspMarker, kMarker);
  store_le32(record + kRspAllocated, length);
  store_le32(record + kRspLength, length);
  std::memcpy(record + kRspPayload + length, kTrailer, sizeof kTrailer);
  return record + kRspPayload;
}

void send_record(const uint8_t* record, uint32_t bytes) {
  const int taken = diag_dak_send(record, bytes);
  // The sign is tested before the cast: -1 as unsigned is 4294967295 and would pass for a complete
  // send. A short send is counted, not retried.
  if (taken < 0 || static_cast<uint32_t>(taken) < bytes) failed_sends.fetch_add(1, std::memory_order_relaxed);
}

// Length checks shared by the two kind-3 allocators; logs what it refuses.
bool response_length_ok(tp::ulog::Format<uint32_t, uint8_t, uint16_t> refusal, uint32_t minimum,
                        uint32_t length, uint8_t subsys_id, uint16_t code, uint8_t command) {
  if (length < minimum) {
    diag_lsm_debug_printf(refusal, length, subsys_id, code);
    return false;
  }
  if (length > DIAGPKT_MAX_RSP_LEN) {
    diag_lsm_debug_printf("diagpkt_alloc : Invalid length request for response: %d cmd_code: %d", length,
                          command);
    return false;
  }
  return true;
}

}  // namespace

// Returns null when the device is closed, the length is refused or no buffer is available.
// Otherwise the caller owns the payload until diagpkt_commit or diagpkt_free; it lies 32 bytes
// into the record, so it must not be given to the heap directly.
void* diagpkt_subsys_alloc(uint8_t subsys_id, uint16_t code, uint32_t length) {
  if (!diag_dak_is_open() ||
      !response_length_ok("diagpkt_subsys_alloc : Invalid length request for response: %d  subsys_id: %d "
                          "subsys_cmdcode: %d",
                          kMinSubsysLength, length, subsys_id, code, DIAGPKT_CMD_SUBSYS)) {
    return nullptr;
  }
  uint8_t* payload = alloc_response(length);
  if (payload == nullptr) return nullptr;
  payload[0] = DIAGPKT_CMD_SUBSYS;
  payload[1] = subsys_id;
  store_le16(payload + 2, code);
  return payload;
}

void* diagpkt_subsys_alloc_v2(uint8_t subsys_id, uint16_t code, uint32_t length) {
  if (!diag_dak_is_open() ||
      !response_length_ok("diagpkt_subsys_alloc_v2 : Invalid length request for response: %d susbsys_id: %d "
                          "subsys_cmdcode: %d",
                          kMinV2Length, length, subsys_id, code, DIAGPKT_CMD_SUBSYS_V2)) {
    return nullptr;
  }
  uint8_t* payload = alloc_response(length);
  if (payload == nullptr) return nullptr;
  payload[0] = DIAGPKT_CMD_SUBSYS_V2;
  payload[1] = subsys_id;
  store_le16(payload + 2, code);
  // Only a code covered by a delay-capable table costs a request for an id; for the others bytes 8
  // and 9 keep the 0 from clearing.
  if (diagpkt_tbl_lookup_delay(subsys_id, code) != 0) {
    uint32_t written = 0;
    // The id is written straight into the payload at offset 8. A return of 0 means failure here,
    // and a success that wrote anything but 2 bytes is refused too, since the id field would be
    // incomplete.
    if (diag_dak_ioctl(DIAG_IOCTL_DELAYED_RSP_ID, nullptr, 0, payload + kV2DelayedId, 2, &written) == 0 ||
        written != 2) {
      // The start of the record must go back: the pool recognises its buffers by exact address,
      // and any other pointer would be passed to the heap.
      diagpkt_buf_free(payload - kRspPayload, DIAGPKT_POOL_RSP);
      return nullptr;
    }
  }
  return payload;
}

void* diagpkt_subsys_alloc_v2_delay(uint8_t subsys_id, uint16_t code, uint16_t delayed_rsp_id,
                                    uint32_t length) {
  if (!diag_dak_is_open()) return nullptr;
  // Delayed responses may exceed DIAGPKT_MAX_RSP_LEN. The upper bound, 2147483647 - 14 =
  // 2147483633, keeps the whole record within an int and the addition below from wrapping.
  if (length < kMinV2Length || length > kMaxDelayedLength) {
    diag_lsm_debug_printf(
        "diagpkt_subsys_alloc_v2_delay : Invalid length request for response: %d subsys_id: %d "
        "subsys_cmdcode: %d delayed_rsp_id: %d",
        length, subsys_id, code, delayed_rsp_id);
    return nullptr;
  }
  // A delayed record goes back through diagpkt_delay_commit; diagpkt_commit, diagpkt_shorten and
  // diagpkt_free accept kind 3 alone.
  auto* record = static_cast<uint8_t*>(diagpkt_buf_alloc(length + kDelayOverhead, DIAGPKT_POOL_DELAYED));
  if (record == nullptr) return nullptr;
  std::memset(record, 0, length + kDelayOverhead);
  store_le32(record, kKindDelayed);
  store_le32(record + kDelayMarker, kMarker);
  store_le32(record + kDelayLength, length);
  uint8_t* payload = record + kDelayPayload;
  std::memcpy(payload + length, kTrailer, sizeof kTrailer);
  payload[0] = DIAGPKT_CMD_SUBSYS_V2;
  payload[1] = subsys_id;
  store_le16(payload + 2, code);
  store_le16(payload + kV2DelayedId, delayed_rsp_id);
  store_le16(payload + kV2Count, 1);
  return payload;
}

void* diagpkt_subsys_alloc_copy(const void* src, uint32_t length, uint16_t code) {
  if (length > UINT32_MAX - kCopyHeader) return nullptr;  // would wrap; far above any response
  auto* payload = static_cast<uint8_t*>(diagpkt_subsys_alloc(kCopySubsysId, code, length + kCopyHeader));
  // With a null src the response is still returned, and the length bytes after the 6-byte header
  // stay 0.
  if (payload != nullptr && src != nullptr) std::memcpy(payload + kCopyHeader, src, length);
  return payload;
}

// Ends the caller's ownership whether the send worked, fell short or was skipped for a closed
// device or a length of 0. Null is ignored, so the result of a failed allocation can be passed in
// directly.
void diagpkt_commit(void* payload) {
  if (payload == nullptr) return;
  uint8_t* record = record_of(payload, kKindResponse);
  store_le32(record + kRspReserved1, 0);
  store_le32(record + kRspReserved2, 0);
  const uint32_t length = load_le32(record + kRspLength);
  if (length != 0 && diag_dak_is_open()) send_record(record, length + kRspOverhead);
  diagpkt_buf_free(record, DIAGPKT_POOL_RSP);
}

// Counterpart of diagpkt_commit for kind 4, whose header is 12 bytes rather than 32 and whose
// buffer belongs to the other pool.
void diagpkt_delay_commit(void* payload) {
  if (payload == nullptr) return;
  uint8_t* record = record_of(payload, kKindDelayed);
  const uint32_t length = load_le32(record + kDelayLength);
  if (length != 0 && diag_dak_is_open()) send_record(record, length + kDelayOverhead);
  diagpkt_buf_free(record, DIAGPKT_POOL_DELAYED);
}

void diagpkt_free(void* payload) {
  if (payload == nullptr) return;
  diagpkt_buf_free(record_of(payload, kKindResponse), DIAGPKT_POOL_RSP);
}

void diagpkt_shorten(void* payload, uint32_t new_length) {
  if (payload == nullptr) return;
  uint8_t* record = record_of(payload, kKindResponse);
  if (new_length >= load_le32(record + kRspAllocated)) return;
  store_le32(record + kRspLength, new_length);
  // The trailer must follow the new end: shortened from 8 to 5, 0xDE 0xAD is written at offset 5
  // and the commit sends 5 + 34 = 39 bytes.
  std::memcpy(record + kRspPayload + new_length, kTrailer, sizeof kTrailer);
}

void* diagpkt_err_rsp(uint8_t code, const void* req_pkt, uint16_t req_len) {
  // A 40-byte request is cut to 16 echoed bytes, a 17-byte payload with the code in front; a
  // 3-byte request gives 4.
  const uint32_t echoed = std::min<uint32_t>(req_len, kErrorEchoMax);
  uint8_t* payload = diag_dak_is_open() ? alloc_response(echoed + 1) : nullptr;
  if (payload == nullptr || req_pkt == nullptr) {
    if (req_len != 0) msg_v4_send_1(kMsgErrRspLost, req_len);
  }
  if (payload == nullptr) return nullptr;
  payload[0] = code;
  // Without a request the echoed bytes stay 0 but still count: a req_len of 5 gives the code and
  // five zeros.
  if (req_pkt != nullptr) std::memcpy(payload + 1, req_pkt, echoed);
  return payload;
}

uint32_t diagpkt_failed_send_count() { return failed_sends.load(std::memory_order_relaxed); }
