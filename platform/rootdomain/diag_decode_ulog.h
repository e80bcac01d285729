// Host client of the ring-log commands (diagnostics subsystem 77): builds
// the requests a host sends and decodes the answers, from the byte layouts
// alone.
//
// Request: {0x4B, 77, u16 base + command} then the payload; answer: the same
// header, then little-endian fields (see describe_ulog_answer).  Read
// answers (command 5) carry, by status: 0/2 text; 1/3 the reader's status
// word and raw records; 4/6 an optional preamble {0x98, 2, 0, 0, name
// length, own-time flag, u64 offset, name} and log packet header {0x10, 0,
// u16 length, u16 length, u16 0x192D, u64 time stamp, u32 0, u32 text
// length} before the text, framed as 0x7E 0x01 u16 length ... 0x7E in mode 5.
// Thread safety: no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rootdomain/diag_decode.h"

namespace tp::sim::diag {

inline constexpr uint8_t kUlogSubsystem = 77;

enum class UlogCommand : uint8_t {
  kVersion = 0,
  kOpen = 1,
  kEnable = 2,
  kResize = 3,
  kList = 4,
  kRead = 5,
  kHeaderText = 6,
  kDisable = 7,
  kRestoreInterface = 9,
  kSetting = 10,
  kPluginCommand = 12,
  kPluginData = 13,
  kTransportMode = 14,
};

// {0x4B, 77, base + command} and `payload`.
std::vector<uint8_t> ulog_request(uint16_t base, uint8_t command,
                                  std::span<const uint8_t> payload = {});
// The same with the words w1 and w2 (12 bytes).
std::vector<uint8_t> ulog_request(uint16_t base, uint8_t command, uint32_t w1, uint32_t w2 = 0);
// Command 1 for `name` (with its NUL).
std::vector<uint8_t> ulog_open_request(uint16_t base, std::string_view name);

struct UlogPreamble {
  bool own_time;     // the log's time-stamp source is 0
  uint64_t offset;   // time base 1's offset; bit 63: a nonzero kind
  std::string name;
};

struct UlogLogPacket {
  uint16_t length;  // of the log record: text length + 20
  uint16_t log_code;
  uint64_t timestamp;
  uint32_t text_length;
};

struct UlogRead {
  uint32_t status = 0;
  uint32_t length = 0;
  bool framed = false;                       // mode 5
  std::optional<UlogPreamble> preamble;      // modes 4 and 5
  std::optional<UlogLogPacket> packet;       // modes 4 and 5
  std::string text;                          // modes 0, 4, 5
  uint32_t reader_status = 0;                // mode 1: the status word
  std::vector<std::vector<uint8_t>> records;  // mode 1: whole records, padding dropped
};

struct UlogAnswer {
  uint16_t code;
  uint8_t command;            // code & 0xFF
  std::optional<uint8_t> error;  // an error response (19, 20, 21) in place of an answer
  std::vector<uint32_t> words;   // the fixed u32 fields
  std::vector<std::string> names;  // command 4
  std::optional<UlogRead> read;    // command 5
  std::string text;                // command 6
};

// Decodes one answer packet (or an error response to a subsystem-77
// request); fields that disagree with the lengths are errors.
Decoded<UlogAnswer> decode_ulog_answer(std::span<const uint8_t> packet);

// The answer as a host prints it: the command's name, its fields and
// statuses by name, and the text or records a read brought, e.g.
//   open: log 2 (opened)
//   read: status 0 (text), 42 bytes
//   <the text>
// An undecodable packet prints its error and bytes.
std::string describe_ulog_answer(std::span<const uint8_t> packet);

}  // namespace tp::sim::diag
