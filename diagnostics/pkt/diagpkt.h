// Diagnostics commands: dispatch tables and response records.
//
// A module that serves commands registers a dispatch table: rows of command
// code ranges, each with its handler.  The client keeps up to 128
// registrations, announces every row to the root domain (which then forwards
// matching packets), and on the receive thread looks each packet up, calls its
// handler, reports the request done and sends the handler's response.
//
// A handler answers with a response record: it allocates one here, fills the
// packet in it and returns the packet pointer (or commits records itself, as
// version-2 delayed responses do).  Records come from two pools of ten
// preallocated buffers, with the heap as overflow.  Every record is cleared
// when allocated, so no bytes of an earlier record ever leave the domain.
//
// Formats (little-endian):
//   command packet: 0x4B {u8 subsystem id, u16 subsystem command} ...,
//     0x80 (version 2) with the same 4-byte header, or a plain command byte;
//   response record (kind 3): u32 3, u32 0, u32 0, u32 0xDEADD00D,
//     u32 allocated length, u32 length, 8 bytes 0, packet, 0xDE 0xAD;
//   delayed-response record (kind 4): u32 4, u32 0xDEADD00D, u32 length,
//     packet, 0xDE 0xAD;
//   row announcement (32 bytes per row, control request 1): u32 row count,
//     u16 class, u16 subsystem id, u16 first code, u16 last code, u16 the
//     registration's root field, 10 bytes 0, u32 process id, 4 bytes 0;
//   withdrawal (32 bytes, control request 2): u16 class at 4, u16 subsystem
//     id at 6, first and last code of the first row at 8 and 10, else 0.
//
// Context: registration and withdrawal from any thread; dispatch on the
// receive thread; records are allocated and committed on any thread.  No call
// blocks beyond the driver calls it makes.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- packet formats

inline constexpr uint8_t DIAGPKT_CMD_SUBSYS = 0x4B;     // subsystem command
inline constexpr uint8_t DIAGPKT_CMD_SUBSYS_V2 = 0x80;  // version-2 subsystem command

// Command classes of a registration.
inline constexpr uint16_t DIAGPKT_CLASS_SUBSYS = 0xFF;  // 0x4B and plain commands
inline constexpr uint16_t DIAGPKT_CLASS_V2 = 0x80;      // version-2 commands
// Subsystem id of plain-command tables.
inline constexpr uint16_t DIAGPKT_SUBSYS_PLAIN = 0xFF;

// Error codes of an error response.
inline constexpr uint8_t DIAGPKT_ERR_CANNOT_SERVE = 0x13;  // e.g. the client is not ready
inline constexpr uint8_t DIAGPKT_ERR_BAD_PARAMS = 0x14;
inline constexpr uint8_t DIAGPKT_ERR_BAD_LENGTH = 0x15;

// Header of every subsystem command and of its response.
struct diagpkt_subsys_rsp_hdr {
  uint8_t command_code;  // 0x4B, or 0x80 for version 2
  uint8_t subsys_id;
  uint16_t subsys_cmd_code;
};
static_assert(sizeof(diagpkt_subsys_rsp_hdr) == 4);

// Header of a version-2 response and of each delayed response.
struct diagpkt_subsys_v2_rsp_hdr {
  uint8_t command_code;  // 0x80
  uint8_t subsys_id;
  uint16_t subsys_cmd_code;
  uint32_t status;          // 0
  uint16_t delayed_rsp_id;  // from the root domain, for a delay-capable table
  uint16_t rsp_cnt;         // bit 15: more responses follow; bits 0-14 number them
};
static_assert(sizeof(diagpkt_subsys_v2_rsp_hdr) == 12);

// ---------------------------------------------------------------- dispatch tables

// A handler: called with the request packet and its length (at least 4 for
// subsystem commands, at least 1 otherwise); returns the payload of a
// response record, or null when it answers nothing (or answered itself).
using diagpkt_cmd_handler = void* (*)(void* req_pkt, uint16_t pkt_len);

// One row: the inclusive code range [cmd_code_lo, cmd_code_hi] and its handler.
struct diagpkt_table_entry {
  uint16_t cmd_code_lo;
  uint16_t cmd_code_hi;
  diagpkt_cmd_handler func_ptr;
};

// A registration.  The client keeps its own copy; the rows must live as
// long as the registration.
struct diagpkt_table_reg {
  uint16_t delay_flag;   // 1: the table's version-2 responses get delayed-response ids
  uint16_t cmd_code;     // command class: DIAGPKT_CLASS_SUBSYS or DIAGPKT_CLASS_V2
  uint16_t subsysid;     // DIAGPKT_SUBSYS_PLAIN for plain commands
  uint16_t count;        // rows
  uint16_t root_field;   // passed unchanged to the root domain in every row announcement
  uint16_t reserved;     // 0
  int32_t reserved_id;   // -1
  const diagpkt_table_entry* user_table;
};

inline constexpr uint32_t DIAGPKT_DISPATCH_REG = 0;
inline constexpr uint32_t DIAGPKT_DISPATCH_DEREG = 1;

// Registers (DIAGPKT_DISPATCH_REG) or withdraws (DIAGPKT_DISPATCH_DEREG) the
// table described by the arguments; another type is logged and ignored.
void diagpkt_dispatch_table_reg_dereg(uint16_t delay_flag, uint16_t cmd_class, uint16_t subsys_id,
                                      uint16_t root_field, const diagpkt_table_entry* table,
                                      uint16_t count, uint32_t dispatch_type);

// Stores a copy of the registration in the first free slot of 128 and
// announces its rows (control request 1).  Nothing happens for null or while
// the device is closed, and nothing is stored or announced when the copy
// cannot be allocated.  With all 128 slots taken the rows are still
// announced but not stored (logged), so those commands get no reply.
void diagpkt_tbl_reg(const diagpkt_table_reg* tbl);

// Withdraws the first registration with the same class, subsystem id and
// first-row codes (a registration without rows: the same class, subsystem
// id and table address) and tells the root domain (control request 2).  The
// last registration moves into the freed slot.  No match: nothing is sent.
void diagpkt_tbl_dereg(const diagpkt_table_reg* tbl);

// Withdraws every table of the domain (control request 2 without a record)
// and empties the master table.  Returns 1 when the device was open, else 0.
int diagpkt_tbl_dereg_all();

// The delay flag of the version-2 registration that serves (subsys_id,
// code); 0 when none does.  Asked by diagpkt_subsys_alloc_v2.
uint16_t diagpkt_tbl_lookup_delay(uint8_t subsys_id, uint16_t code);

// Dispatches one command packet: the earliest registered row that covers its
// key and has a handler serves it; then the request is reported done (method
// 262) and the handler's response, if any, committed.  A packet that matches
// nothing gets no reply at all.  An empty packet, or a subsystem packet of
// fewer than 4 bytes, is refused (counted, logged) and never dispatched.
void diagpkt_process_request(void* req_pkt, uint16_t pkt_len);

// Packets refused by diagpkt_process_request as too short to carry a key.
uint32_t diagpkt_refused_packet_count();

// Byte 1 of a 0x4B or 0x80 packet, 0xFF for other packets, 0 for null.
uint8_t diagpkt_subsys_get_id(const void* pkt);
// The u16 at bytes 2-3 of a 0x4B or 0x80 packet, 0xFFFF for other packets, 0 for null.
uint16_t diagpkt_subsys_get_cmd_code(const void* pkt);

// ---------------------------------------------------------------- response records

inline constexpr uint32_t DIAGPKT_POOL_DELAYED = 1;  // delayed responses and events
inline constexpr uint32_t DIAGPKT_POOL_RSP = 2;      // responses and error responses
inline constexpr uint32_t DIAGPKT_POOL_ENTRIES = 10;
inline constexpr uint32_t DIAGPKT_POOL_BUFFER_BYTES = 2000;
// Longest payload of a (version-2) response.
inline constexpr uint32_t DIAGPKT_MAX_RSP_LEN = 4066;

// Allocates the pools' 20 buffers.  1 when the pools are ready (also when
// they were already), 0 when an allocation failed (nothing stays allocated).
// Context: start-up, under the client's reference lock.
int diagpkt_rsp_pool_init();
// Frees both pools' buffers and marks the pools not ready.
void diagpkt_rsp_pool_free();

// A buffer of size bytes: from the pool (1 or 2) when size fits a pool
// buffer and one is free, else from the heap.  Null for another pool number,
// before the pools are ready, or when the heap has no room.
void* diagpkt_buf_alloc(uint32_t size, uint32_t pool);
// Gives back a buffer of diagpkt_buf_alloc: a pool buffer becomes free again
// (whichever pool it belongs to), any other goes back to the heap.  Does
// nothing for another pool number or once the pools are freed.
void diagpkt_buf_free(void* buf, uint32_t pool);

// The payload of a new response {0x4B, subsys_id, code, zeros}; null when
// the device is closed, length is outside 4..4066 (logged) or no buffer is
// free.
void* diagpkt_subsys_alloc(uint8_t subsys_id, uint16_t code, uint32_t length);
// The payload of a new version-2 response {0x80, subsys_id, code, status 0,
// delayed-response id, count 0}, length 12..4066.  For a delay-capable
// table the id comes from the root domain (control request 8); null when
// that request fails.
void* diagpkt_subsys_alloc_v2(uint8_t subsys_id, uint16_t code, uint32_t length);
// The payload of a delayed-response record {0x80, subsys_id, code, 0,
// delayed_rsp_id, count 1}; length at least 12 (above a pool buffer it comes
// from the heap).
void* diagpkt_subsys_alloc_v2_delay(uint8_t subsys_id, uint16_t code, uint16_t delayed_rsp_id,
                                    uint32_t length);
// A subsystem-18 response of length + 6 bytes with src copied at payload
// offset 6; bytes 4-5 are the caller's (zero until set).  Null when the
// allocation fails.
void* diagpkt_subsys_alloc_copy(const void* src, uint32_t length, uint16_t code);

// Sends a response record (unless its length is 0 or the device is closed)
// and frees it; a send the driver took short is counted.  Null: nothing.
void diagpkt_commit(void* payload);
// The same for a delayed-response record.
void diagpkt_delay_commit(void* payload);
// Frees a response record without sending it.
void diagpkt_free(void* payload);
// Lowers a response's length below its allocated length; otherwise nothing.
void diagpkt_shorten(void* payload, uint32_t new_length);
// The payload of an error response: code, then the first min(req_len, 16)
// request bytes (zeros when req_pkt is null).  Null when the device is closed
// or no buffer is free.
void* diagpkt_err_rsp(uint8_t code, const void* req_pkt, uint16_t req_len);

// Responses and delayed responses that the driver took short.
uint32_t diagpkt_failed_send_count();
