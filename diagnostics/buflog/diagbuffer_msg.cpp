// Buffer logs: shrunk messages (format 16) and formatted messages (format 20).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/buflog/diagbuffer_record.h"
#include "diagnostics/msg/msg_v4.h"

namespace {

// Ring header word 4, time stamp 8, then 8 bytes of the kind's own: for a message the id, the
// width and count byte, the kind and 2 bytes of padding.
constexpr uint32_t kMessageHeaderBytes = 20;  // ring header word to the kind's padding
constexpr uint32_t kSprintfBytes = 512;
// Added to the format's length this gives the room for the text with its terminator, so "%s"
// yields at most 102 characters.
constexpr uint32_t kSprintfArgRoom = 101;

// What every message writer checks first.
bool message_ok(const ULogHandle* h, uint32_t count, uint8_t kind, const void* parameter) {
  // Runs before anything is reserved, so a refused message neither moves the write index nor runs
  // the drain check.
  return h != nullptr && count <= MSG_V4_MAX_ARGS &&
         (__atomic_load_n(&h->state, __ATOMIC_ACQUIRE) & ULOG_STATE_INITIALIZED) != 0 &&
         kind <= DIAGBUFFER_KIND_PARAMETER &&
         (kind == DIAGBUFFER_KIND_PLAIN || parameter != nullptr);
}

uint32_t parameter_bytes(uint8_t kind) {
  return kind == DIAGBUFFER_KIND_PARAMETER ? 4 : 0;
}

void put_parameter(tp::diag::ReservedRecord& out, uint8_t kind, const void* parameter) {
  if (kind == DIAGBUFFER_KIND_PARAMETER) out.put_u32(tp::diag::parameter_value(parameter));
}

}  // namespace

// All arguments share one width, picked from their combined bits, so the largest one decides.
// Returns 0 when written, otherwise ULOG_ERROR.
int32_t diagbuffer_msg_write(ULogHandle* handle, uint32_t id, uint8_t count, uint8_t kind,
                             const void* parameter, const uint32_t* args) {
  if (!message_ok(handle, count, kind, parameter) || (count != 0 && args == nullptr)) {
    return ULOG_ERROR;
  }
  uint32_t all_bits = 0;
  // For 0x10 and 0x1000 the bits combine to 0x1010, which gives width 2 and a length of 20 + 2 * 2
  // = 24.
  for (uint32_t i = 0; i < count; ++i) all_bits |= args[i];
  const uint32_t width = msg_v4_arg_width(1, all_bits);
  const uint32_t length = kMessageHeaderBytes + parameter_bytes(kind) + width * count;
  const bool written = tp::diag::write_buffer_log_record(
      handle, length, DIAGBUFFER_FORMAT_MSG, [&](tp::diag::ReservedRecord& out) {
        out.put_u32(id);
        // Width in the high four bits, count in the low four: two arguments of width 2 give 0x22.
        out.put_u8(static_cast<uint8_t>(width << 4 | count));
        out.put_u8(kind);
        out.put_u16(0);
        put_parameter(out, kind, parameter);
        for (uint32_t i = 0; i < count; ++i) {
          // Low byte first, stopping at the common width.
          for (uint32_t b = 0; b < width; ++b) out.put_u8(static_cast<uint8_t>(args[i] >> (8 * b)));
        }
      });
  return written ? 0 : ULOG_ERROR;
}

// Drops the result, so a sender cannot tell that its message was refused. A null handle is
// silently ignored.
void diagbuffer_msg_send_var(ULogHandle* handle, uint32_t id, uint8_t kind, const void* parameter,
                             uint8_t count, const uint32_t* args) {
  if (handle != nullptr) (void)diagbuffer_msg_write(handle, id, count, kind, parameter, args);
}

void diagbuffer_msg_send_0(ULogHandle* handle, uint32_t id, uint8_t kind, const void* parameter) {
  diagbuffer_msg_send_var(handle, id, kind, parameter, 0, nullptr);
}

void diagbuffer_msg_send_1(ULogHandle* handle, uint32_t id, uint8_t kind, const void* parameter,
                           uint32_t a1) {
  // The address of a local is enough, as the arguments are stored before the call returns.
  diagbuffer_msg_send_var(handle, id, kind, parameter, 1, &a1);
}

void diagbuffer_msg_send_2(ULogHandle* handle, uint32_t id, uint8_t kind, const void* parameter,
                           uint32_t a1, uint32_t a2) {
  const uint32_t args[] = {a1, a2};
  diagbuffer_msg_send_var(handle, id, kind, parameter, 2, args);
}

void diagbuffer_msg_send_3(ULogHandle* handle, uint32_t id, uint8_t kind, const void* parameter,
                           uint32_t a1, uint32_t a2, uint32_t a3) {
  const uint32_t args[] = {a1, a2, a3};
  diagbuffer_msg_send_var(handle, id, kind, parameter, 3, args);
}

// The text is formatted on the stack before the reservation, because the record's length must be
// known first and the log stays locked while the record is filled.
int32_t diagbuffer_sprintf_write(ULogHandle* handle, const msg_sprintf_desc* descriptor,
                                 uint32_t count, uint8_t kind, const void* parameter,
                                 va_list args) {
  if (!message_ok(handle, count, kind, parameter) || descriptor == nullptr ||
      descriptor->fmt == nullptr || descriptor->fname == nullptr) {
    return ULOG_ERROR;
  }
  const size_t format_length = std::strlen(descriptor->fmt);
  const size_t name_length = std::strlen(descriptor->fname);
  // Also keeps room inside the 512-byte buffer. With the format "%d" a file name of 407 characters
  // just fits: 2 + 101 + 407 + 1 = 511.
  if (format_length + kSprintfArgRoom + name_length + 1 > kSprintfBytes - 1) return ULOG_ERROR;
  char text[kSprintfBytes];
  const size_t room = format_length + kSprintfArgRoom;
  va_list copy;
  // Formatting uses up the copy, so the caller's list stays as it was.
  va_copy(copy, args);
  // A failed format leaves the empty text, never what the buffer held.
  if (std::vsnprintf(text, room, descriptor->fmt, copy) < 0) text[0] = '\0';
  va_end(copy);
  text[room - 1] = '\0';
  // Measured from the text itself, since vsnprintf returns the uncut length when the text did not
  // fit.
  const size_t text_bytes = std::strlen(text) + 1;
  const auto length = static_cast<uint32_t>(kMessageHeaderBytes + parameter_bytes(kind) +
                                            text_bytes + name_length + 1);
  const bool written = tp::diag::write_buffer_log_record(
      handle, length, DIAGBUFFER_FORMAT_SPRINTF, [&](tp::diag::ReservedRecord& out) {
        out.put_u32(tp::image_ref(descriptor));
        out.put_u8(kind);
        out.put_u8(0);
        out.put_u16(0);
        put_parameter(out, kind, parameter);
        // Both strings keep their terminators, so a reader finds the file name right behind the
        // text's end.
        out.put(text, text_bytes);
        out.put(descriptor->fname, name_length + 1);
      });
  return written ? 0 : ULOG_ERROR;
}

// The count is checked against the limit but neither stored nor used for formatting; the format
// alone decides which arguments are read.
int32_t diagbuffer_sprintf(ULogHandle* handle, const msg_sprintf_desc* descriptor, uint32_t count,
                           uint8_t kind, const void* parameter, ...) {
  va_list args;
  va_start(args, parameter);
  const int32_t result = diagbuffer_sprintf_write(handle, descriptor, count, kind, parameter, args);
  va_end(args);
  return result;
}
