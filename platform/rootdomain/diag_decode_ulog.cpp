// Host client of the ring-log commands: requests and answers.
#include "platform/rootdomain/diag_decode_ulog.h"

#include <cstring>

#include "platform/rootdomain/diag_decode_bytes.h"

namespace tp::sim::diag {
namespace {

using bytes::le16;
using bytes::le32;
using bytes::le64;

// The fixed sizes for read and list answers count from the start of the answer: 12 is the 4-byte
// header plus two words, 20 the header plus four words. kPreamble and kPacketHeader count from the
// start of their own structures inside the data.
constexpr size_t kHeader = 4;
constexpr uint8_t kSubsysCommand = 0x4B;
constexpr size_t kReadFixed = 12;
constexpr size_t kListFixed = 20;
constexpr size_t kPreamble = 14;
constexpr size_t kPacketHeader = 24;

const char* command_name(uint8_t command) {
  switch (command) {
    case 0: return "version";
    case 1: return "open";
    case 2: return "enable";
    case 3: return "resize";
    case 4: return "list";
    case 5: return "read";
    case 6: return "header text";
    case 7: return "disable";
    case 9: return "ring interface";
    case 10:
    case 11: return "setting";
    case 12: return "plug-in command";
    case 13: return "plug-in data";
    case 14: return "transport mode";
    default: return "not a command";
  }
}

const char* open_status_name(uint32_t status) {
  switch (status) {
    case 0: return "opened";
    case 13: return "no log of that name";
    case 14: return "no memory for the table";
    default: return "unknown status";
  }
}

// Statuses without a row here print as "refused". decode_read lets such a status through only with
// a length of 0, because data under it is an error there.
const char* read_status_name(uint32_t status) {
  switch (status) {
    case 0: return "text";
    case 1: return "records";
    case 2: return "text, records lost";
    case 3: return "records, records lost";
    case 4: return "log packet";
    case 6: return "log packet, records lost";
    default: return "refused";
  }
}

const char* error_name(uint8_t code) {
  switch (code) {
    case 0x13: return "log not open";
    case 0x14: return "not a command";
    case 0x15: return "request too short";
    default: return "error";
  }
}

// Returns an empty string on success and the reason otherwise. Both prefixes are optional, and the
// log packet header is looked for only behind a preamble; data that doesn't start with 0x98
// becomes text as a whole.
std::string decode_packets(std::span<const uint8_t> data, UlogRead* read) {
  size_t at = 0;
  if (data.size() >= kPreamble && data[0] == 0x98) {
    if (data[1] != 2 || data[2] != 0 || data[3] != 0) return "preamble with a bad version";
    const size_t name_length = data[4];
    if (data[5] > 1) return "preamble's time flag above 1";
    // Must come before the name is copied: a 10-byte name needs 14 + 10 = 24 bytes of data.
    if (kPreamble + name_length > data.size()) return "preamble name past the data";
    read->preamble = UlogPreamble{data[5] == 1, le64(data, 6),
                                  std::string(reinterpret_cast<const char*>(data.data() + kPreamble),
                                              name_length)};
    at = kPreamble + name_length;
    // Too few bytes or another first byte is no error here; what follows the preamble is then
    // plain text.
    if (at + kPacketHeader <= data.size() && data[at] == 0x10) {
      const auto header = data.subspan(at, kPacketHeader);
      UlogLogPacket packet{le16(header, 4), le16(header, 6), le64(header, 8), le32(header, 20)};
      // The header holds the record length twice, at offsets 2 and 4, and both copies have to
      // agree.
      if (header[1] != 0 || le16(header, 2) != packet.length || le32(header, 16) != 0) {
        return "log packet header fields disagree";
      }
      at += kPacketHeader;
      // The length counts the last 20 header bytes plus the text, so 30 text bytes give 50. The
      // text must also end exactly where the data ends.
      if (packet.length != packet.text_length + 20 || at + packet.text_length != data.size()) {
        return bytes::format("log packet of %u text bytes in %zu bytes of data",
                             packet.text_length, data.size() - at);
      }
      read->packet = packet;
    }
  }
  read->text.assign(reinterpret_cast<const char*>(data.data() + at), data.size() - at);
  return {};
}

// Walks the records behind the status word. A record starts on a 4-byte boundary and states its
// own length, so one bad length makes the rest unreadable and ends the decode.
std::string decode_records(std::span<const uint8_t> data, UlogRead* read) {
  if (data.size() < 4) return "raw read without its status word";
  read->reader_status = le32(data, 0);
  size_t at = 4;
  while (at < data.size()) {
    if (data.size() - at < 4) return "record header cut off";
    // The upper half of the first word is the record's length, with this 4-byte header included.
    const uint32_t length = le32(data, at) >> 16;
    // Rounds up to a multiple of 4: a 10-byte record takes 12 bytes. Only the 10 are copied, but
    // the padding must be present, even behind the last record.
    const size_t stride = (length + 3) & ~size_t{3};
    // Refusing lengths below 4 also keeps the loop finite, since a length of 0 would give a stride
    // of 0.
    if (length < 4 || at + stride > data.size()) return bytes::format("record of %u bytes cut off", length);
    read->records.emplace_back(data.begin() + static_cast<ptrdiff_t>(at),
                               data.begin() + static_cast<ptrdiff_t>(at + length));
    at += stride;
  }
  return {};
}

std::string decode_read(std::span<const uint8_t> p, UlogAnswer* a) {
  // An answer without data still has the 12 fixed bytes and one zero byte behind them.
  if (p.size() < kReadFixed + 1) return "read answer shorter than 13 bytes";
  UlogRead read;
  read.status = le32(p, 4);
  read.length = le32(p, 8);
  // Data shorter than 1024 bytes is followed by one zero byte, while a full 1024 has no room for
  // it. A length of 42 therefore needs a 55-byte answer, and 1024 needs 1036.
  if (read.length > 1024 || (read.length < 1024 && p.size() != kReadFixed + 1 + read.length) ||
      (read.length == 1024 && p.size() != kReadFixed + 1024)) {
    return bytes::format("read answer of %zu bytes for data of %u", p.size(), read.length);
  }
  if (read.length < 1024 && p[kReadFixed + read.length] != 0) return "stale byte behind the data";
  auto data = p.subspan(kReadFixed, read.length);
  std::string error;
  // With no data the status is accepted whatever it is, and the branches below may rely on data[0]
  // existing.
  if (read.length == 0) {
  } else if (read.status == 1 || read.status == 3) {
    error = decode_records(data, &read);
  } else if (read.status == 0 || read.status == 2) {
    // The text ends at its first NUL, or at the end of the data when there is none.
    read.text.assign(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), data.size()));
  } else if (read.status == 4 || read.status == 6) {
    // The frame adds four bytes in front and one behind, so 100 framed bytes must state a length
    // of 95. The size test comes first because the others read up to data[3].
    if (data[0] == 0x7E) {
      if (data.size() < 5 || data[1] != 1 || data.back() != 0x7E ||
          le16(data, 2) != data.size() - 5) {
        return "mode-5 frame does not match its length";
      }
      read.framed = true;
      data = data.subspan(4, data.size() - 5);
    }
    error = decode_packets(data, &read);
  } else {
    error = bytes::format("data with status %u", read.status);
  }
  a->read = std::move(read);
  return error;
}

// Needs a->command set and the 4-byte header already checked. The number of words stored for each
// command is what describe_ulog_answer later indexes without a check of its own.
std::string decode_fields(std::span<const uint8_t> p, UlogAnswer* a) {
  switch (a->command) {
    case 0:
    case 1:
      if (p.size() != 12) return "answer is not 12 bytes";
      a->words = {le32(p, 4), le32(p, 8)};
      return {};
    case 4: {
      if (p.size() < kListFixed) return "list answer shorter than 20 bytes";
      a->words = {le32(p, 4), le32(p, 8), le32(p, 12), le32(p, 16)};
      size_t at = kListFixed;
      // The name count comes from the packet. Each name uses up at least its NUL, so a count that
      // is too large runs out of bytes and ends in an error.
      for (uint32_t i = 0; i < a->words[3]; ++i) {
        const void* nul = at < p.size() ? std::memchr(p.data() + at, 0, p.size() - at) : nullptr;
        if (nul == nullptr) return bytes::format("name %u cut off", i);
        const size_t length = static_cast<const uint8_t*>(nul) - (p.data() + at);
        a->names.emplace_back(reinterpret_cast<const char*>(p.data() + at), length);
        at += length + 1;
      }
      // Zero padding behind the last name is accepted; anything else there is an error.
      if (!bytes::all_zero(p, at, p.size())) return "stale bytes behind the names";
      return {};
    }
    case 5: return decode_read(p, a);
    case 6: {
      if (p.size() != kReadFixed + 1024) return "header-text answer is not 1036 bytes";
      a->words = {le32(p, 4), le32(p, 8)};
      // At least one zero byte must follow the text, so 1023 is the longest. The test also keeps
      // the copy below inside the answer.
      if (a->words[1] >= 1024) return "header text fills its area";
      a->text.assign(reinterpret_cast<const char*>(p.data() + kReadFixed), a->words[1]);
      if (!bytes::all_zero(p, kReadFixed + a->words[1], p.size())) return "stale bytes behind the text";
      return {};
    }
    default:
      if (p.size() != 8) return "answer is not 8 bytes";
      a->words = {le32(p, 4)};
      return {};
  }
}

}  // namespace

// The sum is cut to 16 bits and sent low byte first: base 0x0100 with command 5 goes out as 05 01.
// The decoder takes the code's low byte as the command, so the numbers match only for a base whose
// low byte is 0.
std::vector<uint8_t> ulog_request(uint16_t base, uint8_t command, std::span<const uint8_t> payload) {
  const auto code = static_cast<uint16_t>(base + command);
  std::vector<uint8_t> request(kHeader + payload.size());
  request[0] = kSubsysCommand;
  request[1] = kUlogSubsystem;
  request[2] = static_cast<uint8_t>(code);
  request[3] = static_cast<uint8_t>(code >> 8);
  if (!payload.empty()) std::memcpy(request.data() + kHeader, payload.data(), payload.size());
  return request;
}

std::vector<uint8_t> ulog_request(uint16_t base, uint8_t command, uint32_t w1, uint32_t w2) {
  uint8_t payload[8];
  // Shifting the bytes out gives little-endian words whatever the byte order of the machine.
  for (int i = 0; i < 4; ++i) {
    payload[i] = static_cast<uint8_t>(w1 >> (8 * i));
    payload[4 + i] = static_cast<uint8_t>(w2 >> (8 * i));
  }
  return ulog_request(base, command, payload);
}

std::vector<uint8_t> ulog_open_request(uint16_t base, std::string_view name) {
  std::vector<uint8_t> payload(name.begin(), name.end());
  payload.push_back(0);
  return ulog_request(base, static_cast<uint8_t>(UlogCommand::kOpen), payload);
}

// An error response counts as a successful decode with `error` set and no fields filled, so look
// at `error` before using `words` or `read`.
Decoded<UlogAnswer> decode_ulog_answer(std::span<const uint8_t> p) {
  UlogAnswer a{};
  if (p.size() >= 1 && (p[0] == 0x13 || p[0] == 0x14 || p[0] == 0x15)) {
    // An error response echoes the request's first bytes.
    a.error = p[0];
    // The echoed request starts one byte later, behind the error code, so its 16-bit code sits at
    // offset 3 instead of 2.
    if (p.size() >= 1 + kHeader && p[1] == kSubsysCommand && p[2] == kUlogSubsystem) {
      a.code = le16(p, 3);
      a.command = static_cast<uint8_t>(a.code);
    }
    return {a, {}};
  }
  if (p.size() < kHeader || p[0] != kSubsysCommand || p[1] != kUlogSubsystem) {
    return {{}, "not a subsystem-77 answer"};
  }
  a.code = le16(p, 2);
  a.command = static_cast<uint8_t>(a.code);
  std::string error = decode_fields(p, &a);
  if (!error.empty()) return {{}, bytes::format("%s: %s", command_name(a.command), error.c_str())};
  return {a, {}};
}

std::string describe_ulog_answer(std::span<const uint8_t> packet) {
  const auto decoded = decode_ulog_answer(packet);
  if (!decoded.ok()) return "undecodable answer: " + decoded.error + " (" + bytes::hex(packet) + ")";
  const UlogAnswer& a = decoded.value;
  // Has to come before the switch, because an error response leaves `words` and `read` empty.
  if (a.error) {
    return bytes::format("%s: error 0x%02x (%s)", command_name(a.command), *a.error,
                         error_name(*a.error));
  }
  std::string out = std::string(command_name(a.command)) + ": ";
  switch (a.command) {
    case 0: return out + bytes::format("version %u.%u", a.words[0], a.words[1]);
    case 1:
      return out + bytes::format("log %u (%s)", a.words[0], open_status_name(a.words[1]));
    case 4: {
      out += bytes::format("result %d, %u logs, %u from %u:", static_cast<int>(a.words[0]),
                           a.words[1], a.words[3], a.words[2]);
      for (const std::string& name : a.names) out += " \"" + bytes::escaped(name) + "\"";
      return out;
    }
    case 5: {
      // A command 5 answer that decoded without error has `read` set, so it can be dereferenced
      // here.
      const UlogRead& r = *a.read;
      out += bytes::format("status %u (%s), %u bytes", r.status, read_status_name(r.status), r.length);
      if (r.preamble) {
        out += bytes::format("; log \"%s\" %s offset 0x%llx", r.preamble->name.c_str(),
                             r.preamble->own_time ? "own time" : "diagnostics time",
                             static_cast<unsigned long long>(r.preamble->offset));
      }
      if (r.packet) {
        out += bytes::format("; packet 0x%04x ts=%llu", r.packet->log_code,
                             static_cast<unsigned long long>(r.packet->timestamp));
      }
      // Record reads return early with a hex line per record, since they bring no text.
      if (r.status == 1 || r.status == 3) {
        out += bytes::format("; reader status 0x%x", r.reader_status);
        for (const auto& record : r.records) out += "\n  record " + bytes::hex(record);
        return out;
      }
      return r.text.empty() ? out : out + "\n" + r.text;
    }
    case 6:
      return out + bytes::format("result %d, %u bytes", static_cast<int>(a.words[0]), a.words[1]) +
             (a.text.empty() ? "" : "\n" + a.text);
    default: return out + bytes::format("result %d", static_cast<int>(a.words[0]));
  }
}

}  // namespace tp::sim::diag
