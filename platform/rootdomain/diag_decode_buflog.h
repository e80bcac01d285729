// Decoder of the records the domain writes into buffer logs (the ring logs
// whose storage the simulated "/dev/diag" provides with method 276), from the
// byte layouts alone.  Every record starts with the ring-log header word
// (format in bits 0-15, length in bits 16-31) and a u64 time stamp.  A buffer
// log takes the ordinary ring-log records:
//   format 1, printf: u32 format reference | 0 to 10 argument words
//   format 2, bytes: 1 to 1012 bytes
//   format 3, string: the characters, no NUL
//   formats 4 and 5, words (5 with a decimal time stamp): 1 to 10 words (4),
//     1 to 200 (5)
//   format 6, vector: u32 element format reference | u32 (element size << 16)
//     | count | count elements of 1, 2 or 4 bytes (count 1 to 200)
//   format 7, multipart: the nested records, each whole and padded to 4
// and the diagnostic ones:
//   format 16, shrunk message: u32 id | u8 (width << 4) | count | u8 kind |
//     u16 0 | [u32 parameter, kind 1] | count arguments of width bytes
//   format 20, formatted message: u32 descriptor reference | u8 kind | 3 bytes
//     0 | [u32 parameter, kind 1] | text with NUL | file name with NUL
//   format 21, log record: u16 log code | u8 payload length (low 8 bits) |
//     u8 0 | [u32 parameter, chain version 1] | payload
//   formats 22 and 23, event (23 with a payload): u16 event id | u8 kind |
//     u8 0 | [u32 parameter, kind 1] | payload
// References are the writer's 32-bit words, kept as they are: the decoder
// never follows them.
// Thread safety: no state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/rootdomain/diag_decode.h"

namespace tp::sim::diag {

inline constexpr uint32_t kRingLogPrintf = 1;
inline constexpr uint32_t kRingLogBytes = 2;
inline constexpr uint32_t kRingLogString = 3;
inline constexpr uint32_t kRingLogWords = 4;
inline constexpr uint32_t kRingLogDecimalWords = 5;
inline constexpr uint32_t kRingLogVector = 6;
inline constexpr uint32_t kRingLogMultipart = 7;
inline constexpr uint32_t kBufferLogShrunkMessage = 16;
inline constexpr uint32_t kBufferLogFormattedMessage = 20;
inline constexpr uint32_t kBufferLogLogRecord = 21;
inline constexpr uint32_t kBufferLogEvent = 22;
inline constexpr uint32_t kBufferLogEventPayload = 23;

struct BufferLogRecord {
  uint32_t format;
  uint32_t length;  // from the header word
  uint64_t timestamp;
  bool has_parameter;
  uint32_t parameter;
  // Formats 1 and 6: the format string's reference.
  uint32_t format_ref;
  // Format 16.
  uint32_t message_id;
  uint8_t width;               // also of format 6: the element size
  std::vector<uint32_t> args;  // also the words of formats 1, 4, 5 and the elements of 6
  // Format 20.
  uint32_t descriptor_ref;
  std::string text;  // also of format 3
  std::string file;
  // Format 21.
  uint16_t log_code;
  std::vector<uint8_t> payload;  // also of formats 2, 22 and 23
  // Formats 22 and 23.
  uint16_t event_id;
  // Format 7: the nested records, in order.
  std::vector<BufferLogRecord> parts;
};

// Decodes one whole record (at least its header's length in bytes); other
// formats, a length the bytes do not hold, fields that disagree with the
// length and a multipart record nested in another are errors.
Decoded<BufferLogRecord> decode_buffer_log_record(std::span<const uint8_t> record);

// One line, e.g. "msg 0xf8006000 ts=5 args=[0x10 0x1000] w2",
// "sprintf ts=5 "x=1" file.cpp", "log 0x1234 ts=5 param=7 4 bytes: 01 02 03 04",
// "printf 0x1000 ts=5 args=[0x1]", "multipart ts=5 {string ts=5 "a"} {...}".
std::string describe_buffer_log_record(const BufferLogRecord& record);

}  // namespace tp::sim::diag
