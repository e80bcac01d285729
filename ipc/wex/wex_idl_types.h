// wex service objects, type tables, message header and the codec's result codes.
//
// A service object says which service it is and, per message type and id,
// where the message's layout lies; the layouts live in type tables written in
// the field-descriptor language of wex_desc_format.h.  Both are constant data
// linked into the image; nothing writes them at run time.
#pragma once

#include <cstddef>
#include <cstdint>

// Only the byte-order helpers of core/: the codec and its tables stay pure
// code, built alone into the fuzz target and the benchmark.
#include "base/byte_order.h"

// ---------------------------------------------------------------------------
// Result codes of the codec and the table accessors (0 is success).  The
// client framework's own codes lie from -1 to -21; these follow on.

// The given structure length is below the message's structure size, or an
// encode has fewer than 3 bytes left for a TLV header.
inline constexpr int32_t WEX_IDL_ERR_STRUCT_LEN = -41;
// An array or string is longer than its maximum (received count, count field,
// stored string).
inline constexpr int32_t WEX_IDL_ERR_TOO_LONG = -42;
// The message id is defined neither by the service object nor by a parent.
inline constexpr int32_t WEX_IDL_ERR_UNKNOWN_MSG = -43;
// A TLV type occurs twice in one received message.
inline constexpr int32_t WEX_IDL_ERR_DUPLICATE_TLV = -44;
// Received data or a buffer is too short or inconsistent: a TLV or prefix
// past the end, unused TLV bytes, an address outside the message structure,
// a value that does not fit the output buffer, nesting too deep.
inline constexpr int32_t WEX_IDL_ERR_MALFORMED = -45;
// A mandatory TLV is missing from a received message.
inline constexpr int32_t WEX_IDL_ERR_MISSING_TLV = -46;
// A missing object, buffer, structure or out pointer, or a type index above 2.
inline constexpr int32_t WEX_IDL_ERR_BAD_ARG = -47;
// The service object's library version is not 1 to 6.
inline constexpr int32_t WEX_IDL_ERR_LIB_VERSION = -48;
// A received TLV of type 0x00 to 0x0F that the message does not define.
inline constexpr int32_t WEX_IDL_ERR_UNKNOWN_TLV = -49;
// A check function refused a value during encoding.
inline constexpr int32_t WEX_IDL_ERR_CHECK_REFUSED = -51;

// ---------------------------------------------------------------------------
// Message type index used by the codec and the tables.
inline constexpr uint32_t WEX_IDL_REQUEST = 0;
inline constexpr uint32_t WEX_IDL_RESPONSE = 1;
inline constexpr uint32_t WEX_IDL_INDICATION = 2;
inline constexpr uint32_t WEX_IDL_TYPE_COUNT = 3;

// Library versions of the table format that the codec accepts; a parent
// service object is consulted only from WEX_IDL_PARENT_MIN_LIB_VERSION on.
inline constexpr uint32_t WEX_IDL_LIB_VERSION_MIN = 1;
inline constexpr uint32_t WEX_IDL_LIB_VERSION_MAX = 6;
inline constexpr uint32_t WEX_IDL_PARENT_MIN_LIB_VERSION = 5;

// Checks or adjusts one element (an entry of a type table's check-function array).
// |value| points at an 8-byte scratch copy of the element.  Decode: -1 writes
// the scratch back, -2 rejects the element, a positive value fails the decode
// with that code; encode: any non-zero value fails with WEX_IDL_ERR_CHECK_REFUSED.
using wex_check_fn = int32_t (*)(void* value);

// Structure type: its in-memory size and its field-descriptor list, which ends
// with the lone byte 0x20.
struct wex_type_row {
  uint32_t size;
  const uint8_t* fields;
};

// Message layout: the message structure's size and its TLV descriptor list,
// or null for a message without TLVs (its structure size is then 1).
struct wex_msg_layout_row {
  uint32_t size;
  const uint8_t* tlvs;
};

struct wex_type_table_object {
  uint16_t type_count;
  uint16_t message_count;
  uint8_t table_byte;  // 1 in every table; not consulted
  const wex_type_row* types;
  const wex_msg_layout_row* messages;
  // Entry 0 is the table itself, entries 1.. the tables it references.
  const wex_type_table_object* const* ref_tables;
  const wex_check_fn* check_fns;  // or null
  // Bounds for the table numbers and check indices found in descriptors.
  uint8_t ref_table_count;
  uint32_t check_fn_count;
};

// Row of a service object's message table; rows are sorted by message id.
struct wex_msg_table_row {
  uint16_t msg_id;
  // High 4 bits: referenced-table number in the service's type table (0 is
  // its own); low 12 bits: index into that table's message array.
  uint16_t ref;
  uint16_t max_len;  // largest encoded TLV payload; 0 without TLVs
};

struct wex_idl_service_object {
  uint32_t library_version;
  uint32_t idl_major;
  uint32_t service_id;
  uint32_t max_msg_len;                     // largest payload of any message
  uint16_t msg_counts[WEX_IDL_TYPE_COUNT];  // request, response, indication
  const wex_msg_table_row* msg_tables[WEX_IDL_TYPE_COUNT];
  const wex_type_table_object* type_table;
  uint32_t idl_minor;
  const wex_idl_service_object* parent;  // or null
};

// Whether the codec and the accessors accept |obj|'s table format.
constexpr bool wex_idl_lib_version_ok(const wex_idl_service_object* obj) {
  return obj->library_version >= WEX_IDL_LIB_VERSION_MIN &&
         obj->library_version <= WEX_IDL_LIB_VERSION_MAX;
}

// ---------------------------------------------------------------------------
// Message header: 7 bytes, little-endian, no padding.
inline constexpr uint32_t WEX_HEADER_LEN = 7;
inline constexpr uint8_t WEX_CONTROL_REQUEST = 0;
inline constexpr uint8_t WEX_CONTROL_RESPONSE = 2;
inline constexpr uint8_t WEX_CONTROL_INDICATION = 4;

// Every response carries its result as TLV 0x02: {u16 result, u16 error}.
inline constexpr uint8_t WEX_RESULT_TLV_TYPE = 0x02;
inline constexpr uint32_t WEX_RESULT_TLV_LEN = 7;

struct wex_msg_header {
  uint8_t control;
  uint16_t txn_id;  // client's id; a service's indication counter for indications
  uint16_t msg_id;
  uint16_t payload_len;  // TLV bytes behind the header
};

// Writes |hdr| into the first WEX_HEADER_LEN bytes of |out|.
inline void wex_header_store(void* out, const wex_msg_header& hdr) {
  auto* p = static_cast<uint8_t*>(out);
  p[0] = hdr.control;
  tp::store_le16(p + 1, hdr.txn_id);
  tp::store_le16(p + 3, hdr.msg_id);
  tp::store_le16(p + 5, hdr.payload_len);
}

// Reads the header of a received message of |len| bytes.
// Returns false (and leaves *|out| untouched) when fewer than 7 bytes arrived.
[[nodiscard]] inline bool wex_header_parse(const void* msg, size_t len, wex_msg_header* out) {
  if (msg == nullptr || len < WEX_HEADER_LEN) return false;
  const auto* p = static_cast<const uint8_t*>(msg);
  out->control = p[0];
  out->txn_id = tp::load_le16(p + 1);
  out->msg_id = tp::load_le16(p + 3);
  out->payload_len = tp::load_le16(p + 5);
  return true;
}

// Control byte for a message type index (0, 1, 2 -> 0, 2, 4); |type| <= 2.
constexpr uint8_t wex_control_for_type(uint32_t type) {
  return static_cast<uint8_t>(type * 2);
}

// Message type index for a control byte; false for a control byte that is
// neither a request, a response nor an indication.
[[nodiscard]] constexpr bool wex_type_for_control(uint8_t control, uint32_t* type) {
  if (control > WEX_CONTROL_INDICATION || control % 2 != 0) return false;
  *type = control / 2u;
  return true;
}
