// The table-driven wex codec: message structures to TLVs and back.
//
// The codec knows no message by itself; the service object's type tables
// describe every layout.  It allocates nothing and keeps its state on the
// caller's stack, so any number of tasks may encode and decode at once.
// Context: any task.  Blocks: never.
#pragma once

#include <cstdint>

#include "ipc/wex/wex_idl_types.h"

// Encodes message |msg_id| of |type| (0 request, 1 response, 2 indication)
// from |c_struct| (|c_struct_len| bytes, at least the message's structure
// size) into TLVs in |buf| (no header) and stores their length in
// *|encoded_len|.  Frameworks pass a buffer of the message's maximum length
// (wex_idl_get_msg_max_len) placed WEX_HEADER_LEN bytes into their block.
// An optional TLV whose valid byte is 0 is left out.
// A null or empty |buf|, or a message without TLVs, encodes to length 0.
// Returns:
//   0                          encoded; *|encoded_len| holds the length.
//   WEX_IDL_ERR_BAD_ARG        no object or |encoded_len|, a type above 2, a
//                              null buffer or structure with a non-zero length.
//   WEX_IDL_ERR_LIB_VERSION    library version not 1 to 6.
//   WEX_IDL_ERR_UNKNOWN_MSG    the service defines no such message.
//   WEX_IDL_ERR_STRUCT_LEN     |c_struct_len| below the structure size, or no
//                              room left for a TLV header.
//   WEX_IDL_ERR_TOO_LONG       a count field or string above its maximum.
//   WEX_IDL_ERR_MALFORMED      a value does not fit |buf| (or one TLV's 65535 bytes).
//   WEX_IDL_ERR_CHECK_REFUSED  a check function refused a value.
// On failure |buf| may be partly written and *|encoded_len| is untouched.
int32_t wex_idl_encode_msg(const wex_idl_service_object* obj, uint32_t type, uint32_t msg_id,
                           const void* c_struct, uint32_t c_struct_len, void* buf, uint32_t buf_len,
                           uint32_t* encoded_len);

// Fills the structure of message |msg_id| of |type| from the TLVs of a
// received payload (|buf|, |buf_len| bytes behind the header).  The first
// structure-size bytes of |c_struct| are zeroed first; optional TLVs received
// set their valid byte to 1; unknown TLVs of type 0x10 and up are skipped.
// Every length, count and offset is checked against the payload, the type
// table and the structure before use.  TLVs may come in any order: an array
// whose count travels in another TLV (a length-only TLV filling its count
// field) is decoded after every other TLV, so it is held to the count
// received whatever the order, and elements that do not match that count
// refuse the message (WEX_IDL_ERR_MALFORMED).
// Returns:
//   0                          decoded.
//   WEX_IDL_ERR_BAD_ARG        no object, a type above 2, a null payload or
//                              structure with a non-zero length.
//   WEX_IDL_ERR_LIB_VERSION    library version not 1 to 6.
//   WEX_IDL_ERR_UNKNOWN_MSG    the service defines no such message.
//   WEX_IDL_ERR_STRUCT_LEN     |c_struct_len| below the structure size.
//   WEX_IDL_ERR_TOO_LONG       a received count or string above its maximum.
//   WEX_IDL_ERR_DUPLICATE_TLV  a TLV type twice.
//   WEX_IDL_ERR_MALFORMED      truncated or inconsistent data: a TLV header or
//                              value past the end, unused TLV bytes, nesting
//                              too deep.
//   WEX_IDL_ERR_MISSING_TLV    a mandatory TLV is missing (not checked for a
//                              response whose result byte is non-zero).
//   WEX_IDL_ERR_UNKNOWN_TLV    a TLV of type 0x00 to 0x0F the message lacks.
//   1 to 255                   a check function's refusal code.
// On failure the structure is left zeroed: no partly decoded field survives.
int32_t wex_idl_decode_msg(const wex_idl_service_object* obj, uint32_t type, uint32_t msg_id,
                           const void* buf, uint32_t buf_len, void* c_struct,
                           uint32_t c_struct_len);

// Writes the 7-byte result TLV {0x02, 0x04, 0x00, result LE16, error LE16}.
// Returns 0, or WEX_IDL_ERR_BAD_ARG when |buf| is null or under 7 bytes.
int32_t wex_idl_encode_result_tlv(uint16_t result, uint16_t error, void* buf, uint32_t buf_len);

// Length of the result TLV: 7.
uint32_t wex_idl_result_tlv_len();
