// Listeners: code of this domain sees the log records or events that the
// root domain's diagnostics service handles, whichever domain produced them.
//
// The client registers a listener record with the root domain ("/dev/diag"
// method 279) together with the log codes or event ids it wants; the root
// domain calls the record's call record back, on the domain's kernel
// callback threads, with each matching record behind a 20-byte header, and
// calls its cleanup record when it drops the listener (refused ones
// included), which frees the three records.
//
// Delivered bytes (little-endian): u32 version_head 1 | u32 1 when the extra
// word is valid | u32 extra word | u32 tag word | u32 version_tail 1 | the
// log record (its 12-byte header, then its body) or the event (u32 id | u64
// time stamp | u8 payload length | payload).
//
// Listener types and the shape of their callback: 0 log, with a tag; 1
// event, with a tag; 2 log; 3 event.  The record length a log callback gets
// is the delivered length less the 20 header bytes.
//
// Context: diag_lsm_add_listener from any thread (it invokes the driver);
// the wrapper and the cleanup on callback threads, concurrently with every
// other thread of the domain.  The wrapper holds no lock, so callbacks must
// be thread-safe.
#pragma once

#include <cstdint>

#include "platform/platform.h"

inline constexpr uint32_t DIAG_LISTENER_LOG_TAG = 0;
inline constexpr uint32_t DIAG_LISTENER_EVENT_TAG = 1;
inline constexpr uint32_t DIAG_LISTENER_LOG = 2;
inline constexpr uint32_t DIAG_LISTENER_EVENT = 3;

inline constexpr uint32_t DIAG_DAK_LISTENER_HDR_VERSION = 1;
inline constexpr uint32_t DIAG_LISTENER_HDR_BYTES = 20;
// An event as delivered: id, time stamp and payload length before its payload.
inline constexpr uint32_t DIAG_LISTENER_EVENT_HEAD_BYTES = 13;

// The four callback shapes, by listener type.
using diag_log_listener_tag_fn = void (*)(uint32_t tag, void* log, uint32_t length, uint32_t param);
using diag_event_listener_tag_fn = void (*)(uint32_t tag, void* event, uint32_t param);
using diag_log_listener_fn = void (*)(void* log, uint32_t length, uint32_t param);
using diag_event_listener_fn = void (*)(void* event, uint32_t param);
// One of the four, as the listener's type says (cast with reinterpret_cast;
// the wrapper casts it back by type).
using diag_listener_callback = void (*)();

// The listener record; lives from registration until its cleanup.  The root
// domain reads it (callback and param identify a listener on removal), so
// its field order is shared with the simulated "/dev/diag".
struct diag_lsm_listener_info {
  uint32_t reserved;  // 0
  diag_listener_callback callback;
  uint32_t param;  // passed back on every call
  uint32_t type;   // DIAG_LISTENER_*
  velo_callback_record* call;     // {diag_lsm_listener_wrapper, this record}
  velo_callback_record* cleanup;  // {diag_lsm_listener_cleanup, this record}
};

// Registers a listener of |type| for the |count| ids at |ids| (log codes or
// event ids; the root domain copies them); |callback| (not null) has the
// shape of |type|.  1 when the root domain accepted
// it; 0 when it refused (it then calls the cleanup itself) or when a record
// could not be allocated (logged to "DiagLSM_Errors"; nothing is kept).
int diag_lsm_add_listener(uint32_t type, const uint16_t* ids, uint32_t count,
                          diag_listener_callback callback, uint32_t param);

// The call record's function: checks the delivered header and calls the
// client callback in the shape of the listener's type.  A null pointer, a
// length under the header (or, for an event type, under the event's own
// head and payload) or an unknown type is logged to "DiagLSM_Errors" and
// calls nothing; a header whose version words are not both 1 ends the domain.
void diag_lsm_listener_wrapper(void* listener, void* header, uint32_t length);

// The cleanup record's function: frees the call record, the cleanup record
// and the listener record.  Null is logged and frees nothing.
void diag_lsm_listener_cleanup(void* listener);

// Sub-command 14 of the client's test command: adds or removes one of the
// four test listeners.  |request| is the whole request of |length| bytes;
// the answer is a 12-byte subsystem-18 response whose bytes 4-5 carry
// |code| and byte 10 the status (0 done, 1 version, 2 type, 3 operation, 4
// id count, 5 refused by the root domain), an error response for a missing
// or short request, or null when no response could be allocated.
void* diag_lsm_listener_test_cmd(const void* request, uint16_t length, uint16_t code);

// The test listeners: each reports what it received as a shrunk message.
void diag_lsm_test_log_listener_tag(uint32_t tag, void* log, uint32_t length, uint32_t param);
void diag_lsm_test_event_listener_tag(uint32_t tag, void* event, uint32_t param);
void diag_lsm_test_log_listener(void* log, uint32_t length, uint32_t param);
void diag_lsm_test_event_listener(void* event, uint32_t param);
