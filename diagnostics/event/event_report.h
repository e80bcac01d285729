// Events: small records identified by a 12-bit id, with an optional extra
// word and a payload of up to 255 bytes.  Unlike messages and log records
// they do not pass through the shared ring: each is built in a buffer of
// response pool 1 and handed to the root domain with one send (method 258),
// and only while a stream enables its id.
//
// Record (the send's input, little-endian):
//   u32 0 (kind: event) | 9 bytes 0 | u8 stream mask (bit 0 stream 1, bit 1
//   stream 2, bit 2 stream 4) | u16 1 when an extra word is carried | u32
//   extra word or 0 | u32 id | u64 time stamp (time_get) | u8 payload length
//   | payload
//
// Masks: 512 bytes (4096 bits) per stream 4, 1 and 2, mirrored from the root
// domain by the receive thread (control request 5); id i is bit (i & 7) of
// byte i >> 3.  Writers read them without a lock (relaxed: a change may be
// seen late).
//
// Context: reporters, any thread; one driver call, no waiting.
#pragma once

#include <cstdint>

inline constexpr uint32_t EVENT_MASK_BYTES = 512;
inline constexpr uint32_t EVENT_ID_LIMIT = 4096;
inline constexpr uint32_t EVENT_MAX_PAYLOAD = 255;
inline constexpr uint32_t EVENT_RECORD_HDR_BYTES = 33;

// Kinds: 0 no extra word; 1 the 32-bit value behind |extra| is carried.
inline constexpr uint32_t EVENT_KIND_PLAIN = 0;
inline constexpr uint32_t EVENT_KIND_EXTRA = 1;

// Sends event |id| with |length| payload bytes.  1 when the root domain took
// the whole record; 0 when the kind is above 1, kind 1 has no extra word,
// the device is closed, the masks are not ready, the id is above 4095, no
// stream enables it, the payload is over 255 bytes, no pool buffer is free
// or the send came up short.
int event_report_payload_ex(uint32_t id, uint32_t length, const void* payload, uint32_t kind,
                            const uint32_t* extra);
int event_report_payload(uint32_t id, uint32_t length, const void* payload);
int event_report_ex(uint32_t id, uint32_t kind, const uint32_t* extra);
int event_report(uint32_t id);

// 1 when |mask| (512 bytes) has |id|'s bit; 0 for ids above 4095.
int event_mask_bit_test(const uint8_t* mask, uint32_t id);
// Marks the masks ready; 1.
int event_mask_init();
// Refreshes stream |stream|'s mask (1, 2 or 4) from the root domain; bytes
// it did not write read as zero.  1 on success (which also sets the event
// bit of diag_mask_changed_flags); 0 for a closed device, another stream or
// a failed request (logged to "DiagLSM_Errors"; the mask is kept).
int event_mask_update(uint8_t stream);
// 1 when stream |stream|'s mask has any bit set; 0, also for other streams.
int event_mask_check_any(uint8_t stream);
