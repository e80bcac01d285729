// Buffer logs: ring logs whose handle and storage the root domain provides
// ("/dev/diag" method 276), so that it can drain them to the host like the
// shared ring.  Besides the ordinary ring-log writers they take three kinds of
// diagnostic records (little-endian, behind the ring-log header word):
//   format 21, log record: u64 time stamp | u16 log code | u8 payload length |
//     u8 0 | [u32 parameter value, chain version 1] | payload
//   format 16, shrunk message: u64 time stamp | u32 message id | u8 (width <<
//     4) | count | u8 kind (1: with parameter) | u16 0 | [u32 parameter value]
//     | count arguments of width bytes
//   format 20, formatted message: u64 time stamp | u32 image reference of the
//     descriptor (core/ulog/image_ref.h) | u8 kind | 3 bytes 0 | [u32
//     parameter value] | text with NUL | the descriptor's file name with NUL
// After every write into a buffer log the drain check asks the root domain to
// drain (method 265) once the log is full to its drain threshold, and else
// arms the shared ring's idle drain timer.
//
// The provided storage is checked once, when the log is made: the handle's
// owner is itself, buffer and both index blocks are there, the size is a power
// of two of at least 64 with mask size - 1, the write block is 8-aligned.
// Function pointers in the handle are never called (the root domain writes
// that memory).
//
// Context: writers on any thread, serialised by each log's lock; nothing
// blocks beyond that lock and the driver calls, which return at once.
#pragma once

#include <cstdint>

#include "base/msg_send.h"
#include "core/core.h"
#include "diagnostics/log/log_record.h"
#include "diagnostics/msg/msg_ext.h"

inline constexpr uint32_t DIAGBUFFER_FORMAT_MSG = 16;
inline constexpr uint32_t DIAGBUFFER_FORMAT_SPRINTF = 20;
inline constexpr uint32_t DIAGBUFFER_FORMAT_LOG = 21;
inline constexpr uint8_t DIAGBUFFER_DRAIN_MODE_0 = 0;
inline constexpr uint8_t DIAGBUFFER_DRAIN_MODE_2 = 2;
inline constexpr uint8_t DIAGBUFFER_TRANSPORT_CIRCULAR = 0;
inline constexpr uint8_t DIAGBUFFER_TRANSPORT_STREAMING = 1;
inline constexpr uint8_t DIAGBUFFER_KIND_PLAIN = 0;
inline constexpr uint8_t DIAGBUFFER_KIND_PARAMETER = 1;

// ---------------------------------------------------------------- logs and modes

// The buffer-log provider of ULogCore_Create (attribute 0x20000): the listed
// log `name` into *out (0), or a new log of `size` bytes from method 276,
// listed and stored in *out.  Returns the method's result; a negative one, an
// answer without a handle or storage that fails the checks above (7) prints
// "Diag_LSM_DIAGBUFFER_Init failed <name> error = <result>" on the console
// and leaves *out alone.  Installed by Diag_LSM_Init.
int32_t Diag_LSM_DIAGBUFFER_Init(ULogHandle** out, const char* name, uint32_t size);

// Drain mode 0 (threshold 65 % of the size; method 277) or 2 (threshold the
// size less the drain percentage; method 278).  0; -1 null handle, another
// mode, or not a buffer log.
int32_t diagbuffer_set_drain_mode(ULogHandle* handle, uint8_t mode);
// Transport mode 0 circular, 1 streaming; in drain mode 0 also method 277;
// then the log's notify callback (ULogCore_SetNotifyCallback) with the mode.
// 0; 9 null handle; -1 a mode above 1.
int32_t diagbuffer_set_stream_mode(ULogHandle* handle, uint8_t mode);
// After a write: in drain mode 0, for a log held or streaming, asks for a
// drain once used bytes reach the size less the threshold, else arms the
// shared ring's idle drain timer.  Null does nothing.
void diagbuffer_drain_check(ULogHandle* handle);

// ---------------------------------------------------------------- log records (format 21)

// A staged log record of `len` bytes (header included) for `code`, to be
// filled behind its header and handed to _diagbuffer_log_commit.  Null for a
// len of 12 or less (message 0xF8006118), len + 4 above 15904 (0xF8006120),
// a version above 1, version 1 without parameter, or no memory.  A null
// handle stages in the shared ring instead (log_alloc_ex).
log_hdr_type* diagbuffer_log_alloc(ULogHandle* handle, uint16_t code, uint32_t len, uint8_t version,
                                   const void* parameter);
// Writes the staged record and frees it; a record written past its `len`
// ends the domain.  A null handle commits into the shared ring (log_commit).
void _diagbuffer_log_commit(ULogHandle* handle, log_hdr_type* record);
// Writes a complete log record (its length and code from its header; its
// time stamp is the log's).  1 written, 0 not (sizes reported with messages
// 0xF8006100, 0xF8006108, 0xF8006110; refusals only in the write block's
// status).  A null handle submits it to the shared ring (log_submit_ex).
int32_t diagbuffer_log_write(ULogHandle* handle, const log_hdr_type* record, uint8_t version,
                             const void* parameter);

// ---------------------------------------------------------------- messages (formats 16 and 20)

// A shrunk message with `count` (at most 9) argument words.  0, or -1 for a
// null handle, too many arguments, a log not initialised, kind above 1, kind
// 1 without parameter, or a log that refused the record.
int32_t diagbuffer_msg_write(ULogHandle* handle, uint32_t id, uint8_t count, uint8_t kind,
                             const void* parameter, const uint32_t* args);
// The senders: the same, nothing for a null handle, no result.
void diagbuffer_msg_send_0(ULogHandle* handle, uint32_t id, uint8_t kind, const void* parameter);
void diagbuffer_msg_send_1(ULogHandle* handle, uint32_t id, uint8_t kind, const void* parameter,
                           uint32_t a1);
void diagbuffer_msg_send_2(ULogHandle* handle, uint32_t id, uint8_t kind, const void* parameter,
                           uint32_t a1, uint32_t a2);
void diagbuffer_msg_send_3(ULogHandle* handle, uint32_t id, uint8_t kind, const void* parameter,
                           uint32_t a1, uint32_t a2, uint32_t a3);
// `count` words at `args`.
void diagbuffer_msg_send_var(ULogHandle* handle, uint32_t id, uint8_t kind, const void* parameter,
                             uint8_t count, const uint32_t* args);

// A formatted message: the descriptor's format over `args` (a terminated text
// of at most the format's length + 100 characters; a failed format gives the
// empty text), then its file name.  0, or -1 as diagbuffer_msg_write, and for
// a format and file name longer than 409 characters together.
int32_t diagbuffer_sprintf_write(ULogHandle* handle, const msg_sprintf_desc* descriptor,
                                 uint32_t count, uint8_t kind, const void* parameter,
                                 va_list args);
// The C-variadic entry (count: the arguments passed); typed callers use
// tp::diag::diagbuffer_sprintf.
int32_t diagbuffer_sprintf(ULogHandle* handle, const msg_sprintf_desc* descriptor, uint32_t count,
                           uint8_t kind, const void* parameter, ...);

namespace tp::diag {

// The typed front end of the shrunk-message senders: the argument words are
// counted at compile time (at most nine; 64-bit integers take two).
//   tp::diag::diagbuffer_msg_send(log, 0xF8006000, 0, nullptr, length, uint64_t{size});
template <typename... Args>
void diagbuffer_msg_send(ULogHandle* handle, uint32_t id, uint8_t kind, const void* parameter,
                         Args... args) {
  constexpr uint32_t kWords = (0u + ... + msg_arg_words<Args>());
  static_assert(kWords <= MSG_V4_MAX_ARGS, "a shrunk message carries at most nine argument words");
  uint32_t words[kWords + 1] = {};
  [[maybe_unused]] uint32_t* out = words;
  (put_msg_arg(out, args), ...);
  ::diagbuffer_msg_send_var(handle, id, kind, parameter, kWords, words);
}

// The typed front end of diagbuffer_sprintf: the format is checked against
// the argument types at compile time.
template <typename... Args>
int32_t diagbuffer_sprintf(ULogHandle* handle, SprintfSite<std::type_identity_t<Args>...> site,
                           uint8_t kind, const void* parameter, Args... args) {
  return ::diagbuffer_sprintf(handle, site.get(), sizeof...(Args), kind, parameter, args...);
}

}  // namespace tp::diag
