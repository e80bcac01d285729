// The records side of the diagnostics decoder: what the send method carries
// (responses, delayed responses, events, the message-database record) and the
// dispatch-table records of the control method.
#include <cstring>

#include "platform/rootdomain/diag_decode.h"
#include "platform/rootdomain/diag_decode_bytes.h"

namespace tp::sim::diag {
namespace {

using bytes::all_zero;
using bytes::format;
using bytes::le16;
using bytes::le32;

constexpr uint32_t kRecordMarker = 0xDEADD00D;

// Response record (kind 3): kind, two reserved words, marker, allocated
// length, length, 8 zero bytes, payload, trailer.
constexpr size_t kResponsePayloadAt = 32;
// The 32 bytes ahead of the payload plus the 2-byte trailer; a 5-byte payload makes a 39-byte
// record.
constexpr size_t kResponseOverhead = 34;
// Delayed-response record (kind 4): kind, marker, length, payload, trailer.
constexpr size_t kDelayedPayloadAt = 12;
// Again the payload's offset plus the 2-byte trailer.
constexpr size_t kDelayedOverhead = 14;
// Event record (kind 0): kind, 9 unused bytes, stream mask, extra flag,
// extra word, id, time stamp, payload length, payload.
constexpr size_t kEventPayloadAt = 33;
// Exclusive limit: 4095 is the highest id accepted.
constexpr uint32_t kEventIdLimit = 4096;
// Message-database record (kind 5), 76 bytes.
constexpr size_t kDatabaseRecordBytes = 76;
constexpr size_t kDatabasePathAt = 24;
// The path field ends at 24 + 50 = 74, which leaves two bytes, checked for zero, up to the
// record's 76.
constexpr size_t kDatabasePathBytes = 50;

constexpr uint8_t kCodeSubsystem = 0x4B;
constexpr uint8_t kCodeSubsystemV2 = 0x80;
constexpr size_t kSubsystemHeaderBytes = 4;
// Code, subsystem id, u16 command, u32 status, u16 delayed-response id and u16 response count. The
// first 4 bytes are laid out as in the shorter header.
constexpr size_t kSubsystemV2HeaderBytes = 12;
constexpr size_t kErrorEchoMax = 16;

// Compares byte by byte because the trailer is stored DE first, which a little-endian load would
// give as 0xADDE. The caller must have made sure that two bytes exist at `at`.
bool trailer_at(std::span<const uint8_t> b, size_t at) {
  return b[at] == 0xDE && b[at + 1] == 0xAD;
}

// Returns the reason for a refusal, or an empty string when the record is good; decode_send_record
// stores it directly as its error. Fields may already be set in `out` when it refuses. The other
// record decoders here follow the same convention.
std::string decode_response(std::span<const uint8_t> r, SendRecord* out) {
  if (r.size() < kResponseOverhead) return format("response record of %zu bytes", r.size());
  const uint32_t length = le32(r, 20);
  out->allocated_length = le32(r, 16);
  if (le32(r, 4) != 0 || le32(r, 8) != 0) return "response record: reserved words are not zero";
  if (le32(r, 12) != kRecordMarker) return format("response record: marker 0x%08x", le32(r, 12));
  // An empty payload is refused, and so is one longer than its allocation; an equal length is
  // fine.
  if (length == 0 || length > out->allocated_length) {
    return format("response record: length %u of %u allocated", length, out->allocated_length);
  }
  if (!all_zero(r, 24, kResponsePayloadAt)) return "response record: bytes 24-31 are not zero";
  // Must stay ahead of the trailer test: `length` comes from the record itself, and this
  // comparison is what proves that payload and trailer lie inside it. With length 5 the size must
  // be 39 and the trailer sits at 37.
  if (r.size() != kResponseOverhead + length) {
    return format("response record of %zu bytes carries a %u-byte payload", r.size(), length);
  }
  if (!trailer_at(r, kResponsePayloadAt + length)) return "response record: trailer is not de ad";
  out->payload.assign(r.begin() + kResponsePayloadAt, r.begin() + kResponsePayloadAt + length);
  return {};
}

std::string decode_delayed(std::span<const uint8_t> r, SendRecord* out) {
  if (r.size() < kDelayedOverhead) return format("delayed-response record of %zu bytes", r.size());
  const uint32_t length = le32(r, 8);
  if (le32(r, 4) != kRecordMarker) return format("delayed-response record: marker 0x%08x", le32(r, 4));
  // Ties the stated length to the real size before it is used to find the trailer and to cut out
  // the packet.
  if (r.size() != kDelayedOverhead + length) {
    return format("delayed-response record of %zu bytes carries a %u-byte payload", r.size(), length);
  }
  if (!trailer_at(r, kDelayedPayloadAt + length)) return "delayed-response record: trailer is not de ad";
  const auto packet = r.subspan(kDelayedPayloadAt, length);
  // Demands the full 12-byte header along with the code, so an empty or short payload is refused
  // here and decode_response_packet can later load the header of what is kept.
  if (packet.size() < kSubsystemV2HeaderBytes || packet[0] != kCodeSubsystemV2) {
    return "delayed-response record: payload is not a version-2 response";
  }
  out->payload.assign(packet.begin(), packet.end());
  return {};
}

std::string decode_event(std::span<const uint8_t> r, SendRecord* out) {
  if (r.size() < kEventPayloadAt) return format("event record of %zu bytes", r.size());
  // Byte 13 follows the 4-byte kind and the 9 unused bytes, which are checked for zero below.
  out->stream_mask = r[13];
  const uint16_t flag = le16(r, 14);
  out->has_extra = flag == 1;
  out->extra = le32(r, 16);
  out->event_id = le32(r, 20);
  out->timestamp = bytes::le64(r, 24);
  // A single byte holds the length, so a payload has at most 255 bytes and an event record at most
  // 33 + 255 = 288.
  const size_t length = r[32];
  if (!all_zero(r, 4, 13)) return "event record: bytes 4-12 are not zero";
  // Accepts masks 1 to 7: at least one of the three low bits is set and no higher one.
  if (out->stream_mask == 0 || out->stream_mask > 7) return format("event record: streams 0x%x", out->stream_mask);
  // With flag 0 the extra word has to be zero, so a leftover value is refused instead of being
  // dropped silently. With flag 1 zero is a valid extra, which is why has_extra is kept apart from
  // the value.
  if (flag > 1 || (flag == 0 && out->extra != 0)) return format("event record: extra flag %u, extra 0x%x", flag, out->extra);
  if (out->event_id >= kEventIdLimit) return format("event record: id %u", out->event_id);
  if (r.size() != kEventPayloadAt + length) {
    return format("event record of %zu bytes carries a %zu-byte payload", r.size(), length);
  }
  out->payload.assign(r.begin() + kEventPayloadAt, r.end());
  return {};
}

std::string decode_database(std::span<const uint8_t> r, SendRecord* out) {
  // The layout is fixed, so this one comparison covers the loads below.
  if (r.size() != kDatabaseRecordBytes) return format("message-database record of %zu bytes", r.size());
  out->device_handle = static_cast<int32_t>(le32(r, 4));
  std::memcpy(out->database_id.data(), r.data() + 8, out->database_id.size());
  const auto path = r.subspan(kDatabasePathAt, kDatabasePathBytes);
  // The search is confined to the 50-byte field, so the longest path has 49 characters and its NUL
  // must lie inside the field.
  const auto* end = static_cast<const uint8_t*>(std::memchr(path.data(), 0, path.size()));
  if (end == nullptr) return "message-database record: path is not terminated";
  const size_t length = static_cast<size_t>(end - path.data());
  if (length == 0) return "message-database record: empty path";
  // Checks from the terminator to the end of the record, in two steps because the path field stops
  // at 74. For "/a", path bytes 2-49 and record bytes 74-75 must be zero, so remains of a longer
  // path are caught.
  if (!all_zero(path, length, path.size()) || !all_zero(r, 74, 76)) {
    return "message-database record: bytes behind the path are not zero";
  }
  out->database_path.assign(reinterpret_cast<const char*>(path.data()), length);
  return {};
}

// Decodes the payload a second time, as a packet: a record with a correct frame can still hold a
// malformed response, and that is reported behind the prefix.
std::string describe_response(const char* prefix, std::span<const uint8_t> packet) {
  const auto decoded = decode_response_packet(packet);
  if (!decoded.ok()) return format("%s malformed: %s", prefix, decoded.error.c_str());
  const ResponsePacket& p = decoded.value;
  const std::string body = bytes::hex(p.body);
  switch (p.form) {
    case ResponseForm::kSubsystem:
      return format("%s 4b ssid=%u cmd=0x%04x body=[%s]", prefix, p.subsystem_id,
                    p.subsystem_command, body.c_str());
    case ResponseForm::kSubsystemV2:
      return format("%s 80 ssid=%u cmd=0x%04x status=%u id=%u count=0x%04x body=[%s]", prefix,
                    p.subsystem_id, p.subsystem_command, p.status, p.delayed_response_id,
                    p.response_count, body.c_str());
    case ResponseForm::kError:
      return format("%s error 0x%02x echo=[%s]", prefix, p.command_code, body.c_str());
    case ResponseForm::kPlain:
      // Leaves the switch for the return below it, which prints the command code and body alone.
      break;
  }
  return format("%s cmd 0x%02x body=[%s]", prefix, p.command_code, body.c_str());
}

}  // namespace

// The first word selects the decoder. Just those 4 bytes are checked here; the chosen decoder
// checks the size its own layout needs.
Decoded<SendRecord> decode_send_record(std::span<const uint8_t> record) {
  Decoded<SendRecord> out;
  if (record.size() < 4) {
    out.error = format("send record of %zu bytes", record.size());
    return out;
  }
  out.value.kind = le32(record, 0);
  switch (out.value.kind) {
    case kRecordResponse:
      out.error = decode_response(record, &out.value);
      break;
    case kRecordDelayedResponse:
      out.error = decode_delayed(record, &out.value);
      break;
    case kRecordEvent:
      out.error = decode_event(record, &out.value);
      break;
    case kRecordMessageDatabase:
      out.error = decode_database(record, &out.value);
      break;
    default:
      // Refusing unknown kinds here is what allows describe_send_record to treat its default
      // branch as the message database.
      out.error = format("send record of unknown kind %u", out.value.kind);
  }
  return out;
}

Decoded<ResponsePacket> decode_response_packet(std::span<const uint8_t> packet) {
  Decoded<ResponsePacket> out;
  ResponsePacket& p = out.value;
  if (packet.empty()) {
    out.error = "empty response packet";
    return out;
  }
  p.command_code = packet[0];
  // Plain and error responses have the command code as their whole header; the subsystem forms
  // replace this value below.
  size_t header = 1;
  if (p.command_code == kCodeSubsystem || p.command_code == kCodeSubsystemV2) {
    const bool v2 = p.command_code == kCodeSubsystemV2;
    header = v2 ? kSubsystemV2HeaderBytes : kSubsystemHeaderBytes;
    if (packet.size() < header) {
      out.error = format("response 0x%02x of %zu bytes is shorter than its header", p.command_code, packet.size());
      return out;
    }
    p.form = v2 ? ResponseForm::kSubsystemV2 : ResponseForm::kSubsystem;
    p.subsystem_id = packet[1];
    p.subsystem_command = le16(packet, 2);
    if (v2) {
      p.status = le32(packet, 4);
      p.delayed_response_id = le16(packet, 8);
      p.response_count = le16(packet, 10);
    }
  } else if (p.command_code >= 0x13 && p.command_code <= 0x15) {
    p.form = ResponseForm::kError;
    // The code byte plus at most 16 echoed request bytes, so 17 bytes is the largest error
    // response accepted.
    if (packet.size() > 1 + kErrorEchoMax) {
      out.error = format("error response echoes %zu request bytes", packet.size() - 1);
      return out;
    }
  } else {
    p.form = ResponseForm::kPlain;
  }
  // Takes whatever follows the header, possibly nothing: a 4-byte 0x4B response decodes with an
  // empty body.
  p.body.assign(packet.begin() + static_cast<std::ptrdiff_t>(header), packet.end());
  return out;
}

std::string describe_send_record(std::span<const uint8_t> record) {
  const auto decoded = decode_send_record(record);
  if (!decoded.ok()) return "malformed record: " + decoded.error;
  const SendRecord& r = decoded.value;
  switch (r.kind) {
    case kRecordResponse:
      return describe_response("rsp", r.payload);
    case kRecordDelayedResponse:
      return describe_response("delayed rsp", r.payload);
    case kRecordEvent:
      // The inner strings are temporaries that live until the end of the full expression, so their
      // c_str() pointers hold while the outer format runs. Storing such a pointer in a variable
      // first would leave it dangling.
      return format("event id=%u streams=0x%x%s payload=[%s]", r.event_id, r.stream_mask,
                    r.has_extra ? format(" extra=0x%x", r.extra).c_str() : "",
                    bytes::hex(r.payload).c_str());
    // Reached by the message-database kind alone, since decoding has already refused unknown
    // kinds.
    default:
      return format("message database %s path=%s", bytes::hex(r.database_id).c_str(),
                    r.database_path.c_str());
  }
}

// Splits the bytes into 32-byte records and stops at the first bad one. Rows decoded before it
// remain in `value`, so callers have to test ok() before using the list. Empty input passes and
// gives an empty list.
Decoded<std::vector<AnnouncedRow>> decode_row_announcements(std::span<const uint8_t> b) {
  Decoded<std::vector<AnnouncedRow>> out;
  if (b.size() % kAnnouncementBytes != 0) {
    out.error = format("announcement of %zu bytes is not whole 32-byte records", b.size());
    return out;
  }
  const size_t records = b.size() / kAnnouncementBytes;
  for (size_t i = 0; i < records; ++i) {
    const auto r = b.subspan(i * kAnnouncementBytes, kAnnouncementBytes);
    // The initialisers depend on the member order of AnnouncedRow. Bytes 14-23 and 28-31 are not
    // loaded; they are checked for zero below.
    const AnnouncedRow row{le32(r, 0), le16(r, 4), le16(r, 6), le16(r, 8), le16(r, 10), le16(r, 12),
                           le32(r, 24)};
    // The total is repeated in each row, so 64 bytes need a count of 2 in both; a cut-off or
    // joined announcement shows up as a mismatch.
    if (row.row_count != records) {
      out.error = format("row %zu counts %u rows of %zu", i, row.row_count, records);
    } else if (!all_zero(r, 14, 24) || !all_zero(r, 28, 32)) {
      out.error = format("row %zu: reserved bytes are not zero", i);
    } else if (row.first_code > row.last_code) {
      out.error = format("row %zu: codes %u to %u", i, row.first_code, row.last_code);
    }
    if (!out.ok()) return out;
    out.value.push_back(row);
  }
  return out;
}

std::string describe_row(const AnnouncedRow& row) {
  // Prints codes in hexadecimal, unlike the error text of decode_row_announcements, which gives
  // them in decimal.
  return format("class 0x%x ssid %u codes 0x%x-0x%x field 0x%x pid %u", row.command_class,
                row.subsystem_id, row.first_code, row.last_code, row.root_field, row.process_id);
}

Decoded<TableWithdrawal> decode_table_withdrawal(std::span<const uint8_t> b) {
  Decoded<TableWithdrawal> out;
  // Exactly one record is expected, unlike an announcement, which may hold several.
  if (b.size() != kAnnouncementBytes) {
    out.error = format("withdrawal record of %zu bytes", b.size());
    return out;
  }
  // The four halfwords at 4 to 11 sit at the same offsets as the first four of an announced row.
  // They are stored before the zero check, so a refused record still leaves them in `value`.
  out.value = TableWithdrawal{le16(b, 4), le16(b, 6), le16(b, 8), le16(b, 10)};
  if (!all_zero(b, 0, 4) || !all_zero(b, 12, kAnnouncementBytes)) {
    out.error = "withdrawal record: bytes outside the table's name are not zero";
  }
  return out;
}

}  // namespace tp::sim::diag
