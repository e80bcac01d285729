// Writers into test buffer logs: event records (formats 22 and 23) and the
// variadic entry of the formatted-message writer.
#include <algorithm>
#include <cstdarg>
#include <cstdint>

#include "base/msg_send.h"
#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/buflog/diagbuffer_record.h"
#include "diagnostics/buftest/diagbuffer_test_log.h"
#include "diagnostics/event/event_report.h"

namespace {

// Checks an event, then either hands it to the ordinary event reporter when no buffer log is
// given, or writes it as one record into the log. The formatted-message entry only turns its
// arguments into a va_list for the real writer and drops the message when the handle is null.
constexpr uint32_t kEventHeadBytes = 16;  // header word, stamp, id, kind, 0
constexpr uint32_t kParameterBytes = 4;
constexpr uint8_t kKindRefused = 2;

}  // namespace

int32_t diagbuffer_event_write(ULogHandle* handle, uint16_t event_id, uint32_t length,
                               const void* payload, uint8_t kind, const void* parameter) {
  if (kind > kKindRefused || (kind == DIAGBUFFER_EVENT_PARAMETER && parameter == nullptr)) return 0;
  if (handle == nullptr) {
    return event_report_payload_ex(event_id, length, payload, kind,
                                   static_cast<const uint32_t*>(parameter));
  }
  // Kind 2 passes the first check only so that the null-handle path can forward it; a buffer log
  // takes no such record.
  if (kind == kKindRefused) return 0;
  const uint32_t payload_bytes = payload != nullptr ? length : 0;
  // The sum is 64-bit because a length of 0xFFFFFFFF plus the 16 head bytes would wrap to 15 in 32
  // bits and pass both size checks.
  const uint64_t record_bytes = uint64_t{kEventHeadBytes} +
                                (kind == DIAGBUFFER_EVENT_PARAMETER ? kParameterBytes : 0) +
                                payload_bytes;
  if (record_bytes > handle->size) {
    tp::diag::msg_v4(0xF8006138,
                     static_cast<uint32_t>(std::min<uint64_t>(record_bytes, UINT32_MAX)),
                     handle->size);
    return 0;
  }
  // The header's length field holds the record, and the ring's reader treats
  // a longer one as damage.
  if (record_bytes > ULOG_MAX_RECORD_LOCKED) {
    diagbuffer_drain_check(handle);
    return 0;
  }
  const uint32_t format =
      payload_bytes != 0 ? DIAGBUFFER_FORMAT_EVENT_PAYLOAD : DIAGBUFFER_FORMAT_EVENT;
  const bool written = tp::diag::write_buffer_log_record(
      handle, static_cast<uint32_t>(record_bytes), format, [&](tp::diag::ReservedRecord& out) {
        // The kind sits above the 16-bit id, so id 0x0123 of kind 1 gives 0x00010123. This word,
        // the parameter and the payload must match what record_bytes counted.
        out.put_u32(event_id | uint32_t{kind} << 16);
        if (kind == DIAGBUFFER_EVENT_PARAMETER) out.put_u32(tp::diag::parameter_value(parameter));
        out.put(payload, payload_bytes);
      });
  return written ? 1 : 0;
}

void diagbuffer_msg_sprintf(ULogHandle* handle, uint8_t kind, const void* parameter,
                            uint32_t count, const msg_sprintf_desc* descriptor, ...) {
  if (handle == nullptr) return;
  va_list args;
  va_start(args, descriptor);
  (void)diagbuffer_sprintf_write(handle, descriptor, std::min(count, MSG_V4_MAX_ARGS), kind,
                                 parameter, args);
  va_end(args);
}
