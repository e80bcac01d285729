// Formatting ring-log records to text.
//
// One record, as ULogCore_Read copies it out, becomes one line: a time-stamp
// prefix ("0x%016llX: ", or "%llu: " for format 5), the record's body, a
// line feed.  Printf records are re-expanded from their format reference and
// argument words here, one conversion at a time (conversions
// "%EGXcdefgimnopstux"; "ll" with u, d, x or X takes 64 bits, low word
// first; '&' anywhere in a conversion makes the word the reference of the
// value and is otherwise ignored; %t prints the tick count now; %m the next
// record of a multipart record; "%%" one space).  The references a record
// holds (format strings, "%s" arguments, '&' values, element formats) are
// read only when they resolve inside the program image and, for strings,
// end there.
//
// The text always ends with a NUL inside the buffer.  Every piece needs a
// fixed minimum of room; when it is short the text ends with "<...>" (when
// 6 bytes are left) and nothing but the line feed follows.  Other markers:
// "<ERROR PARSING FORMAT STRING>" (no room in the record for a format),
// "<NULL REFERENCE FORMAT STRING>" (a format that does not resolve),
// "<NULL REFERENCE>" (a "%s" argument that does not resolve, printed as the
// string), "<Format Specified Without Arg>" (an argument missing, or a '&'
// value that does not resolve), "<--->" (a bad vector element format),
// "<Mutipart Err>" (a %m with no record to show), "<bad printf format>" (a
// conversion that cannot be formatted safely: '*', '$', unknown letters; the
// text goes on after it).  Conversions are handed to snprintf rebuilt for the
// argument actually stored, so no specification can make it read an
// argument it was not given.
//
// Context: any thread; a pure function of the record and the constants it
// refers to.  Never blocks.
#pragma once

#include <cstdint>

#include "core/ulog/ulog.h"

// Formats 1 to 9 carry the 64-bit time stamp behind the header (the writers'
// formats are in ulog_writers.h).
inline constexpr uint32_t ULOG_FORMAT_LAST_STAMPED = 9;
// Element vectors with no time stamp, which no writer here produces but
// which the formatter shows: bytes (format 0 reads as 13), 16-bit and 32-bit
// elements.
inline constexpr uint32_t ULOG_FORMAT_PLAIN_BYTE_VECTOR = 0;
inline constexpr uint32_t ULOG_FORMAT_BYTE_VECTOR = 13;
inline constexpr uint32_t ULOG_FORMAT_HALFWORD_VECTOR = 14;
inline constexpr uint32_t ULOG_FORMAT_WORD_VECTOR = 15;

// The state of one formatting pass.
struct ULogFmtContext {
  const uint8_t* source;  // next unread byte of the record
  uint32_t remaining;     // bytes of the record not read yet
  char* output;           // text buffer
  uint32_t room;          // bytes left in it, its NUL included
  uint32_t used;          // text written so far (output[used] is the NUL)
  bool ended;             // the text was ended by a marker: only the line feed follows
};

// Formats `record` (its length from its header) into `buffer` of `size`
// bytes; *stride (may be null) receives the record's stride.  `log` is not
// used (callers pass the log being read).
// Returns 0; -1 when record or buffer is null, size is 0 or the record's
// length is not 5 to 1024 (the buffer is then empty when it exists).
int32_t ULogFmt_FormatRecord(ULogHandle* log, const void* record, char* buffer, uint32_t size,
                             uint32_t* stride);

// Formats the record at context->source: with no continuation the top-level
// line (prefix and line feed); with one, a record nested in a multipart
// record (no prefix, no line feed) whose %m take their records from it.
// Returns 0; -1 for a record of 4 bytes or less and when the prefix does not
// fit.
int32_t ULogFmt_Format(ULogFmtContext* context, ULogFmtContext* continuation);

// With no continuation: the body of the multipart record at the context (its
// first nested record).  With one: the next nested record of the
// continuation, formatted into the context's text.
void ULogFmt_Multipart(ULogFmtContext* context, ULogFmtContext* continuation);

// The body of formats 0 and 13 to 15: "- " and each element of
// `element_size` (1, 2 or 4) bytes in hexadecimal.
void ULogFmt_Vector(ULogFmtContext* context, uint32_t element_size);
