// Shared by the buffer-log writers: a reserved ring-log record filled byte by
// byte, stored a word at a time through the write engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"
#include "core/core.h"
#include "diagnostics/buflog/diagbuffer.h"

namespace tp::diag {

// Bytes behind the reservation's header and time stamp, packed into words.
class ReservedRecord {
 public:
  explicit ReservedRecord(ULogHandle* log) : log_(log) {}
  void put(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t i = 0;
    // On a word boundary whole words go out as they are.
    if (fill_ == 0) {
      for (; i + 4 <= length; i += 4) ULogCore_StoreReservedWord(log_, tp::load_le32(bytes + i));
    }
    for (; i < length; ++i) put_u8(bytes[i]);
  }
  void put_u8(uint8_t byte) {
    word_ |= uint32_t{byte} << (8 * fill_);
    if (++fill_ == 4) flush();
  }
  void put_u16(uint16_t value) {
    put_u8(static_cast<uint8_t>(value));
    put_u8(static_cast<uint8_t>(value >> 8));
  }
  void put_u32(uint32_t value) {
    put_u16(static_cast<uint16_t>(value));
    put_u16(static_cast<uint16_t>(value >> 16));
  }
  // Stores the last partial word, zero-padded.
  void finish() {
    if (fill_ != 0) flush();
  }

 private:
  void flush() {
    ULogCore_StoreReservedWord(log_, word_);
    word_ = 0;
    fill_ = 0;
  }
  ULogHandle* log_;
  uint32_t word_ = 0;
  uint32_t fill_ = 0;
};

// Reserves a record of `length` bytes and `format` (header and time stamp
// written), lets `fill` store the rest, commits it, releases the log and runs
// the drain check.  true when written; a log that is a tee, has its own
// writers or refuses the record only gets the drain check.
template <typename Fill>
bool write_buffer_log_record(ULogHandle* log, uint32_t length, uint32_t format, Fill fill) {
  if (ULogCore_ReserveRecordEx(log, length, format, nullptr) != 0) {
    diagbuffer_drain_check(log);
    return false;
  }
  ReservedRecord record(log);
  fill(record);
  record.finish();
  ULogCore_CommitReservation(log);
  ULogCore_Unlock(log);
  diagbuffer_drain_check(log);
  return true;
}

// The 32-bit value a record's parameter points to.
inline uint32_t parameter_value(const void* parameter) {
  uint32_t value = 0;
  __builtin_memcpy(&value, parameter, sizeof value);
  return value;
}

}  // namespace tp::diag
