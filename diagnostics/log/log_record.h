// Log records: binary records identified by a 16-bit log code, time-stamped
// and sent through the shared ring only while the host enables the code.
//
// Record: u16 length (header included) | u16 code | u64 time stamp | body,
// little-endian; in the ring behind the prefix {0x10, 0, u16 length}, with the
// slot's header-length byte 4 and its stream bits the streams that enable
// the code.  Chain version 1 puts a parameter slot with a 32-bit value in
// front of the record, version 2 one with a ring log's name.
//
// Log code: equipment id = code >> 12 (0 to 13 known), item = code & 0xFFF,
// enabled when its bit is set in a stream's mask; items above their
// equipment's last item are never enabled.  Four 2256-byte masks: streams 4,
// 1 and 2, and their union, which gates allocation.
//
// Context: writers, any thread, never block (the ring drops when full); the
// masks are written by the receive thread only and read by writers without a
// lock (relaxed: a writer may see a change late, never a torn byte).
#pragma once

#include <cstdint>

#include "tasks/tasks.h"

// The record header, 12 bytes at any 4-byte alignment; read and write its
// fields through the setters (or the byte-order helpers), never by casting.
struct log_hdr_type {
  uint8_t len[2];
  uint8_t code[2];
  uint8_t ts[8];
};
static_assert(sizeof(log_hdr_type) == 12);

inline constexpr uint32_t LOG_HDR_BYTES = sizeof(log_hdr_type);
inline constexpr uint32_t LOG_MASK_BYTES = 2256;
inline constexpr uint32_t LOG_EQUIP_IDS = 14;

// Chain versions: 0 plain, 1 a u32 parameter (the value behind the pointer),
// 2 a ring log (ULogHandle*) whose name travels with the record.
inline constexpr uint32_t LOG_CHAIN_PLAIN = 0;
inline constexpr uint32_t LOG_CHAIN_WORD = 1;
inline constexpr uint32_t LOG_CHAIN_ULOG = 2;

// Reserves a record of |length| bytes (header included) for |code| and fills
// its header with the current time_get stamp; the caller writes the body
// behind it and commits (or frees) it.  Null when the device is closed, the
// code is not enabled, the ring has no room, the version is above 2 or a
// chained version has no parameter; a length of 12 or less (message
// 0xF8006098) or above 15900 (message 0xF80060A0 with length + 4 and 15904).
log_hdr_type* log_alloc(uint16_t code, uint32_t length);
log_hdr_type* log_alloc_ex(uint16_t code, uint32_t length, uint32_t version, const void* parameter);
// Hands the record to the root domain (a chained one with its parameter
// slot, body first, so the pair shows at once).  Null does nothing.
void log_commit(log_hdr_type* record);
// Shrinks an uncommitted record to |length| bytes; a length not below the
// current one, or below the header, changes nothing.
void log_shorten(log_hdr_type* record, uint32_t length);
// Abandons an uncommitted record: its slot (with a chained record's parameter
// slot) becomes one hole.
void log_free(log_hdr_type* record);
// Copies a complete record (time stamp included) into the ring and commits
// it; 1 when sent, 0 otherwise (null, disabled, no room).
int log_submit(const log_hdr_type* record);
int log_submit_ex(const log_hdr_type* record, uint32_t version, const void* parameter);

// Field setters for records built outside the ring; null does nothing.
void log_set_length(log_hdr_type* record, uint16_t length);
void log_set_code(log_hdr_type* record, uint16_t code);
void log_set_timestamp(log_hdr_type* record);
void log_set_timestamp_ex(log_hdr_type* record, uint32_t version, const void* parameter);
// The record's length and code fields.
uint16_t log_get_length(const log_hdr_type* record);

// Streams that enable |code|: bit 0 stream 1, bit 1 stream 2, bit 2 stream
// 4; 0 before log_mask_init and for a code no stream enables.
uint32_t log_status(uint16_t code);
// 1 when the union of the streams' masks enables |code|.
int log_code_enabled(uint16_t code);
// 1 when |mask| (2256 bytes) has the bit of |item| of |equip_id|; 0 for an
// equipment id above 13 or an item above its equipment's last item.
int log_mask_bit_test(const uint8_t* mask, uint32_t equip_id, uint32_t item);

// Marks the masks ready; 1.
int log_mask_init();
// 1; there is nothing to release.
int log_mask_deinit();
// Refreshes stream |stream|'s mask (1, 2 or 4) from the root domain, one
// control request 6 per equipment id that has items, and rebuilds the
// union.  A failed equipment id keeps its bytes (logged to
// "DiagLSM_Errors").  1 when the last one (13) was read, which also sets the
// log bit of diag_mask_changed_flags; 0 otherwise, and for a closed device or
// another stream.
int log_mask_update(uint8_t stream);
// 1 when stream |stream|'s mask has any bit set; 0, also for other streams.
int log_mask_check_any(uint8_t stream);
