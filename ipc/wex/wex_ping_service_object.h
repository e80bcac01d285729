// The wex ping service's object: service 15, IDL 1.7, table format 6, and
// the message structures its handlers use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc/wex/wex_common_table.h"
#include "ipc/wex/wex_idl_types.h"

// Defines the ids, limits and C structures that handlers and callers fill in or read, while the
// TLV form on the wire is described separately through offsetof on these members. An optional
// field has a _valid byte before it, and a variable array has a 32-bit length before it. Both
// sides of a call must agree on these layouts byte for byte, which is why the assertions at the
// end fix sizes and offsets. Reordering or resizing a member therefore has to be matched there.
inline constexpr uint32_t WEX_PING_SERVICE_ID = 15;
inline constexpr uint32_t WEX_PING_IDL_MAJOR = 1;
inline constexpr uint32_t WEX_PING_IDL_MINOR = 7;
inline constexpr uint32_t WEX_PING_LIB_VERSION = 6;

inline constexpr uint16_t WEX_PING_MSG_PING = 0x20;         // request and response
inline constexpr uint16_t WEX_PING_MSG_DATA = 0x21;         // echo of up to 8192 bytes
inline constexpr uint16_t WEX_PING_MSG_LARGE_DATA = 0x22;   // echo of up to 65000 bytes
inline constexpr uint16_t WEX_PING_MSG_IND_REQUEST = 0x23;  // burst of indications
inline constexpr uint16_t WEX_PING_MSG_DATA_IND = 0x24;     // indication of a burst

// The largest count that fits the one-byte prefix a name has on the wire.
inline constexpr uint32_t WEX_PING_NAME_MAX = 255;
// Limits both the 0x21 echo and the data of one burst indication.
inline constexpr uint32_t WEX_PING_DATA_MAX = 8192;
// The longest response built from this is 65271 bytes, and the payload length in the message
// header is 16 bits wide. That leaves 264 bytes before 65535, so there is little room to raise it.
inline constexpr uint32_t WEX_PING_LARGE_DATA_MAX = 65000;

// The count and the bytes take 259 bytes; one byte of padding rounds the size up to 260.
struct wex_ping_name_type {
  uint32_t name_len;
  uint8_t name[WEX_PING_NAME_MAX];
};

struct wex_ping_ping_req {
  uint8_t ping[4];
  uint8_t client_name_valid;
  wex_ping_name_type client_name;
};

struct wex_ping_ping_resp {
  wex_result_type resp;
  // Comes right after the eight-byte result, so pong starts at offset 9 without padding, being a
  // byte array.
  uint8_t pong_valid;
  uint8_t pong[4];
  uint8_t service_name_valid;
  wex_ping_name_type service_name;
};

struct wex_ping_data_req {
  uint32_t data_len;
  uint8_t data[WEX_PING_DATA_MAX];
  uint8_t client_name_valid;
  wex_ping_name_type client_name;
};

struct wex_ping_data_resp {
  wex_result_type resp;
  // Three bytes of padding follow, because data_len must be aligned to four: it sits at 12 and the
  // data at 16.
  uint8_t data_valid;
  uint32_t data_len;
  uint8_t data[WEX_PING_DATA_MAX];
  uint8_t service_name_valid;
  wex_ping_name_type service_name;
};

struct wex_ping_large_data_req {
  uint32_t data_len;
  uint8_t data[WEX_PING_LARGE_DATA_MAX];
  uint8_t client_name_valid;
  wex_ping_name_type client_name;
};

struct wex_ping_large_data_resp {
  wex_result_type resp;
  uint8_t data_valid;
  uint32_t data_len;
  uint8_t data[WEX_PING_LARGE_DATA_MAX];
  uint8_t service_name_valid;
  wex_ping_name_type service_name;
};

// TLVs 0x12 and 0x13 are carried by the format; this service reads neither.
struct wex_ping_ind_req {
  // Each flag is followed by a padding byte, as the 16-bit values need even offsets: num_inds is
  // at 2, ind_size at 6.
  uint8_t num_inds_valid;
  uint16_t num_inds;
  uint8_t ind_size_valid;
  uint16_t ind_size;
  uint8_t option_12_valid;
  uint16_t option_12;
  uint8_t option_13_valid;
  uint16_t option_13;
  uint8_t client_name_valid;
  wex_ping_name_type client_name;
};

struct wex_ping_ind_resp {
  wex_result_type resp;
  uint8_t service_name_valid;
  wex_ping_name_type service_name;
};

// TLV 0x11 is carried by the format; this service leaves it out.
struct wex_ping_data_ind {
  uint32_t data_len;
  // Has room for the largest burst size; data_len says how many of the bytes are sent.
  uint8_t data[WEX_PING_DATA_MAX];
  uint8_t service_name_valid;
  wex_ping_name_type service_name;
  uint8_t option_11_valid;
  uint32_t option_11;
};

static_assert(sizeof(wex_ping_name_type) == 260);
static_assert(offsetof(wex_ping_ping_req, client_name) == 8 && sizeof(wex_ping_ping_req) == 268);
static_assert(offsetof(wex_ping_ping_resp, pong) == 9 &&
              offsetof(wex_ping_ping_resp, service_name_valid) == 13 &&
              offsetof(wex_ping_ping_resp, service_name) == 16 &&
              sizeof(wex_ping_ping_resp) == 276);
// The length and data end at 4 + 8192 = 8196, where the flag sits. The name is aligned to 8200,
// and its 260 bytes bring the size to 8460.
static_assert(offsetof(wex_ping_data_req, client_name_valid) == 8196 &&
              offsetof(wex_ping_data_req, client_name) == 8200 &&
              sizeof(wex_ping_data_req) == 8460);
static_assert(offsetof(wex_ping_data_resp, data_len) == 12 &&
              offsetof(wex_ping_data_resp, service_name_valid) == 8208 &&
              offsetof(wex_ping_data_resp, service_name) == 8212 &&
              sizeof(wex_ping_data_resp) == 8472);
static_assert(offsetof(wex_ping_large_data_req, client_name_valid) == 65004 &&
              offsetof(wex_ping_large_data_req, client_name) == 65008 &&
              sizeof(wex_ping_large_data_req) == 65268);
// Here the data starts at 16, so it ends at 16 + 65000 = 65016.
static_assert(offsetof(wex_ping_large_data_resp, service_name_valid) == 65016 &&
              offsetof(wex_ping_large_data_resp, service_name) == 65020 &&
              sizeof(wex_ping_large_data_resp) == 65280);
static_assert(offsetof(wex_ping_ind_req, ind_size) == 6 &&
              offsetof(wex_ping_ind_req, option_13) == 14 &&
              offsetof(wex_ping_ind_req, client_name) == 20 && sizeof(wex_ping_ind_req) == 280);
static_assert(offsetof(wex_ping_ind_resp, service_name) == 12 && sizeof(wex_ping_ind_resp) == 272);
static_assert(offsetof(wex_ping_data_ind, service_name) == 8200 &&
              offsetof(wex_ping_data_ind, option_11_valid) == 8460 &&
              offsetof(wex_ping_data_ind, option_11) == 8464 && sizeof(wex_ping_data_ind) == 8468);

// The ping service object for exactly (1, 7, 6); null for any other triple.
// Context: any.  The object is constant and lives for the whole run.
const wex_idl_service_object* wex_ping_get_service_object(uint32_t idl_major, uint32_t idl_minor,
                                                          uint32_t library_version);
