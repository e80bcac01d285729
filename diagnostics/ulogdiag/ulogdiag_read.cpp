// Ring-log diagnostics commands: the read modes.
#include <cstring>

#include "base/byte_order.h"
#include "diagnostics/log/log_record.h"
#include "diagnostics/ulogdiag/ulogdiag.h"
#include "tasks/tasks.h"

namespace {

constexpr uint32_t kTextWorkBytes = 1024;
constexpr uint32_t kPacketWorkBytes = ULOG_MAX_RECORD_LOCKED;
// Lines go on while more room than this remains.
constexpr uint32_t kMinLineRoom = 254;
// Six single bytes and the 8-byte time offset. The log's name follows directly.
constexpr uint32_t kPreambleBytes = 14;
constexpr uint32_t kMinPreambleArea = 38;
// Four leading bytes, then the log record up to its text. The record lengths count from offset 4,
// hence text plus 20 in finish_packet_header.
constexpr uint32_t kPacketHeaderBytes = 24;
constexpr uint32_t kLastPlainFormat = 15;
constexpr uint8_t kFrameFlag = 0x7E;
// The flag, a byte of 1 and a 2-byte length before the data, and the closing flag behind it.
constexpr uint32_t kFrameBytes = 5;

// The log's read flags, read and cleared: whether flag 0 (a read of a
// rewinding log found nothing) was set.
bool rewound(ULogHandle* log) {
  // The query clears the flags, so a second call in a row no longer sees the same event. Callers
  // that drop the answer make the call just for that clearing.
  uint32_t flags = 0;
  return ULogCore_QueryValue(log, ULOG_VALUE_READ_FLAGS, &flags) == 0 && (flags & 1) != 0;
}

// `record` points into the caller's work buffer behind the format word, so it holds only until the
// next read into that buffer.
struct OneRecord {
  bool found;
  bool lost;
  uint32_t format;
  const uint8_t* record;
};

// Reads the log's next record into `work`.
OneRecord read_one(ULogHandle* log, uint8_t* work, uint32_t size) {
  uint32_t count = 0;
  const int32_t result = ULogCore_Read(log, size, work, &count, 1);
  // A read of an empty log can still deliver the 4-byte format word, so only more than 4 bytes
  // count as a record.
  return {count > 4, result == ULOG_ERR_OVERRUN, ulog_read_last_format(tp::load_le32(work)),
          work + 4};
}

// Formats `record` at `text` (room bytes); answers the characters written.
uint32_t format_line(ULogHandle* log, const uint8_t* record, char* text, uint32_t room) {
  // With no room, the store below would land outside the buffer and `room - 1` would wrap around.
  if (room == 0) return 0;
  // Terminated beforehand, so a formatter that fails without writing counts as an empty line.
  text[0] = '\0';
  (void)ULogFmt_FormatRecord(log, record, text, room, nullptr);
  return static_cast<uint32_t>(strnlen(text, room - 1));
}

// The packet header of mode 4 at `at`; its lengths are filled in at the end.
void write_packet_header(uint8_t* at) {
  std::memset(at, 0, kPacketHeaderBytes);
  at[0] = 0x10;
  auto* record = reinterpret_cast<log_hdr_type*>(at + 4);
  log_set_code(record, ULOGDIAG_PACKET_LOG_CODE);
  log_set_timestamp(record);
}

// For 100 characters of text, both 16-bit lengths become 120 and the word at offset 20 becomes
// 100.
void finish_packet_header(uint8_t* at, uint32_t text_length) {
  const auto record_length = static_cast<uint16_t>(text_length + 20);
  tp::store_le16(at + 2, record_length);
  tp::store_le16(at + 4, record_length);
  tp::store_le32(at + 20, text_length);
}

}  // namespace

// Fails for a log that is not enabled. ULogDiag_ReadLogPackets takes a failure as "no preamble"
// and goes on with bare text.
int32_t ULogDiag_WritePreamble(ULogHandle* log, uint8_t* area, uint32_t size, uint32_t* length) {
  if (log == nullptr || log->owner == nullptr || length == nullptr || area == nullptr ||
      size < kMinPreambleArea ||
      (__atomic_load_n(&log->owner->state, __ATOMIC_ACQUIRE) & ULOG_STATE_ENABLED) == 0) {
    return ULOG_ERROR;
  }
  char name[ULOG_MAX_NAME_LEN + 1] = {};
  if (ULogCore_NameFromHandle(log, name) != 0) {
    *length = 0;
    return ULOG_ERROR;
  }
  const auto name_length = static_cast<uint32_t>(strnlen(name, ULOG_MAX_NAME_LEN));
  const bool own_time = log->timestamp_source == 0;
  uint64_t offset = 0;
  // Only a log with timestamp source 0 gets an offset. For another source, byte 5 and the offset
  // both stay 0.
  if (own_time) {
    uint32_t words[2] = {};
    const uint8_t kind = time_genoff_get_offset(1, words);
    // The first word is the low half. The top bit is set when the call answered a nonzero kind.
    offset = (uint64_t{words[1]} << 32 | words[0]) | (kind != 0 ? uint64_t{1} << 63 : 0);
  }
  area[0] = 0x98;
  area[1] = 2;
  area[2] = 0;
  area[3] = 0;
  area[4] = static_cast<uint8_t>(name_length);
  area[5] = own_time ? 1 : 0;
  tp::store_le64(area + 6, offset);
  // The terminating zero is copied but not counted: "PacketLog" gives a length of 14 + 9 = 23, and
  // what follows the preamble overwrites the zero.
  std::memcpy(area + kPreambleBytes, name, name_length + 1);
  *length = kPreambleBytes + name_length;
  return 0;
}

int32_t ULogDiag_ReadText(ULogHandle* log, uint32_t* status, uint32_t size, char* area,
                          uint32_t* length) {
  *length = 0;
  if (size == 0) return 0;
  area[0] = '\0';
  if (rewound(log)) return ULOGDIAG_ERR_REWOUND;
  uint8_t work[kTextWorkBytes];
  // Room is checked before the read because reading takes the record out of the log; one that no
  // longer fitted would be lost. In a 1024-byte area the last line starts at offset 769 at the
  // latest.
  while (size - *length > kMinLineRoom) {
    const OneRecord one = read_one(log, work, sizeof work);
    *status = one.lost ? ULOGDIAG_STATUS_TEXT_LOST : ULOGDIAG_STATUS_TEXT;
    if (!one.found) break;
    *length += format_line(log, one.record, area + *length, size - *length);
  }
  // An empty read may itself have set the flag. Clearing it lets the next read look at the log
  // again instead of answering rewound. After a read that gave text the flag stays, and the next
  // read reports it.
  if (*length == 0) (void)rewound(log);
  return 0;
}

// Fills the area with the preamble, one packet header and the text of all records read, as a
// single packet. The header is written before the first line and gets its lengths after the last,
// when the text size is known.
int32_t ULogDiag_ReadLogPackets(ULogHandle* log, uint32_t* status, uint32_t size, uint8_t* area,
                                uint32_t* length) {
  *length = 0;
  if (rewound(log)) return ULOGDIAG_ERR_REWOUND;
  // One such read at a time: the receive thread is its only caller.
  static uint8_t work[kPacketWorkBytes];
  uint32_t text_start = 0;            // where the records' text starts
  uint8_t* packet_header = nullptr;  // when one was written
  bool first = true;
  bool read_ended = false;
  while (size - *length > kMinLineRoom) {
    const OneRecord one = read_one(log, work, sizeof work);
    *status = one.lost ? ULOGDIAG_STATUS_PACKETS_LOST : ULOGDIAG_STATUS_PACKETS;
    if (!one.found) break;
    const bool extended = one.format > kLastPlainFormat;
    // As the first record it ends the read with length 0 and no preamble. Behind plain records it
    // only ends the loop, and the lines gathered so far go out.
    if (extended) {
      // Another writer's record has no text here: consumed, not shown.
      read_ended = first;
      break;
    }
    first = false;
    // The preamble only ever starts the area, before any text.
    uint32_t preamble = 0;
    if (*length == 0 && ULogDiag_WritePreamble(log, area, size, &preamble) == 0 &&
        preamble + kPacketHeaderBytes < size) {
      packet_header = area + preamble;
      write_packet_header(packet_header);
      *length = text_start = preamble + kPacketHeaderBytes;
    }
    *length += format_line(log, one.record, reinterpret_cast<char*>(area) + *length,
                           size - *length);
  }
  if (read_ended) return 0;
  // Equal positions mean no text was added. Without a preamble both are 0.
  if (*length == text_start) (void)rewound(log);
  if (packet_header != nullptr) finish_packet_header(packet_header, *length - text_start);
  return 0;
}

int32_t ULogDiag_ReadByMode(ULogHandle* log, uint32_t mode, uint32_t* status, uint32_t size,
                            uint8_t* area, uint32_t* length) {
  if (status == nullptr || log == nullptr || length == nullptr) return ULOG_ERR_BADARG;
  switch (mode) {
    case 0: return ULogDiag_ReadText(log, status, size, reinterpret_cast<char*>(area), length);
    case 1: {
      // Of the result only an overrun is passed on, as the status. Other failures show just in the
      // length the call left.
      const int32_t result = ULogCore_Read(log, size, area, length, 0);
      *status = result == ULOG_ERR_OVERRUN ? ULOGDIAG_STATUS_RAW_LOST : ULOGDIAG_STATUS_RAW;
      return 0;
    }
    case 4: return ULogDiag_ReadLogPackets(log, status, size, area, length);
    case 5: {
      *length = 0;
      // Leaves at least one byte for the inner read and keeps `size - kFrameBytes` from wrapping
      // around.
      if (size < kFrameBytes + 1) return ULOG_ERR_BADARG;
      uint32_t inner = 0;
      // The inner read gets 5 bytes less and starts 4 bytes in, so the closing flag has room. When
      // it fails, no frame is written; when it is merely empty, a bare frame of 5 bytes goes out.
      const int32_t result = ULogDiag_ReadLogPackets(log, status, size - kFrameBytes, area + 4, &inner);
      if (result != 0) return result;
      area[0] = kFrameFlag;
      area[1] = 1;
      tp::store_le16(area + 2, static_cast<uint16_t>(inner));
      area[4 + inner] = kFrameFlag;
      *length = inner + kFrameBytes;
      return 0;
    }
    default: return ULOG_ERR_BADARG;
  }
}
