// Decoder of the diagnostics traffic between the domain and the root domain.
//
// Reads what the root domain reads: the slots of the ring shared through
// "/dev/diag" and the packets in them, the records of the send method, and the
// dispatch-table announcements of the control method.  Written from the byte
// layouts alone (it shares no code with the domain's encoders), so tests that
// decode the domain's output cross-check both sides; the simulated "/dev/diag"
// uses it to drain the ring and to print what crossed the boundary.
//
// Every decoder validates every field it knows and answers a readable error
// for the first one that is wrong; nothing is read outside the given bytes.
// Thread safety: the functions keep no state.  walk_ring reads a ring that
// writers are filling; see its comment for the ordering it relies on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tp::sim::diag {

// A decoded value, or the reason it could not be decoded.
template <typename T>
struct Decoded {
  T value{};
  std::string error;  // empty when value is valid
  bool ok() const { return error.empty(); }
};

// ---------------------------------------------------------------- the ring

// Slot header word: bits 0-3 status, 4-5 chain, 6-7 version, 8-10 padding,
// 11-15 stream mask.
// twin: diagnostics/ring/diagbuf_mpd.h and diagbuf_mpd_slot.h;
// diagnostics/lsm/diag_device_contract_test.cpp.
inline constexpr uint32_t kSlotAllocated = 0;
inline constexpr uint32_t kSlotCommitted = 1;
inline constexpr uint32_t kSlotWrapMarker = 2;
inline constexpr uint32_t kSlotHole = 3;

inline constexpr uint32_t slot_status(uint16_t header) { return header & 0xFu; }
inline constexpr uint32_t slot_chain(uint16_t header) { return (header >> 4) & 0x3u; }
inline constexpr uint32_t slot_version(uint16_t header) { return (header >> 6) & 0x3u; }
inline constexpr uint32_t slot_padding(uint16_t header) { return (header >> 8) & 0x7u; }
inline constexpr uint32_t slot_streams(uint16_t header) { return header >> 11; }

// Bytes a slot with an n-byte payload takes: header, length, payload, the
// trailer 0xDE 0xAD, the header-length byte and padding to 4 bytes.
inline constexpr uint32_t slot_bytes(uint32_t payload_length) {
  return (payload_length + 10) & ~3u;
}

enum class SlotKind : uint8_t {
  kPacket,      // a committed slot, or a chained log record (parameter + body)
  kHole,        // skipped: 4 + length bytes
  kWrapMarker,  // the rest of the lap is unused
};

struct SlotView {
  uint32_t position;  // two-lap position of the slot's first byte
  uint32_t index;     // the same as an index into the data area
  uint32_t bytes;     // bytes the slot (or the chained pair) takes from index
  uint16_t header;    // the slot's header word (the body's, for a chained record)
  std::span<const uint8_t> payload;  // its first byte is the packet's command code
  uint8_t header_length;             // the byte behind the trailer
  // The parameter record of a chained log record, in the slot before the
  // body; empty for other slots.
  std::span<const uint8_t> chain_parameter;
};

struct RingWalk {
  uint32_t tail;      // two-lap position behind the last slot visited
  uint32_t visited;   // slots, holes and wrap markers visited
  std::string error;  // empty unless a malformed slot stopped the walk
};

using SlotVisitor = std::function<void(SlotKind, const SlotView&)>;

// Visits the slots between tail and head (two-lap positions, below 2 × size)
// of a data area of size bytes, in order, and stops at the first slot still
// being written (status 0) or at the first malformed one.  A wrap marker
// covers the rest of its lap.  The first 4 bytes of every slot (header word
// and length) are loaded as one 32-bit word with acquire ordering: writers
// publish a slot with a release store of that word, after its other bytes.
// The walker writes nothing; the caller consumes (and clears) the visited
// bytes and then moves the tail.  data must be 4-aligned and size a multiple
// of 4.
RingWalk walk_ring(uint8_t* data, uint32_t size, uint32_t tail, uint32_t head,
                   const SlotVisitor& visit);

// ---------------------------------------------------------------- ring packets

// Packet 0x99: a shrunk message.
struct ShrunkMessage {
  uint8_t timestamp_type;
  uint8_t width;  // bytes per argument, 1 to 4
  uint8_t drops;  // packets dropped before this one, capped at 255
  uint64_t timestamp;
  uint32_t index;  // message index in the message database
  uint8_t database_id_byte15;
  uint8_t database_id_byte14;
  std::vector<uint32_t> args;
};
Decoded<ShrunkMessage> decode_shrunk_message(std::span<const uint8_t> payload);

// The parameter record in front of a chained log record's body.
struct ChainParameter {
  uint8_t version;       // 1: a parameter word, 2: a ring-log name
  uint32_t word;         // version 1
  std::string log_name;  // version 2
};
Decoded<ChainParameter> decode_chain_parameter(std::span<const uint8_t> payload);

// Packet 0x79: an extended message, its text formatted (no arguments) or its
// format with 1 to 9 raw argument words.
struct ExtendedMessage {
  uint8_t timestamp_type;
  uint8_t drops;  // extended messages dropped before this one, capped at 255
  uint64_t timestamp;
  uint16_t line;
  uint16_t ssid;
  uint32_t ss_mask;
  std::vector<uint32_t> args;
  std::string text;  // the formatted text, or the format in the raw form
  std::string file;
};
Decoded<ExtendedMessage> decode_extended_message(std::span<const uint8_t> payload);

// Packet 0x10: a log record, {0x10, 0, u16 length} then the record {u16
// length, u16 code, u64 time stamp, body}.
struct LogRecord {
  uint16_t code;
  uint64_t timestamp;
  std::vector<uint8_t> body;  // the bytes behind the 12-byte record header
};
Decoded<LogRecord> decode_log_record(std::span<const uint8_t> payload);

// The body of log record 0x1CD3, the diagnostics health report (216 bytes).
struct HealthReport {
  uint8_t domain_id;
  uint8_t argument;
  uint32_t sequence;
  // Message, log and third-class allocations, drops, allocated bytes and
  // dropped bytes, in this order.
  std::array<uint64_t, 12> counters;
};
inline constexpr uint16_t kHealthReportCode = 0x1CD3;
Decoded<HealthReport> decode_health_report(std::span<const uint8_t> body);

// One line for a log record's packet (0x10): "health report seq=3 ts=..."
// for 0x1CD3, else "log 0x1234 streams=0x1 ts=... 4 bytes: ...".
std::string describe_log_record(std::span<const uint8_t> payload, uint32_t streams);

// One line for a visited slot, e.g. "msg index=0xc01 args=[0x1234]".
std::string describe_slot(SlotKind kind, const SlotView& slot);

// ---------------------------------------------------------------- send records

inline constexpr uint32_t kRecordEvent = 0;
inline constexpr uint32_t kRecordResponse = 3;
inline constexpr uint32_t kRecordDelayedResponse = 4;
inline constexpr uint32_t kRecordMessageDatabase = 5;

struct SendRecord {
  uint32_t kind;
  // Responses (kinds 3 and 4): the response packet; events: the payload.
  std::vector<uint8_t> payload;
  uint32_t allocated_length;  // kind 3: payload bytes allocated (at least the payload)
  // Events (kind 0).
  uint8_t stream_mask;  // bit 0 stream 1, bit 1 stream 2, bit 2 stream 4
  bool has_extra;
  uint32_t extra;
  uint32_t event_id;
  uint64_t timestamp;
  // Message database (kind 5).
  int32_t device_handle;
  std::array<uint8_t, 16> database_id;
  std::string database_path;
};
Decoded<SendRecord> decode_send_record(std::span<const uint8_t> record);

// The packet inside a response record.
enum class ResponseForm : uint8_t {
  kPlain,        // answers a plain command: the first byte is its code
  kSubsystem,    // 0x4B header {code, subsystem id, subsystem command}
  kSubsystemV2,  // 0x80 header, 12 bytes
  kError,        // error code 0x13, 0x14 or 0x15 and up to 16 request bytes
};

struct ResponsePacket {
  ResponseForm form;
  uint8_t command_code;  // first byte (the error code for kError)
  uint8_t subsystem_id;
  uint16_t subsystem_command;
  uint32_t status;               // version 2
  uint16_t delayed_response_id;  // version 2
  uint16_t response_count;       // version 2; bit 15: more responses follow
  std::vector<uint8_t> body;     // bytes behind the header (kError: the echoed request)
};
Decoded<ResponsePacket> decode_response_packet(std::span<const uint8_t> packet);

// One line for a send record, e.g. "rsp 4b 12 0008 body=01 02".
std::string describe_send_record(std::span<const uint8_t> record);

// ---------------------------------------------------------------- control requests

// Row announcement, 32 bytes (control requests 1, 3 and 4).
struct AnnouncedRow {
  uint32_t row_count;  // rows announced together (the table's row count)
  uint16_t command_class;
  uint16_t subsystem_id;
  uint16_t first_code;
  uint16_t last_code;  // inclusive
  uint16_t root_field;
  uint32_t process_id;
};
inline constexpr uint32_t kAnnouncementBytes = 32;
// Every record of one announcement must carry the same row count, equal to
// the number of records.
Decoded<std::vector<AnnouncedRow>> decode_row_announcements(std::span<const uint8_t> bytes);
// One line for a row, e.g. "class 0xff ssid 18 codes 0-7 field 0xff pid 5".
std::string describe_row(const AnnouncedRow& row);

// Withdrawal record, 32 bytes (control request 2): names a table by class,
// subsystem and the codes of its first row.
struct TableWithdrawal {
  uint16_t command_class;
  uint16_t subsystem_id;
  uint16_t first_code;
  uint16_t last_code;
};
Decoded<TableWithdrawal> decode_table_withdrawal(std::span<const uint8_t> bytes);

}  // namespace tp::sim::diag
