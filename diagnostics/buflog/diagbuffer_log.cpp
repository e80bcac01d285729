// Buffer logs: log records (format 21), written at once or staged on the heap.
#include <cstring>

#include "base/fatal.h"
#include "base/msg_send.h"
#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/buflog/diagbuffer_record.h"
#include "diagnostics/lsm/diag_dak_methods.h"

ERR_FATAL_SOURCE("diagbuffer")

namespace {

// The limit leaves out the parameter word: len may reach 15900, and a chain word then adds 4 bytes
// on top.
constexpr uint32_t kMaxRecordBytes = 15904;  // record and its ring header word
constexpr uint8_t kStagingGuard[] = {0xDE, 0xAD, 0xFF};

// Staged record: the log record (len bytes), the guard, the chain version and
// the parameter pointer.
struct StagingTail {
  uint8_t guard[sizeof kStagingGuard];
  uint8_t version;
  const void* parameter;
};

// The tail is found through the length stored in the record, so that length must be set first and
// stay unchanged until the commit.
StagingTail* staging_tail(log_hdr_type* record) {
  return reinterpret_cast<StagingTail*>(reinterpret_cast<uint8_t*>(record) +
                                        log_get_length(record));
}

// A plain record may come with a parameter, which is then not stored.
bool chain_ok(uint8_t version, const void* parameter) {
  return version <= LOG_CHAIN_WORD && (version == LOG_CHAIN_PLAIN || parameter != nullptr);
}

}  // namespace

// The tail keeps the pointer, not the value behind it. For a chain word the value is read at
// commit, so the parameter must live until then.
log_hdr_type* diagbuffer_log_alloc(ULogHandle* handle, uint16_t code, uint32_t len, uint8_t version,
                                   const void* parameter) {
  if (len <= LOG_HDR_BYTES) {
    tp::diag::msg_v4(0xF8006118, len);
    return nullptr;
  }
  if (len > kMaxRecordBytes - 4) {
    tp::diag::msg_v4(0xF8006120, len + 4, kMaxRecordBytes);
    return nullptr;
  }
  if (!chain_ok(version, parameter)) return nullptr;
  if (handle == nullptr) return log_alloc_ex(code, len, version, parameter);
  auto* record = static_cast<log_hdr_type*>(Core_Malloc(len + sizeof(StagingTail)));
  if (record == nullptr) return nullptr;
  log_set_length(record, static_cast<uint16_t>(len));
  log_set_code(record, code);
  StagingTail tail{};
  std::memcpy(tail.guard, kStagingGuard, sizeof tail.guard);
  tail.version = version;
  tail.parameter = parameter;
  // len may be odd, so the tail can lie unaligned and is copied as bytes.
  std::memcpy(staging_tail(record), &tail, sizeof tail);
  return record;
}

// The handle must be null here exactly when it was null at the allocation, since the two cases use
// different allocators.
void _diagbuffer_log_commit(ULogHandle* handle, log_hdr_type* record) {
  if (handle == nullptr) {
    log_commit(record);
    return;
  }
  if (record == nullptr) return;
  StagingTail tail;
  std::memcpy(&tail, staging_tail(record), sizeof tail);
  // A write just past the record hits the guard first. This has to be checked before the version
  // and pointer behind it are used.
  if (tail.guard[0] != kStagingGuard[0] || tail.guard[1] != kStagingGuard[1]) {
    ERR_FATAL(
        "_diagbuffer_log_commit: Log code %04X has overwritten the allocated memory in diagbuffer "
        "0x%x",
        log_get_code(record), tp::address_word(handle));
  }
  (void)diagbuffer_log_write(handle, record, tail.version, tail.parameter);
  // The record is freed even if the log refused it, so the caller must not touch it again.
  Core_Free(record);
}

// Returns 1 when written and 0 when refused; with no handle, the result of log_submit_ex.
int32_t diagbuffer_log_write(ULogHandle* handle, const log_hdr_type* record, uint8_t version,
                             const void* parameter) {
  if (handle == nullptr) return log_submit_ex(record, version, parameter);
  if (record == nullptr || !chain_ok(version, parameter)) return 0;
  const uint32_t len = log_get_length(record);
  if (len <= LOG_HDR_BYTES) {
    tp::diag::msg_v4(0xF8006100, len);
    return 0;
  }
  if (len + 4 > kMaxRecordBytes) {
    tp::diag::msg_v4(0xF8006108, len + 4, kMaxRecordBytes);
    return 0;
  }
  // The 12 header bytes become 16: ring header word, time stamp, code, payload byte and padding. A
  // 15-byte record thus takes 19 bytes, or 23 with a parameter.
  const uint32_t length = len + 4 + (version == LOG_CHAIN_WORD ? 4 : 0);
  if (length > handle->size) {
    tp::diag::msg_v4(0xF8006110, length, handle->size);
    return 0;
  }
  const uint32_t payload = len - LOG_HDR_BYTES;
  const auto* body = reinterpret_cast<const uint8_t*>(record) + LOG_HDR_BYTES;
  const bool written = tp::diag::write_buffer_log_record(
      handle, length, DIAGBUFFER_FORMAT_LOG, [&](tp::diag::ReservedRecord& out) {
        // Of the caller's header only the code is stored; the reservation has already written the
        // time stamp.
        out.put_u16(log_get_code(record));
        out.put_u8(static_cast<uint8_t>(payload));
        out.put_u8(0);
        if (version == LOG_CHAIN_WORD) out.put_u32(tp::diag::parameter_value(parameter));
        out.put(body, payload);
      });
  return written ? 1 : 0;
}
