// Decoder of buffer-log records (formats 16, 20 to 23).
#include "platform/rootdomain/diag_decode_buflog.h"

#include <cstring>

#include "platform/rootdomain/diag_decode_bytes.h"

namespace tp::sim::diag {
namespace {

using bytes::le16;
using bytes::le32;
using bytes::le64;

constexpr size_t kStampedHeader = 12;  // header word and time stamp
constexpr size_t kMessageHeader = 20;
constexpr size_t kMaxArgs = 9;

Decoded<BufferLogRecord> fail(std::string error) {
  return {{}, std::move(error)};
}

// A NUL-terminated string at `at` within `end`; advances `at` past its NUL.
bool take_string(std::span<const uint8_t> b, size_t* at, size_t end, std::string* out) {
  const void* nul = std::memchr(b.data() + *at, 0, end - *at);
  if (nul == nullptr) return false;
  const size_t length = static_cast<const uint8_t*>(nul) - (b.data() + *at);
  out->assign(reinterpret_cast<const char*>(b.data() + *at), length);
  *at += length + 1;
  return true;
}

// Kind byte at `kind_at`, then the parameter at 20 when it is 1.
std::string take_kind(std::span<const uint8_t> b, size_t kind_at, BufferLogRecord* r,
                      size_t* body) {
  const uint8_t kind = b[kind_at];
  if (kind > 1) return bytes::format("kind %u above 1", kind);
  *body = kMessageHeader;
  if (kind == 1) {
    if (r->length < kMessageHeader + 4) return "kind 1 without room for its parameter";
    r->has_parameter = true;
    r->parameter = le32(b, kMessageHeader);
    *body += 4;
  }
  return {};
}

std::string decode_message(std::span<const uint8_t> b, BufferLogRecord* r) {
  if (r->length < kMessageHeader) return "shrunk message shorter than its 20-byte header";
  r->message_id = le32(b, 12);
  r->width = b[16] >> 4;
  const uint32_t count = b[16] & 0xF;
  if (r->width < 1 || r->width > 4) return bytes::format("width %u outside 1-4", r->width);
  if (count > kMaxArgs) return bytes::format("%u arguments, above 9", count);
  if (le16(b, 18) != 0) return "nonzero bytes 18-19";
  size_t at = 0;
  if (std::string error = take_kind(b, 17, r, &at); !error.empty()) return error;
  if (at + size_t{r->width} * count != r->length) {
    return bytes::format("length %u, not %zu for %u arguments of %u bytes", r->length,
                         at + size_t{r->width} * count, count, r->width);
  }
  for (uint32_t i = 0; i < count; ++i, at += r->width) {
    uint32_t value = 0;
    for (uint32_t k = 0; k < r->width; ++k) value |= uint32_t{b[at + k]} << (8 * k);
    r->args.push_back(value);
  }
  return {};
}

std::string decode_sprintf(std::span<const uint8_t> b, BufferLogRecord* r) {
  if (r->length < kMessageHeader) return "formatted message shorter than its 20-byte header";
  r->descriptor_ref = le32(b, 12);
  if (!bytes::all_zero(b, 17, 20)) return "nonzero bytes 17-19";
  size_t at = 0;
  if (std::string error = take_kind(b, 16, r, &at); !error.empty()) return error;
  if (!take_string(b, &at, r->length, &r->text)) return "text without terminator";
  if (!take_string(b, &at, r->length, &r->file)) return "file name without terminator";
  if (at != r->length) return bytes::format("%zu bytes behind the file name", r->length - at);
  return {};
}

std::string decode_log(std::span<const uint8_t> b, BufferLogRecord* r) {
  if (r->length < 16) return "log record shorter than its 16-byte header";
  r->log_code = le16(b, 12);
  const uint8_t length_byte = b[14];
  if (b[15] != 0) return "nonzero byte 15";
  // The length byte holds the payload's low 8 bits; the header's length
  // tells whether a parameter word sits in front of the payload.
  size_t at = 16;
  if ((r->length - 16) % 256 != length_byte) {
    if (r->length < 20 || (r->length - 20) % 256 != length_byte) {
      return bytes::format("payload length byte %u fits neither form of length %u", length_byte,
                           r->length);
    }
    r->has_parameter = true;
    r->parameter = le32(b, 16);
    at = 20;
  }
  r->payload.assign(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + r->length);
  return {};
}

std::string decode_event(std::span<const uint8_t> b, BufferLogRecord* r) {
  if (r->length < 16) return "event shorter than its 16-byte header";
  r->event_id = le16(b, 12);
  const uint8_t kind = b[14];
  if (kind > 1) return bytes::format("kind %u above 1", kind);
  if (b[15] != 0) return "nonzero byte 15";
  size_t at = 16;
  if (kind == 1) {
    if (r->length < 20) return "kind 1 without room for its parameter";
    r->has_parameter = true;
    r->parameter = le32(b, 16);
    at = 20;
  }
  r->payload.assign(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + r->length);
  if (r->payload.empty() != (r->format == kBufferLogEvent)) {
    return bytes::format("%zu payload bytes", r->payload.size());
  }
  return {};
}

}  // namespace

Decoded<BufferLogRecord> decode_buffer_log_record(std::span<const uint8_t> b) {
  if (b.size() < kStampedHeader) return fail("record shorter than its header and time stamp");
  BufferLogRecord r{};
  const uint32_t header = le32(b, 0);
  r.format = header & 0xFFFF;
  r.length = header >> 16;
  if (r.length < kStampedHeader || r.length > b.size()) {
    return fail(bytes::format("header length %u outside 12-%zu", r.length, b.size()));
  }
  r.timestamp = le64(b, 4);
  std::string error;
  switch (r.format) {
    case kBufferLogShrunkMessage: error = decode_message(b, &r); break;
    case kBufferLogFormattedMessage: error = decode_sprintf(b, &r); break;
    case kBufferLogLogRecord: error = decode_log(b, &r); break;
    case kBufferLogEvent:
    case kBufferLogEventPayload: error = decode_event(b, &r); break;
    default: error = bytes::format("format %u is not a buffer-log record", r.format);
  }
  if (!error.empty()) return fail(bytes::format("format %u: %s", r.format, error.c_str()));
  return {std::move(r), {}};
}

std::string describe_buffer_log_record(const BufferLogRecord& r) {
  std::string line;
  switch (r.format) {
    case kBufferLogShrunkMessage: {
      line = bytes::format("msg 0x%08x ts=%llu args=[", r.message_id,
                           static_cast<unsigned long long>(r.timestamp));
      for (size_t i = 0; i < r.args.size(); ++i) {
        line += bytes::format(i == 0 ? "0x%x" : " 0x%x", r.args[i]);
      }
      line += bytes::format("] w%u", r.width);
      break;
    }
    case kBufferLogFormattedMessage:
      line = bytes::format("sprintf ts=%llu \"%s\" %s", static_cast<unsigned long long>(r.timestamp),
                           r.text.c_str(), r.file.c_str());
      break;
    case kBufferLogEvent:
    case kBufferLogEventPayload:
      line = bytes::format("event %u ts=%llu %zu bytes: %s", r.event_id,
                           static_cast<unsigned long long>(r.timestamp), r.payload.size(),
                           bytes::hex(r.payload).c_str());
      break;
    default:
      line = bytes::format("log 0x%04x ts=%llu %zu bytes: %s", r.log_code,
                           static_cast<unsigned long long>(r.timestamp), r.payload.size(),
                           bytes::hex(r.payload).c_str());
  }
  if (r.has_parameter) line += bytes::format(" param=0x%x", r.parameter);
  return line;
}

}  // namespace tp::sim::diag
