// Shrunk messages: the cheapest diagnostic line, an id and up to nine 32-bit
// argument words; the text lives only in the host's message database.
//
// An id of 0xF8000000 up to (not including) 0xF801E000 gives the message
// index carried in the packet ((id - 0xF8000000) >> 3) and one of 15 gating
// rows ((id - 0xF8000000) >> 13), which the root domain's message masks
// switch on and off.  An enabled message travels through the shared ring as
// packet 0x99:
//   u8 0x99 | u8 0 (time-stamp type) | u8 (width << 4) | count | u8 packet
//   drops (capped at 255) | u64 time stamp | u32 index | database id bytes 15
//   and 14 | count arguments of `width` bytes each, little-endian
// where width is the bytes (1 to 4) the widest argument needs.  Every message,
// sent or not, is also recorded in the message RAM trace when one is set up.
//
// Also here: the message-mask mirror (26 ranges of subsystem ids, refreshed
// from the root domain by the receive thread), which the extended messages
// share, and the message database's identity.
//
// Context: senders, any thread, never block (the ring drops when full).  The
// mask functions belong to start-up, teardown and the receive thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/msg_send.h"

inline constexpr uint32_t MSG_V4_ID_BASE = 0xF8000000;
inline constexpr uint32_t MSG_V4_ID_LIMIT = 0xF801E000;  // first id past the valid ones
inline constexpr uint8_t MSG_V4_CMD_CODE = 0x99;
inline constexpr uint32_t MSG_V4_PKT_HDR_BYTES = 18;

// ---------------------------------------------------------------- packet building

// Reserves a ring slot for a 0x99 packet of |count| arguments of |width|
// bytes, sets its streams to |stream_mask| and fills the 18-byte header; the
// caller copies the arguments behind it and commits the slot.  Null when the
// width is not 1 to 4 or the count above 9, or when the ring has no room (then
// counted in the packet drops that the next packet reports).
void* msg_v4_pkt_build(uint32_t index, uint32_t count, uint32_t stream_mask, uint32_t width);

// The bytes (1 to 4) |value| needs, at least |min_width|.
uint32_t msg_v4_arg_width(uint32_t min_width, uint32_t value);

// Messages dropped because their id is outside the valid range; restarts
// from 0 after 0xFFFFFFFF.
extern std::atomic<uint32_t> brev_v4_drop_count_f3;

// ---------------------------------------------------------------- message masks

// Receives the root domain's message masks: 26 records {u16 first id; u16
// last id; one u32 mask per subsystem id of the range}, 2656 bytes in all.
inline constexpr uint32_t MSG_MASK_TRANSFER_BYTES = 2656;

// Bit 2: a message-mask update succeeded (bits 0 and 1 belong to events and
// logs).  Set by the receive thread's updates; the mask-change notification
// reads and clears it with compare-and-swap.
inline constexpr uint32_t DIAG_MSG_MASK_CHANGED = 0x4;
extern std::atomic<uint32_t> diag_mask_changed_flags;

// Allocates the transfer buffer, marks the masks ready and messages enabled.
// 1, or 0 when the buffer cannot be allocated.
int msg_mask_init();
// Frees the transfer buffer; 1.
int msg_mask_deinit();
// Fetches the masks (control request 7), mirrors each range and switches the
// gating rows.  1 on success.  0 and nothing changed when there is no
// transfer buffer, the device is closed, the request fails or the root domain
// reports other than 2656 bytes; 0 when a record names another range than
// expected, with the ranges before it updated.
int msg_mask_update();
// Bit 0 of the messages-enabled word becomes 1 when any mirrored mask is not
// 0; returns it.
int msg_mask_check_any(uint32_t stream);
// Enables each gating row of subsystem |ssid| whose mask shares a bit with
// |mask|, disables the others; streams above 2 change nothing.
void msg_v4_update_row_mask(uint32_t ssid, uint32_t mask, uint32_t stream);

// For the extended messages: whether msg_mask_init has succeeded, the
// messages-enabled word, and the mirrored mask of |ssid| (false when no range
// covers it).
bool msg_mask_ready();
uint32_t msg_mask_messages_enabled();
bool msg_mask_lookup(uint32_t ssid, uint32_t* mask);

// ---------------------------------------------------------------- message RAM trace

// Hands over the trace buffer (kept for the life of the domain) and sets the
// trace up.  1 when this call set it up; 0 for a null buffer or zero length
// (logged), or when the trace was set up already (a later buffer is ignored).
int diag_lsm_f3_trace_init(void* buffer, uint32_t length);
// For dump tools: filled when the trace is set up with a zero word, its
// address and the name "ZORAP".
struct f3_trace_descriptor_type {
  uint64_t zero;
  uint64_t* self;
  char name[40];
};
extern f3_trace_descriptor_type f3_trace_descriptor;
// For dump tools and tests: the next write position in the trace buffer and
// whether writing has wrapped to its start.
uint32_t f3_trace_position();
bool f3_trace_wrapped();

// ---------------------------------------------------------------- message database

// The message database this image's messages belong to: its 16-byte
// identifier and, right behind it, its path.
struct diag_msg_database_type {
  uint8_t id[16];
  char path[50];
};
extern const diag_msg_database_type diag_msg_database;

// The record that names the database to the root domain (sent once through
// the send method at start-up): u32 5 | i32 device handle | 16-byte id |
// 50-byte path, zero-padded | 2 bytes 0.
inline constexpr size_t DIAG_MSG_DATABASE_RECORD_BYTES = 76;
void diag_msg_database_record(uint8_t* record, int32_t device_handle);
