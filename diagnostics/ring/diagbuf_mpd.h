// The ring the domain shares with the root domain: slots, the lock-free
// writer protocol and the drain trigger.
//
// Every message and log record leaves the domain through one ring (header
// layout in diagbuf_mpd_hdr.h).  The root domain drains it from the tail; the
// domain only appends.  Any thread may write; a full ring drops the record
// and counts it, nothing ever waits for room.
//
// Slot, 4-aligned, (n + 10) & ~3 bytes for an n-byte payload:
//   u16 header word | u16 length n | n payload bytes (byte 0: the packet's
//   command code) | 0xDE 0xAD | header-length byte (0xFF, log records 4) |
//   0-3 padding
// Header word: bits 0-3 status (0 being written, 1 committed, 2 wrap marker:
// the rest of the lap is unused, 3 hole: skip 4 + length bytes), 4-5 chain
// (0 plain, 1 parameter slot of a chained log record, 2 its body), 6-7 chain
// version, 8-10 padding bytes, 11-15 stream mask (bit 11 stream 1, 12 stream
// 2, 13 stream 4; 15 is the allocator's flag).
//
// Writer protocol, and what the root domain sees if a writer stops between
// steps:
//   (W1) Reserve: one compare-and-swap moves the head past the slot (and past
//        the rest of the lap when the slot wraps).  The tail is loaded with
//        acquire first, pairing with the root domain's release store of the
//        tail, which it makes only after clearing every byte it consumed; so
//        reserved space reads as zero, status 0.  Stopping here leaves a slot
//        of status 0: the root domain waits there.
//   (W2) The slot's first word (header and length) is written as one 32-bit
//        atomic, status still 0; a wrap marker (status 2) is published with a
//        release store of its word.
//   (W3) The owner fills the payload.
//   (W4) Commit: the trailer is checked, then the word is stored with status
//        1 by one release store, so the root domain, which loads the word
//        with acquire, sees the whole slot once it sees the status.  A hole
//        (status 3) is published the same way, header and length together.
// Chained log records are two slots reserved at once; the body is committed
// before its parameter slot, so the pair becomes visible at once.
//
// Context: any thread.  Blocking: never, except diagbuf_mpd_shorten, which
// takes the header's lock, and the drain request, a driver call that returns
// at once.  Everything does nothing (or returns null) while no ring is mapped.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "diagnostics/ring/diagbuf_mpd_hdr.h"

// Request classes: which statistics of the header an allocation counts in.
inline constexpr uint32_t DIAGBUF_ALLOC_REQUEST_LOG = 1;
inline constexpr uint32_t DIAGBUF_ALLOC_REQUEST_MSG = 2;

// Slot status values (bits 0-3 of the header word).
// twin: platform/rootdomain/diag_decode.h (kSlot*); diagnostics/lsm/diag_device_contract_test.cpp.
inline constexpr uint16_t DIAGBUF_STATUS_ALLOCATED = 0;
inline constexpr uint16_t DIAGBUF_STATUS_COMMITTED = 1;
inline constexpr uint16_t DIAGBUF_STATUS_WRAP = 2;
inline constexpr uint16_t DIAGBUF_STATUS_HOLE = 3;

// Longest payload a slot carries.
inline constexpr uint32_t DIAGBUF_MPD_MAX_PAYLOAD = 15904;
// Free bytes an allocation always leaves (on top of its `nice`).
inline constexpr int32_t DIAGBUF_MPD_RESERVE = 320;
// The head position field of head_with_wrap (24 bits; it runs up to twice
// the ring size, so a ring must be below half of it).
inline constexpr uint32_t DIAGBUF_HEAD_MASK = 0xFFFFFF;

// Reserves a slot for a payload of |length| bytes and writes |code| into its
// first byte.  |nice|: extra bytes the free space must exceed beyond 320
// (writers pass 0).  |request_class| 1 or 2 counts the allocation (or the
// drop) in the log or message statistics; other values count nothing.
// |chain| and |version| go into the header word (plain slots: 0, 0).
// Returns the payload, the caller's until it commits or shortens it, or null:
//   - no ring is mapped;
//   - the length is above 15904 or does not fit the ring: the shrunk message
//     0xF80060B8 (argument: the length) is sent, nothing counted;
//   - not enough room: counted as a drop of the class.
// Inconsistent head, tail or size words end the domain.
void* diagbuf_mpd_alloc(uint8_t code, uint32_t length, int32_t nice, uint32_t request_class,
                        uint32_t chain, uint32_t version);

// A plain slot (chain 0, version 0) as diagbuf_mpd_alloc reserves it, with
// its stream bits (11-15) set to the low five bits of |stream_mask| by the
// same store that writes the header word: diagbuf_mpd_set_stream in one go.
void* diagbuf_mpd_alloc_stream(uint8_t code, uint32_t length, int32_t nice,
                               uint32_t request_class, uint32_t stream_mask);

// A chained log record: a parameter slot followed by a body slot of |length|
// payload bytes, reserved together; returns the body's payload or null.
// Accepted: code 0x10, chain at most 2, version 0 (a plain slot), 1 (the
// parameter is a u32 word, copied) or 2 (the parameter is a ring-log handle,
// whose name is copied).  Version 3 carries no parameter record and is
// refused, as are a null parameter for versions 1 and 2 and a ring-log
// handle without a name (shrunk message 0xF80060C0).
void* diagbuf_mpd_alloc_chain(uint8_t code, uint32_t length, int32_t nice, uint32_t request_class,
                              uint32_t chain, uint32_t version, const void* parameter);

// Replaces the slot's stream bits (11-15) with the low five bits of |mask|.
// The caller owns the slot (not yet committed).  Null does nothing.
void diagbuf_mpd_set_stream(void* payload, uint32_t mask);

// Stores |value| in the header-length byte behind the trailer.  Null, or a
// trailer that was overwritten, ends the domain.
void diagbuf_mpd_set_hdr_len(void* payload, uint8_t value);

// Shrinks the slot to |new_length| payload bytes; the freed bytes (4 or more)
// become a hole behind it.  0 turns the whole slot (with the parameter slot
// of a chained body) into one hole and asks the root domain to drain.  A
// length not below the current one, or a payload outside the data area, does
// nothing.  Takes the header's lock.
void diagbuf_mpd_shorten(void* payload, uint32_t new_length);

// Publishes the slot: checks its trailer (an overwritten one ends the
// domain), marks it committed and adds its length to committed_bytes.  Once
// they reach drain_threshold the drain timer is stopped and the root domain
// asked to drain; below it, an idle drain timer is armed for drain_period ms
// (none when the period is 0).  A hole is only counted.  Null or a payload
// outside the data area does nothing.
void diagbuf_mpd_commit(void* payload);

// This domain's diagnostics id from the ring header; without a ring, the
// last one read.
uint8_t diagbuf_mpd_get_pd_id();

// Asks the root domain to drain the ring now (method 265; its result is of no
// use to the caller).  Also the entry of the buffer logs' drain.
void diagbuf_mpd_drain_request();
// Arms the shared ring's drain timer for its drain period when the timer is
// idle and a period is set (what a commit below the threshold does); also
// the buffer logs' drain check.  Nothing without a ring.
void diagbuf_mpd_arm_drain_timer();

// ---------------------------------------------------------------- drain timer

// Defines |timer| (the drain timer in the ring header) to call
// |callback|(|arg|), in the deferrable osal timer group when the
// configuration's diag_deferrable_timer_ex is not 0, else in the other.
// |thread| is not used by callback timers.  Returns the osal result.
int diag_drain_timer_def(osal_timer_t* timer, osal_tcb_t* thread, osal_timer_cb_type callback,
                         timer_cb_data_type arg);

// The drain timer's callback: stops the timer and asks for a drain.
void diag_drain_timer_cb(timer_cb_data_type arg);
