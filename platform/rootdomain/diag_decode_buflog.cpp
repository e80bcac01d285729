// Decoder of buffer-log records (ring-log formats 1 to 7, formats 16, 20 to 23).
#include "platform/rootdomain/diag_decode_buflog.h"

#include <cstring>

#include "platform/rootdomain/diag_decode_bytes.h"

namespace tp::sim::diag {
namespace {

using bytes::le16;
using bytes::le32;
using bytes::le64;

// Four bytes of header word plus eight of time stamp. decode_buffer_log_record refuses anything
// shorter, so the per-format decoders can subtract this from the length without going below zero.
constexpr size_t kStampedHeader = 12;  // header word and time stamp
// Shared by shrunk and formatted messages. It is also where their optional parameter word sits, so
// arguments or text begin at 20, or at 24 with a parameter.
constexpr size_t kMessageHeader = 20;
constexpr size_t kMaxArgs = 9;
constexpr size_t kPrintfHeader = 16;  // and the format reference
constexpr size_t kVectorHeader = 20;  // and the format reference and the shape word
constexpr uint32_t kMaxPrintfArgs = 10;
constexpr uint32_t kMaxWords = 10;
constexpr uint32_t kMaxDecimalWords = 200;
constexpr uint32_t kMaxDataBytes = 1012;
constexpr uint32_t kMaxVectorCount = 200;

// Decoded::ok() looks only at whether the error is empty, so the text given here must not be
// empty.
Decoded<BufferLogRecord> fail(std::string error) {
  return {{}, std::move(error)};
}

// A NUL-terminated string at `at` within `end`; advances `at` past its NUL.
bool take_string(std::span<const uint8_t> b, size_t* at, size_t end, std::string* out) {
  // The search stops at `end`, the record's own length, because the span may be longer: the drain
  // hands over bytes rounded up to 4, and a zero in that padding must not pass as the terminator.
  // With `*at` equal to `end` nothing is searched and the string counts as unterminated.
  const void* nul = std::memchr(b.data() + *at, 0, end - *at);
  if (nul == nullptr) return false;
  const size_t length = static_cast<const uint8_t*>(nul) - (b.data() + *at);
  out->assign(reinterpret_cast<const char*>(b.data() + *at), length);
  *at += length + 1;
  return true;
}

// `count` little-endian values of r->width bytes each from `at`, into args.
void take_values(std::span<const uint8_t> b, size_t at, uint32_t count, BufferLogRecord* r) {
  // Nothing is bounds-checked here: callers first match count and width against the record length.
  // Width must stay within 4 for the shift to fit. Values are zero-extended, so with width 2 the
  // bytes 34 12 give 0x1234.
  for (uint32_t i = 0; i < count; ++i, at += r->width) {
    uint32_t value = 0;
    for (uint32_t k = 0; k < r->width; ++k) value |= uint32_t{b[at + k]} << (8 * k);
    r->args.push_back(value);
  }
}

// Kind byte at `kind_at`, then the parameter at 20 when it is 1.
std::string take_kind(std::span<const uint8_t> b, size_t kind_at, BufferLogRecord* r,
                      size_t* body) {
  // Both callers have checked for the 20-byte header, so the kind byte is inside the record. An
  // empty answer means success, and `*body` then holds the offset of what follows the header.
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

// Arguments are packed at their own width directly behind the header or the parameter, and the
// length must match them exactly.
std::string decode_message(std::span<const uint8_t> b, BufferLogRecord* r) {
  if (r->length < kMessageHeader) return "shrunk message shorter than its 20-byte header";
  r->message_id = le32(b, 12);
  // One byte carries both numbers: 0x23 means width 2 and 3 arguments. Each half can hold up to
  // 15, hence the two range checks below.
  r->width = b[16] >> 4;
  const uint32_t count = b[16] & 0xF;
  if (r->width < 1 || r->width > 4) return bytes::format("width %u outside 1-4", r->width);
  if (count > kMaxArgs) return bytes::format("%u arguments, above 9", count);
  if (le16(b, 18) != 0) return "nonzero bytes 18-19";
  size_t at = 0;
  if (std::string error = take_kind(b, 17, r, &at); !error.empty()) return error;
  // Alignment padding is not part of the length. Three 2-byte arguments behind a parameter need 24
  // + 6 = 30, although the record takes 32 bytes in the buffer.
  if (at + size_t{r->width} * count != r->length) {
    return bytes::format("length %u, not %zu for %u arguments of %u bytes", r->length,
                         at + size_t{r->width} * count, count, r->width);
  }
  take_values(b, at, count, r);
  return {};
}

// The text and the file name lie back to back, each with its NUL. `at` is carried from one to the
// next and must end exactly at the record's length.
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
  // The two forms differ by 4 modulo 256, so at most one can fit. For length 276, a length byte of
  // 4 means a 260-byte payload without parameter, and 0 means a parameter and 256 bytes of
  // payload.
  if ((r->length - 16) % 256 != length_byte) {
    // The test for 20 comes first: a shorter record has no room for the parameter, and the
    // subtraction would go below zero.
    if (r->length < 20 || (r->length - 20) % 256 != length_byte) {
      return bytes::format("payload length byte %u fits neither form of length %u", length_byte,
                           r->length);
    }
    r->has_parameter = true;
    r->parameter = le32(b, 16);
    at = 20;
  }
  // The end is the header's length, not the span's, so padding bytes stay out of the payload.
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
  // The format must agree with the content: a plain event has no payload and the payload format
  // has at least one byte. A parameter does not count, so a plain event of kind 1 is 20 bytes
  // long.
  if (r->payload.empty() != (r->format == kBufferLogEvent)) {
    return bytes::format("%zu payload bytes", r->payload.size());
  }
  return {};
}

// The words from `at` to the record's end: whole words, min to max of them.
std::string take_words(std::span<const uint8_t> b, size_t at, uint32_t min, uint32_t max,
                       BufferLogRecord* r) {
  // `at` must not lie past the record's length. Callers ensure this with the header checks they
  // make first.
  if ((r->length - at) % 4 != 0) return bytes::format("length %u ends inside a word", r->length);
  const auto count = static_cast<uint32_t>((r->length - at) / 4);
  if (count < min || count > max) return bytes::format("%u words, not %u-%u", count, min, max);
  // take_values steps by this width, so it has to be set before the call.
  r->width = 4;
  take_values(b, at, count, r);
  return {};
}

// A format without arguments is valid: a 16-byte record gives a count of 0, which the minimum
// allows.
std::string decode_ring_printf(std::span<const uint8_t> b, BufferLogRecord* r) {
  if (r->length < kPrintfHeader) return "printf record shorter than its 16-byte header";
  r->format_ref = le32(b, 12);
  return take_words(b, kPrintfHeader, 0, kMaxPrintfArgs, r);
}

std::string decode_ring_bytes(std::span<const uint8_t> b, BufferLogRecord* r) {
  const size_t count = r->length - kStampedHeader;
  if (count < 1 || count > kMaxDataBytes) return bytes::format("%zu data bytes, not 1-1012", count);
  r->payload.assign(b.begin() + kStampedHeader, b.begin() + r->length);
  return {};
}

// The string is stored without a terminator and its length comes from the header alone. An empty
// string, in a 12-byte record, is accepted.
std::string decode_ring_string(std::span<const uint8_t> b, BufferLogRecord* r) {
  const auto* chars = reinterpret_cast<const char*>(b.data() + kStampedHeader);
  const size_t count = r->length - kStampedHeader;
  if (std::memchr(chars, 0, count) != nullptr) return "string with a NUL inside";
  r->text.assign(chars, count);
  return {};
}

std::string decode_ring_vector(std::span<const uint8_t> b, BufferLogRecord* r) {
  if (r->length < kVectorHeader) return "vector record shorter than its 20-byte header";
  r->format_ref = le32(b, 12);
  // The shape word has the element size in its high half and the count in its low half: 0x00020003
  // is three 2-byte elements, which makes a record of 20 + 6 = 26 bytes.
  const uint32_t size = le32(b, 16) >> 16;
  const uint32_t count = le32(b, 16) & 0xFFFF;
  if (size != 1 && size != 2 && size != 4) {
    return bytes::format("element size %u, not 1, 2 or 4", size);
  }
  // Limiting the count before it is multiplied keeps the data size at 800 bytes or less.
  if (count < 1 || count > kMaxVectorCount) return bytes::format("%u elements, not 1-200", count);
  if (kVectorHeader + size * count != r->length) {
    return bytes::format("length %u, not %zu for %u elements of %u bytes", r->length,
                         kVectorHeader + size * count, count, size);
  }
  r->width = static_cast<uint8_t>(size);
  take_values(b, kVectorHeader, count, r);
  return {};
}

// Nested records one after the other, each padded to 4, filling the record.
std::string decode_ring_multipart(std::span<const uint8_t> b, BufferLogRecord* r) {
  // Nested lengths of 14 and 16 take 16 bytes each, so the outer length is 12 + 32 = 44. The last
  // part's padding counts too. A record of just 12 bytes decodes to no parts.
  for (size_t at = kStampedHeader; at < r->length;) {
    if (r->length - at < 4) return bytes::format("nested header at %zu cut off", at);
    const uint32_t header = le32(b, at);
    const uint32_t length = header >> 16;
    const size_t stride = (size_t{length} + 3) & ~size_t{3};
    // A zero length would leave `at` where it is and the loop would not end. Comparing with the
    // space left, rather than adding to `at`, keeps the nested record inside this one.
    if (length == 0 || stride > r->length - at) {
      return bytes::format("nested record at %zu of %u bytes runs past the multipart record", at,
                           length);
    }
    // Refusing this before the recursive call below limits the nesting to one level.
    if ((header & 0xFFFF) == kRingLogMultipart) return "multipart record inside a multipart record";
    // The part gets exactly its own bytes, without padding, and goes through the same header and
    // format checks as a top-level record.
    Decoded<BufferLogRecord> part = decode_buffer_log_record(b.subspan(at, length));
    // One bad part fails the whole record; parts already collected are dropped with it.
    if (!part.ok()) return bytes::format("nested record at %zu: %s", at, part.error.c_str());
    r->parts.push_back(std::move(part.value));
    at += stride;
  }
  return {};
}

// "[0x1 0x20]".
std::string hex_words(const std::vector<uint32_t>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    out += bytes::format(i == 0 ? "0x%x" : " 0x%x", words[i]);
  }
  return out + "]";
}

}  // namespace

// Checks the header common to all formats, then hands over to the decoder for the format, which
// fills `r` and answers an empty string or the first error. The span may be longer than the
// record, as it is when the drain passes padded bytes.
Decoded<BufferLogRecord> decode_buffer_log_record(std::span<const uint8_t> b) {
  if (b.size() < kStampedHeader) return fail("record shorter than its header and time stamp");
  BufferLogRecord r{};
  const uint32_t header = le32(b, 0);
  r.format = header & 0xFFFF;
  r.length = header >> 16;
  // The decoders rely on both bounds: the lower one for subtracting the 12 header bytes, the upper
  // one for reading anywhere below `r.length` without leaving the span.
  if (r.length < kStampedHeader || r.length > b.size()) {
    return fail(bytes::format("header length %u outside 12-%zu", r.length, b.size()));
  }
  r.timestamp = le64(b, 4);
  std::string error;
  switch (r.format) {
    case kRingLogPrintf: error = decode_ring_printf(b, &r); break;
    case kRingLogBytes: error = decode_ring_bytes(b, &r); break;
    case kRingLogString: error = decode_ring_string(b, &r); break;
    case kRingLogWords: error = take_words(b, kStampedHeader, 1, kMaxWords, &r); break;
    case kRingLogDecimalWords:
      error = take_words(b, kStampedHeader, 1, kMaxDecimalWords, &r);
      break;
    case kRingLogVector: error = decode_ring_vector(b, &r); break;
    case kRingLogMultipart: error = decode_ring_multipart(b, &r); break;
    case kBufferLogShrunkMessage: error = decode_message(b, &r); break;
    case kBufferLogFormattedMessage: error = decode_sprintf(b, &r); break;
    case kBufferLogLogRecord: error = decode_log(b, &r); break;
    case kBufferLogEvent:
    case kBufferLogEventPayload: error = decode_event(b, &r); break;
    default: error = bytes::format("format %u is not a buffer-log record", r.format);
  }
  // The partly filled record is discarded, so a caller never sees fields from a failed decode.
  if (!error.empty()) return fail(bytes::format("format %u: %s", r.format, error.c_str()));
  return {std::move(r), {}};
}

// Expects a record that decoded successfully and chooses the fields to print by format alone.
std::string describe_buffer_log_record(const BufferLogRecord& r) {
  const auto ts = static_cast<unsigned long long>(r.timestamp);
  const std::string args = hex_words(r.args);
  std::string line;
  switch (r.format) {
    case kRingLogPrintf:
      line = bytes::format("printf 0x%x ts=%llu args=%s", r.format_ref, ts, args.c_str());
      break;
    case kRingLogBytes:
      line = bytes::format("bytes ts=%llu %zu bytes: %s", ts, r.payload.size(),
                           bytes::hex(r.payload).c_str());
      break;
    case kRingLogString: line = bytes::format("string ts=%llu \"%s\"", ts, r.text.c_str()); break;
    case kRingLogWords: line = bytes::format("words ts=%llu %s", ts, args.c_str()); break;
    case kRingLogDecimalWords:
      line = bytes::format("decimal words ts=%llu %s", ts, args.c_str());
      break;
    case kRingLogVector:
      line = bytes::format("vector 0x%x ts=%llu %s w%u", r.format_ref, ts, args.c_str(), r.width);
      break;
    case kRingLogMultipart:
      line = bytes::format("multipart ts=%llu", ts);
      for (const BufferLogRecord& part : r.parts) {
        // Each part is printed with its own parameter inside its braces, as the recursive call
        // appends it.
        line += " {" + describe_buffer_log_record(part) + "}";
      }
      break;
    case kBufferLogShrunkMessage:
      line = bytes::format("msg 0x%08x ts=%llu args=%s w%u", r.message_id, ts, args.c_str(),
                           r.width);
      break;
    case kBufferLogFormattedMessage:
      line = bytes::format("sprintf ts=%llu \"%s\" %s", ts, r.text.c_str(), r.file.c_str());
      break;
    case kBufferLogEvent:
    case kBufferLogEventPayload:
      line = bytes::format("event %u ts=%llu %zu bytes: %s", r.event_id, ts, r.payload.size(),
                           bytes::hex(r.payload).c_str());
      break;
    // Log records land here. Any other format without a case would also be printed as one, but the
    // decoder does not let those through.
    default:
      line = bytes::format("log 0x%04x ts=%llu %zu bytes: %s", r.log_code, ts, r.payload.size(),
                           bytes::hex(r.payload).c_str());
  }
  // Appended for every format in one place; only message, log and event decoders set the flag.
  if (r.has_parameter) line += bytes::format(" param=0x%x", r.parameter);
  return line;
}

}  // namespace tp::sim::diag
