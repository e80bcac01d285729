// The listener test command (sub-command 14 of the client's test command)
// and the four test listeners it adds and removes.
//
// Request: bytes 0-5 the command header | u8 version 1 | u8 listener type |
// u8 operation (0 remove, 1 add) | u8 parameter flag | u16 id count n | u32
// parameter | n u16 ids.
#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "base/byte_order.h"
#include "base/msg_send.h"
#include "diagnostics/listen/diag_lsm_listener.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/pkt/diagpkt.h"

namespace {

constexpr uint8_t kSubsysDiag = 18;
constexpr uint32_t kRequestHeadBytes = 16;
constexpr uint32_t kResponseBytes = 12;
constexpr uint32_t kMaxAddIds = 200;
constexpr uint8_t kOpRemove = 0;
constexpr uint8_t kOpAdd = 1;

// Byte 10 of the answer.
constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusBadVersion = 1;
constexpr uint8_t kStatusBadType = 2;
constexpr uint8_t kStatusBadOperation = 3;
constexpr uint8_t kStatusBadCount = 4;
constexpr uint8_t kStatusRefused = 5;

// Indexed by listener type.
const diag_listener_callback kTestCallbacks[] = {
    reinterpret_cast<diag_listener_callback>(&diag_lsm_test_log_listener_tag),
    reinterpret_cast<diag_listener_callback>(&diag_lsm_test_event_listener_tag),
    reinterpret_cast<diag_listener_callback>(&diag_lsm_test_log_listener),
    reinterpret_cast<diag_listener_callback>(&diag_lsm_test_event_listener),
};
static_assert(std::size(kTestCallbacks) == DIAG_LISTENER_EVENT + 1);

struct Request {
  uint8_t version;
  uint8_t type;
  uint8_t operation;
  uint8_t flag;
  uint16_t count;
  uint32_t parameter;
  const uint8_t* ids;  // count u16 ids, little-endian, not aligned
};

Request parse(const uint8_t* r) {
  return {r[6], r[7], r[8], r[9], tp::load_le16(r + 10), tp::load_le32(r + 12), r + kRequestHeadBytes};
}

bool tagged(uint8_t type) {
  return type == DIAG_LISTENER_LOG_TAG || type == DIAG_LISTENER_EVENT_TAG;
}

uint8_t add_test_listener(const Request& r, uint32_t parameter) {
  if (r.count < 1 || r.count > kMaxAddIds) return kStatusBadCount;
  // A tagged listener takes the first id only.
  const uint32_t count = tagged(r.type) ? 1 : r.count;
  uint16_t ids[kMaxAddIds];
  for (uint32_t i = 0; i < count; ++i) ids[i] = tp::load_le16(r.ids + 2 * i);
  const int accepted = diag_lsm_add_listener(r.type, ids, count, kTestCallbacks[r.type], parameter);
  return accepted != 0 ? kStatusDone : kStatusRefused;
}

uint8_t remove_test_listener(const Request& r, uint32_t parameter) {
  const dak_word callback = reinterpret_cast<dak_word>(kTestCallbacks[r.type]);
  int removed = 0;
  if (tagged(r.type)) {
    if (r.count != 1) return kStatusBadCount;
    removed = diag_dak_listener_op280(r.type, tp::load_le16(r.ids), callback, parameter);
  } else {
    if (r.count != 0) return kStatusBadCount;
    removed = r.flag != 0 ? diag_dak_listener_op281(r.type, callback, parameter, 1)
                          : diag_dak_listener_op281(r.type, callback, 0, 0);
  }
  return removed == 1 ? kStatusDone : kStatusRefused;
}

uint8_t run(const Request& r, uint16_t length) {
  if (length != kRequestHeadBytes + 2u * r.count) return kStatusBadCount;
  if (r.version != 1) return kStatusBadVersion;
  if (r.type > DIAG_LISTENER_EVENT) return kStatusBadType;
  if (r.operation != kOpRemove && r.operation != kOpAdd) return kStatusBadOperation;
  const uint32_t parameter = r.flag != 0 ? r.parameter : 0;
  return r.operation == kOpAdd ? add_test_listener(r, parameter) : remove_test_listener(r, parameter);
}

// ---------------------------------------------------------------- test listeners

// The messages of one test listener: nothing delivered, plain, with the
// extra word, and the event payload (0: none).
struct Messages {
  uint32_t none;
  uint32_t plain;
  uint32_t extra;
  uint32_t payload;
};
constexpr Messages kEventTagMessages = {0xF8006078, 0xF8004108, 0xF8004110, 0xF8004118};
constexpr Messages kEventMessages = {0xF8006080, 0xF8004120, 0xF8004128, 0xF8004130};
constexpr Messages kLogTagMessages = {0xF8006088, 0xF8004138, 0xF8004140, 0};
constexpr Messages kLogMessages = {0xF8006090, 0xF8004148, 0xF8004150, 0};

constexpr size_t kLogCodeAt = 2;
constexpr size_t kEventPayloadLengthAt = 12;
constexpr size_t kEventPayloadAt = 13;
constexpr uint32_t kPayloadBytesShown = 4;

// Arguments of one report: the first ones given, then the tag (tagged
// listeners) and the extra word when the delivered header carries one.
class Report {
 public:
  Report(std::initializer_list<uint32_t> first) {
    for (uint32_t word : first) words_[count_++] = word;
  }
  void add(uint32_t word) { words_[count_++] = word; }
  // The header in front of a delivered record: the extra word is valid when
  // its version_tail and its word at 4 are both 1.
  void send(const Messages& m, const uint8_t* record) {
    const uint8_t* header = record - DIAG_LISTENER_HDR_BYTES;
    const bool extra = tp::load_le32(header + 16) == 1 && tp::load_le32(header + 4) == 1;
    if (extra) add(tp::load_le32(header + 8));
    msg_v4_send_var(extra ? m.extra : m.plain, count_, words_);
  }

 private:
  uint32_t words_[MSG_V4_MAX_ARGS] = {};
  uint32_t count_ = 0;
};

void report_event(const Messages& m, const uint8_t* event, uint32_t param, const uint32_t* tag) {
  if (event == nullptr) {
    msg_v4_send(m.none);
    return;
  }
  Report report({tp::load_le32(event), param});
  if (tag != nullptr) report.add(*tag);
  report.send(m, event);
  const uint8_t length = event[kEventPayloadLengthAt];
  if (length == 0) return;
  // Only the payload bytes the event carries; the rest of the four read 0.
  uint32_t shown[1 + kPayloadBytesShown] = {length};
  for (uint32_t i = 0; i < std::min<uint32_t>(length, kPayloadBytesShown); ++i) {
    shown[1 + i] = event[kEventPayloadAt + i];
  }
  msg_v4_send_var(m.payload, std::size(shown), shown);
}

void report_log(const Messages& m, const uint8_t* log, uint32_t length, uint32_t param,
                const uint32_t* tag) {
  if (log == nullptr) {
    msg_v4_send(m.none);
    return;
  }
  // The code only when the record reaches it.
  const uint32_t code = length >= kLogCodeAt + 2 ? tp::load_le16(log + kLogCodeAt) : 0;
  Report report({code, param, length});
  if (tag != nullptr) report.add(*tag);
  report.send(m, log);
}

}  // namespace

void* diag_lsm_listener_test_cmd(const void* request, uint16_t length, uint16_t code) {
  if (request == nullptr) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, nullptr, length);
  if (length < kRequestHeadBytes) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, request, length);
  const auto* bytes = static_cast<const uint8_t*>(request);
  auto* rsp = static_cast<uint8_t*>(diagpkt_subsys_alloc(kSubsysDiag, code, kResponseBytes));
  if (rsp == nullptr) return nullptr;
  const Request r = parse(bytes);
  tp::store_le16(rsp + 4, code);
  rsp[6] = r.version;
  rsp[7] = r.type;
  rsp[8] = r.operation;
  rsp[10] = run(r, length);
  return rsp;
}

void diag_lsm_test_event_listener_tag(uint32_t tag, void* event, uint32_t param) {
  report_event(kEventTagMessages, static_cast<const uint8_t*>(event), param, &tag);
}

void diag_lsm_test_event_listener(void* event, uint32_t param) {
  report_event(kEventMessages, static_cast<const uint8_t*>(event), param, nullptr);
}

void diag_lsm_test_log_listener_tag(uint32_t tag, void* log, uint32_t length, uint32_t param) {
  report_log(kLogTagMessages, static_cast<const uint8_t*>(log), length, param, &tag);
}

void diag_lsm_test_log_listener(void* log, uint32_t length, uint32_t param) {
  report_log(kLogMessages, static_cast<const uint8_t*>(log), length, param, nullptr);
}
