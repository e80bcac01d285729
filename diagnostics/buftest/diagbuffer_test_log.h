// Test buffer logs of the built-in diagnostics tests: up to eight buffer logs
// named "DBUF_TEST_<id>" (ids 1-4 and 0x81-0x84), the event writer into a
// buffer log, the formatted-message entry for buffer logs, and the test
// command (sub-command 12, mode 2) that creates a test log, sets its drain
// mode and switches it between circular and streaming operation.
//
// Event record (little-endian, behind the ring-log header word, format 23
// with a payload, 22 without):
//   u64 time stamp | u16 event id | u8 kind (0 plain, 1 with parameter) | u8 0
//   | [u32 parameter value, kind 1] | payload
// Its length is 16, + 4 with a parameter, + the payload (padding to 4 not
// counted); above 16160 bytes it is refused.
//
// Context: the writers and diagbuffer_test_create on any thread (the stress
// tasks and the receive thread); the command on the receive thread.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "diagnostics/msg/msg_ext.h"

inline constexpr uint32_t DIAGBUFFER_FORMAT_EVENT = 22;
inline constexpr uint32_t DIAGBUFFER_FORMAT_EVENT_PAYLOAD = 23;
inline constexpr uint8_t DIAGBUFFER_EVENT_PLAIN = 0;
inline constexpr uint8_t DIAGBUFFER_EVENT_PARAMETER = 1;

// What diagbuffer_test_create answers besides a ring-log error.
inline constexpr int32_t DIAGBUFFER_TEST_CREATED = 0;
inline constexpr int32_t DIAGBUFFER_TEST_BAD_ID = 2;
inline constexpr int32_t DIAGBUFFER_TEST_EXISTS = 4;
// A size of 0 asks for this many bytes.
inline constexpr uint32_t DIAGBUFFER_TEST_DEFAULT_BYTES = 16384;
// Attributes the test command and the stress tasks create with.
inline constexpr uint32_t DIAGBUFFER_TEST_ATTRIBUTES = 0x20304;

// The test log of `id`, null for an invalid id or one not created yet.
ULogHandle* diagbuffer_test_get_handle(uint8_t id);

// Creates the test log of `id` with `size` bytes (0: the default) and
// `attributes`, lock type 1; stores it in the id's slot, sets drain mode 0
// and sends message 0xF8004160 (id, size).  0 and *out the log; 2 for an
// invalid id (*out null); 4 when it exists already, also when a creation of
// the same id raced this one (*out the log); else the ring-log error with
// message 0xF8006130 (id, size, result) and *out null.
int32_t diagbuffer_test_create(ULogHandle** out, uint8_t id, uint32_t size, uint32_t attributes);

// Writes an event record into `handle`: 1 written, 0 not.  Kind 0 plain, 1
// with the u32 at `parameter`; a kind above 1, or 1 without parameter, is
// refused.  A null handle hands the event to the ordinary event path
// (event_report_payload_ex).  A record longer than the log is refused with
// message 0xF8006138 (length, size); one the log cannot place (disabled,
// held, uncommitted oldest record) only sets the write block's status.
// Every write attempt on a log ends with its drain check.
int32_t diagbuffer_event_write(ULogHandle* handle, uint16_t event_id, uint32_t length,
                               const void* payload, uint8_t kind, const void* parameter);

// A formatted message into `handle` (the buffer logs' format 20) with kind
// `kind` (1: the u32 at `parameter` travels with it); at most nine of the
// `count` arguments are taken.  A null handle writes nothing.  Typed callers
// use tp::diag::diagbuffer_msg_sprintf.
void diagbuffer_msg_sprintf(ULogHandle* handle, uint8_t kind, const void* parameter,
                            uint32_t count, const msg_sprintf_desc* descriptor, ...);

// The test command's mode 2 (request: bytes 0-5 the command header, u8 2, u8
// buffer id, u8 operation, u8 0, operation data): operation 0 creates (u32
// size at 10; answer 15 bytes: size at 10, result at 14), 1 sets the drain
// mode (byte 10; answer 12 bytes: mode at 10, result at 11), 2 sets or
// removes the streaming notification (byte 10: 1 set, 0 remove; answer 13
// bytes: drain mode, transport mode, result).  Every answer repeats bytes
// 4-8 of the request.  Too short -> error 0x15; another operation -> 0x14.
void* diag_lsm_diagbuffer_test_cmd(const void* request, uint16_t length, uint16_t code);

// The notification a test log gets when its transport mode changes: mode 1
// (streaming) sets drain mode 0, mode 0 (circular) drain mode 2, each with a
// formatted message naming the log.
void diagbuffer_test_notify_cb(ULogHandle* handle, uint8_t mode);

namespace tp::diag {

// The typed front end of diagbuffer_msg_sprintf: the format is checked
// against the argument types at compile time.
template <typename... Args>
void diagbuffer_msg_sprintf(ULogHandle* handle, uint8_t kind, const void* parameter,
                            SprintfSite<std::type_identity_t<Args>...> site, Args... args) {
  ::diagbuffer_msg_sprintf(handle, kind, parameter, sizeof...(Args), site.get(), args...);
}

}  // namespace tp::diag
