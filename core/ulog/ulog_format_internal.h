// Formatter internals shared by ulog_format.cpp and ulog_format_printf.cpp:
// reading record fields, writing bounded text and the markers, and
// resolving image references to strings.  Not for other folders.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/ulog/ulog_format.h"

namespace tp::ulog::fmt {

// Room a piece needs beyond its own guard: the marker "<...>" and its NUL.
inline constexpr uint32_t kMarkerRoom = 5;
inline constexpr uint32_t kWordRoom = 14;      // a 32-bit value, a byte group, a character
inline constexpr uint32_t kWideRoom = 28;      // a 64-bit value, the time-stamp prefix
inline constexpr uint32_t kMultipartErrRoom = 14;

// Reads the next field of `width` bytes; false (nothing consumed) when fewer
// remain.
bool read_u32(ULogFmtContext* c, uint32_t* value);
bool read_u64(ULogFmtContext* c, uint64_t* value);

// Writes at output + used with snprintf bounded by room, counting only what
// the buffer holds.
void emit(ULogFmtContext* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
void emit_v(ULogFmtContext* c, const char* format, va_list args);
// Writes `text` as it is, by the same rules (no formatting pass).
void emit_text(ULogFmtContext* c, const char* text);
// Writes `text` when room exceeds `guard`; else ends the text with "<...>".
// Returns whether it was written.
bool emit_guarded(ULogFmtContext* c, uint32_t guard, const char* text);
// Ends the record's text with "<...>" (when room exceeds 5).
void end_with_ellipsis(ULogFmtContext* c);

// The string a reference leads to, when it lies in the program image and
// ends there; else null.
const char* image_string(uint32_t ref);

// The body of a printf record (format 1).
void format_printf_body(ULogFmtContext* c, ULogFmtContext* continuation);

}  // namespace tp::ulog::fmt
