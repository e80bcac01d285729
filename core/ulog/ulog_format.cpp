// The ring-log formatter: records to lines, the bodies of every format but
// printf (ulog_format_printf.cpp), multipart records and the text helpers.
#include "core/ulog/ulog_format.h"

#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "core/ulog/image_ref.h"
#include "core/ulog/ulog_format_internal.h"
#include "core/ulog/ulog_writers.h"

namespace tp::ulog::fmt {

bool read_u32(ULogFmtContext* c, uint32_t* value) {
  if (c->remaining < 4) return false;
  *value = tp::load_le32(c->source);
  c->source += 4;
  c->remaining -= 4;
  return true;
}

bool read_u64(ULogFmtContext* c, uint64_t* value) {
  if (c->remaining < 8) return false;
  *value = tp::load_le64(c->source);
  c->source += 8;
  c->remaining -= 8;
  return true;
}

void emit_v(ULogFmtContext* c, const char* format, va_list args) {
  if (c->output == nullptr || c->room == 0) return;
  const int written = vsnprintf(c->output + c->used, c->room, format, args);
  if (written < 0) {
    c->output[c->used] = '\0';
    return;
  }
  // What did not fit is not counted: output[used] stays the text's NUL.
  const uint32_t counted =
      static_cast<uint32_t>(written) < c->room ? static_cast<uint32_t>(written) : c->room - 1;
  c->used += counted;
  c->room -= counted;
}

void emit_text(ULogFmtContext* c, const char* text) {
  if (c->output == nullptr || c->room == 0) return;
  const size_t length = std::strlen(text);
  const uint32_t counted = length < c->room ? static_cast<uint32_t>(length) : c->room - 1;
  std::memcpy(c->output + c->used, text, counted);
  c->used += counted;
  c->room -= counted;
  c->output[c->used] = '\0';
}

void emit(ULogFmtContext* c, const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit_v(c, format, args);
  va_end(args);
}

void end_with_ellipsis(ULogFmtContext* c) {
  if (c->room > kMarkerRoom) emit_text(c, "<...>");
  c->ended = true;
}

bool emit_guarded(ULogFmtContext* c, uint32_t guard, const char* text) {
  if (c->room <= guard) {
    end_with_ellipsis(c);
    return false;
  }
  emit_text(c, text);
  return true;
}

const char* image_string(uint32_t ref) {
  const auto* text = static_cast<const char*>(tp::image_deref(ref));
  if (text == nullptr) return nullptr;
  for (const char* at = text; tp::in_image(at); ++at) {
    if (*at == '\0') return text;
  }
  return nullptr;
}

}  // namespace tp::ulog::fmt

using namespace tp::ulog::fmt;

namespace {

constexpr uint32_t kMinRecordLength = 5;
constexpr uint32_t kMaxRecordLength = 1024;
constexpr uint32_t kNestedHeaderBytes = 12;  // what a %m needs left: a header and a time stamp
constexpr char kLineBreak[] = "\n            ";  // a line feed and 12 spaces
constexpr uint32_t kBytesPerLine = 24;
constexpr uint32_t kBytesPerGroup = 4;
constexpr uint32_t kWordsPerLine = 8;
constexpr uint32_t kWordsLoopRoom = 11;
constexpr uint32_t kElementFormatMax = 31;
constexpr uint32_t kElementExtraRoom = 15;

// Format 2: "%02X " per byte, a space after every fourth, 24 to a line.
void bytes_body(ULogFmtContext* c) {
  for (uint32_t i = 0; c->remaining > 0 && !c->ended; ++i) {
    if (i != 0 && i % kBytesPerLine == 0 && !emit_guarded(c, kWordRoom, kLineBreak)) return;
    if (c->room <= kWordRoom) return end_with_ellipsis(c);
    emit(c, "%02X ", *c->source);
    c->source += 1;
    c->remaining -= 1;
    if ((i + 1) % kBytesPerGroup == 0 && !emit_guarded(c, kWordRoom, " ")) return;
  }
}

// Format 3: the characters as stored.
void chars_body(ULogFmtContext* c) {
  if (c->output == nullptr) return;
  for (; c->remaining > 0 && !c->ended; c->source += 1, c->remaining -= 1) {
    if (c->room <= kWordRoom) return end_with_ellipsis(c);
    c->output[c->used++] = static_cast<char>(*c->source);
    c->output[c->used] = '\0';
    c->room -= 1;
  }
}

// Formats 4 and 5: "0x%08X " per word; format 4 breaks the line after every
// eighth word that has more behind it.
void words_body(ULogFmtContext* c, bool breaks_lines) {
  uint32_t word = 0;
  for (uint32_t n = 1; c->room > kWordsLoopRoom && !c->ended && read_u32(c, &word); ++n) {
    if (c->room <= kWordRoom) return end_with_ellipsis(c);
    emit(c, "0x%08X ", word);
    if (breaks_lines && n % kWordsPerLine == 0 && c->remaining >= 4 &&
        !emit_guarded(c, kWordRoom, kLineBreak)) {
      return;
    }
  }
}

constexpr bool is_conversion(char ch) {
  return ch != '\0' && std::strchr("%EGXcdefgimnopstux", ch) != nullptr;
}

// An element format: '0' and 'x' characters, then one conversion of d, i,
// u, x or X with flags, width and precision only (no length letter, no
// '*': an element is passed as one int-sized value), then only ' ', ','
// and ';'.  At most 31 characters.
bool element_format_ok(const char* format) {
  if (std::strlen(format) > kElementFormatMax) return false;
  const char* at = format + std::strspn(format, "0x");
  if (*at++ != '%') return false;
  const char* flags = at;
  at += std::strspn(at, "-+ #0");
  const bool alternate = std::memchr(flags, '#', static_cast<size_t>(at - flags)) != nullptr;
  at += std::strspn(at, "0123456789");
  if (*at == '.') at += 1 + std::strspn(at + 1, "0123456789");
  const char conversion = *at++;
  if (conversion == '\0' || std::strchr("diuxX", conversion) == nullptr) return false;
  if (alternate && conversion != 'x' && conversion != 'X') return false;
  return at[std::strspn(at, " ,;")] == '\0';
}

uint32_t read_element(ULogFmtContext* c, uint32_t size) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value |= uint32_t{c->source[i]} << (8 * i);
  c->source += size;
  c->remaining -= size;
  return value;
}

// Format 6: each element with the record's element format until the record
// ends (the stored count is not needed).
void element_vector_body(ULogFmtContext* c) {
  constexpr uint32_t kFixedFields = 8;  // element format, size and count
  if (c->remaining <= kFixedFields) return;
  uint32_t ref = 0;
  uint32_t size_count = 0;
  (void)read_u32(c, &ref);
  (void)read_u32(c, &size_count);
  const uint32_t size = size_count >> 16;
  const char* format = image_string(ref);
  if (format == nullptr || !element_format_ok(format) || (size != 1 && size != 2 && size != 4)) {
    if (c->room > kMarkerRoom) emit_text(c, "<--->");
    c->ended = true;
    return;
  }
  const bool is_signed = std::strpbrk(format, "di") != nullptr;
  const uint32_t guard = static_cast<uint32_t>(std::strlen(format)) + kElementExtraRoom;
  while (c->remaining >= size && !c->ended) {
    const uint32_t value = read_element(c, size);
    if (c->room <= guard) return end_with_ellipsis(c);
    if (is_signed) {
      emit(c, format, static_cast<int>(value));
    } else {
      emit(c, format, value);
    }
  }
}

// The time-stamp prefix: "%llu: " for format 5, else "0x%016llX: " (written
// by hand: it starts every line).
void emit_prefix(ULogFmtContext* c, uint32_t format, uint64_t stamp) {
  if (format == ULOG_FORMAT_DECIMAL_WORDS) {
    return emit(c, "%llu: ", static_cast<unsigned long long>(stamp));
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  char prefix[] = "0x0000000000000000: ";
  for (int i = 0; i < 16; ++i) prefix[17 - i] = kHex[(stamp >> (4 * i)) & 0xF];
  emit_text(c, prefix);
}

// Writes a nested record's text back into the record that asked for it.
void carry_back(ULogFmtContext* to, const ULogFmtContext& from) {
  to->used = from.used;
  to->room = from.room;
  to->ended = to->ended || from.ended;
}

// A context over the nested record at `records` (its own length), writing
// into `text`'s output; false when no whole record is there.
bool nested_record(const ULogFmtContext& records, const ULogFmtContext& text,
                   ULogFmtContext* nested) {
  if (records.remaining < kNestedHeaderBytes) return false;
  const uint32_t length = ulog_header_length(tp::load_le32(records.source));
  if (length < kMinRecordLength || length > records.remaining) return false;
  *nested = text;
  nested->source = records.source;
  nested->remaining = length;
  return true;
}

void consume_record(ULogFmtContext* records, uint32_t length) {
  const uint32_t stride = ulog_stride(length);
  const uint32_t taken = stride < records->remaining ? stride : records->remaining;
  records->source += taken;
  records->remaining -= taken;
}

void multipart_error(ULogFmtContext* c) {
  if (c->room > kMultipartErrRoom) emit_text(c, "<Mutipart Err>");
  c->ended = true;
}

}  // namespace

void ULogFmt_Multipart(ULogFmtContext* c, ULogFmtContext* continuation) {
  if (c == nullptr || c->ended) return;
  ULogFmtContext nested;
  if (continuation == nullptr) {
    // The multipart record itself: its first nested record is what shows;
    // the records behind it serve that record's %m.
    if (c->remaining < kNestedHeaderBytes) return;
    if (!nested_record(*c, *c, &nested)) return multipart_error(c);
    ULogFmtContext rest = *c;
    consume_record(&rest, nested.remaining);
    (void)ULogFmt_Format(&nested, &rest);
    carry_back(c, nested);
    c->source += c->remaining;
    c->remaining = 0;
    return;
  }
  if (!nested_record(*continuation, *c, &nested)) return multipart_error(c);
  consume_record(continuation, nested.remaining);
  (void)ULogFmt_Format(&nested, continuation);
  carry_back(c, nested);
}

void ULogFmt_Vector(ULogFmtContext* c, uint32_t element_size) {
  if (c == nullptr || c->ended || (element_size != 1 && element_size != 2 && element_size != 4)) {
    return;
  }
  if (c->room <= kWordRoom) return end_with_ellipsis(c);
  emit_text(c, "- ");
  while (c->remaining >= element_size && !c->ended) {
    const uint32_t value = read_element(c, element_size);
    switch (element_size) {
      case 1:
        if (c->room <= kMarkerRoom) return;  // no marker for bytes
        emit(c, "%02X, ", value);
        break;
      case 2:
        if (c->room <= 7) return end_with_ellipsis(c);
        emit(c, "%04X, ", value);
        break;
      default:
        if (c->room <= 12) return end_with_ellipsis(c);
        emit(c, "%8X, ", value);
        break;
    }
  }
}

int32_t ULogFmt_Format(ULogFmtContext* c, ULogFmtContext* continuation) {
  if (c == nullptr || c->remaining <= 4) return ULOG_ERROR;
  uint32_t header = 0;
  (void)read_u32(c, &header);
  const uint32_t format = ulog_header_format(header);
  const bool top_level = continuation == nullptr;
  if (format >= ULOG_FORMAT_PRINTF && format <= ULOG_FORMAT_LAST_STAMPED) {
    uint64_t stamp = 0;  // a record too short to hold its time stamp shows 0
    (void)read_u64(c, &stamp);
    if (top_level) {
      if (c->room <= kWideRoom) {
        if (c->room > kMarkerRoom) emit_text(c, "<...>");
        return ULOG_ERROR;
      }
      emit_prefix(c, format, stamp);
    }
  }
  switch (format) {
    case ULOG_FORMAT_PRINTF:
      format_printf_body(c, continuation);
      break;
    case ULOG_FORMAT_BYTES:
      bytes_body(c);
      break;
    case ULOG_FORMAT_STRING:
      chars_body(c);
      break;
    case ULOG_FORMAT_WORDS:
    case ULOG_FORMAT_DECIMAL_WORDS:
      words_body(c, format == ULOG_FORMAT_WORDS);
      break;
    case ULOG_FORMAT_VECTOR:
      element_vector_body(c);
      break;
    case ULOG_FORMAT_MULTIPART:
      ULogFmt_Multipart(c, nullptr);
      break;
    case ULOG_FORMAT_PLAIN_BYTE_VECTOR:
    case ULOG_FORMAT_BYTE_VECTOR:
      ULogFmt_Vector(c, 1);
      break;
    case ULOG_FORMAT_HALFWORD_VECTOR:
      ULogFmt_Vector(c, 2);
      break;
    case ULOG_FORMAT_WORD_VECTOR:
      ULogFmt_Vector(c, 4);
      break;
    default:
      break;  // no body: formats 8 to 12 and the extended formats
  }
  if (top_level && c->room > 1) emit_text(c, "\n");
  return 0;
}

int32_t ULogFmt_FormatRecord(ULogHandle* /*log*/, const void* record, char* buffer, uint32_t size,
                             uint32_t* stride) {
  if (record == nullptr || buffer == nullptr || size == 0) return ULOG_ERROR;
  buffer[0] = '\0';
  const uint32_t header = tp::load_le32(record);
  if (stride != nullptr) *stride = ulog_header_stride(header);
  const uint32_t length = ulog_header_length(header);
  if (length < kMinRecordLength || length > kMaxRecordLength) return ULOG_ERROR;
  ULogFmtContext context{static_cast<const uint8_t*>(record), length, buffer, size, 0, false};
  (void)ULogFmt_Format(&context, nullptr);
  return 0;
}
