// Event reports: the record built in a buffer of response pool 1 and handed
// to the root domain with one send.
#include <cstring>

#include "base/byte_order.h"
#include "diagnostics/event/event_mask_internal.h"
#include "diagnostics/event/event_report.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/pkt/diagpkt.h"
#include "tasks/tasks.h"

namespace {

constexpr uint32_t kPool = 1;
constexpr uint32_t kRecordKindEvent = 0;
// Bytes 4-12 are not written by the format; a reused pool buffer would send
// its last record's bytes there, so they are cleared.
constexpr uint32_t kUnwrittenAt = 4;
constexpr uint32_t kUnwrittenBytes = 9;

}  // namespace

int event_report_payload_ex(uint32_t id, uint32_t length, const void* payload, uint32_t kind,
                            const uint32_t* extra) {
  if (kind > EVENT_KIND_EXTRA || !diag_dak_is_open() || !tp::diag::event_masks_ready() ||
      id >= EVENT_ID_LIMIT || (kind == EVENT_KIND_EXTRA && extra == nullptr)) {
    return 0;
  }
  // The length travels in one byte.
  if (length > EVENT_MAX_PAYLOAD) return 0;
  const uint32_t streams = tp::diag::event_streams(id);
  if (streams == 0) return 0;
  const uint32_t size = EVENT_RECORD_HDR_BYTES + length;
  auto* record = static_cast<uint8_t*>(diagpkt_buf_alloc(size, kPool));
  if (record == nullptr) return 0;
  tp::store_le32(record, kRecordKindEvent);
  std::memset(record + kUnwrittenAt, 0, kUnwrittenBytes);
  record[13] = static_cast<uint8_t>(streams);
  tp::store_le16(record + 14, kind == EVENT_KIND_EXTRA ? 1 : 0);
  tp::store_le32(record + 16, kind == EVENT_KIND_EXTRA ? *extra : 0);
  tp::store_le32(record + 20, id);
  time_type stamp = 0;
  time_get(&stamp);
  tp::store_le64(record + 24, stamp);
  record[32] = static_cast<uint8_t>(length);
  if (length != 0 && payload != nullptr) {
    std::memcpy(record + EVENT_RECORD_HDR_BYTES, payload, length);
  } else {
    std::memset(record + EVENT_RECORD_HDR_BYTES, 0, length);  // no stale bytes leave
  }
  const int sent = diag_dak_send(record, size);
  diagpkt_buf_free(record, kPool);
  return sent >= 0 && static_cast<uint32_t>(sent) >= size ? 1 : 0;
}

int event_report_payload(uint32_t id, uint32_t length, const void* payload) {
  return event_report_payload_ex(id, length, payload, EVENT_KIND_PLAIN, nullptr);
}

int event_report_ex(uint32_t id, uint32_t kind, const uint32_t* extra) {
  return event_report_payload_ex(id, 0, nullptr, kind, extra);
}

int event_report(uint32_t id) {
  return event_report_payload_ex(id, 0, nullptr, EVENT_KIND_PLAIN, nullptr);
}
