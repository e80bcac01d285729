// The common wex type table: the result structure and the two common
// messages (30 supported messages, 31 supported fields) that every service
// answers.  Every service's type table holds it as referenced table 1.
//
// It is defined here, constexpr, so that service tables in other files can
// derive their maximum lengths through it at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ipc/wex/wex_desc_builder.h"
#include "ipc/wex/wex_idl_types.h"

// Result carried by every response in TLV 0x02: result 0 success, 1 failure;
// error is the protocol error number.  Each is sent as 2 bytes.
struct wex_result_type {
  uint32_t result;
  uint32_t error;
};
static_assert(sizeof(wex_result_type) == 8);

inline constexpr uint16_t WEX_MSG_SUPPORTED_MSGS = 30;
inline constexpr uint16_t WEX_MSG_SUPPORTED_FIELDS = 31;

inline constexpr uint32_t WEX_SUPPORTED_MSGS_MAX = 8192;  // bytes of the id bitmap
inline constexpr uint32_t WEX_SUPPORTED_FIELDS_MAX = 32;  // bytes per type bitmap

// Request 30 has no TLVs; its structure is one byte.
struct wex_supported_msgs_req {
  uint8_t unused;
};

struct wex_supported_msgs_resp {
  wex_result_type resp;
  uint8_t msgs_valid;
  uint32_t msgs_len;
  uint8_t msgs[WEX_SUPPORTED_MSGS_MAX];  // bit (id % 8) of byte (id / 8)
};

struct wex_supported_fields_req {
  uint16_t msg_id;
};

struct wex_supported_fields_resp {
  wex_result_type resp;
  uint8_t request_fields_valid;
  uint32_t request_fields_len;
  uint8_t request_fields[WEX_SUPPORTED_FIELDS_MAX];
  uint8_t response_fields_valid;
  uint32_t response_fields_len;
  uint8_t response_fields[WEX_SUPPORTED_FIELDS_MAX];
  uint8_t indication_fields_valid;
  uint32_t indication_fields_len;
  uint8_t indication_fields[WEX_SUPPORTED_FIELDS_MAX];
};

static_assert(sizeof(wex_supported_msgs_req) == 1);
static_assert(offsetof(wex_supported_msgs_resp, msgs_valid) == 8);
static_assert(offsetof(wex_supported_msgs_resp, msgs_len) == 12);
static_assert(offsetof(wex_supported_msgs_resp, msgs) == 16);
static_assert(sizeof(wex_supported_msgs_resp) == 8208);
static_assert(sizeof(wex_supported_fields_req) == 2);
static_assert(offsetof(wex_supported_fields_resp, response_fields_valid) == 48);
static_assert(offsetof(wex_supported_fields_resp, indication_fields) == 96);
static_assert(sizeof(wex_supported_fields_resp) == 128);

// References from a service's message table into the common table (table 1).
inline constexpr uint16_t WEX_COMMON_REF_SUPPORTED_MSGS_REQ = 0x1000;
inline constexpr uint16_t WEX_COMMON_REF_SUPPORTED_MSGS_RESP = 0x1001;
inline constexpr uint16_t WEX_COMMON_REF_SUPPORTED_FIELDS_REQ = 0x1002;
inline constexpr uint16_t WEX_COMMON_REF_SUPPORTED_FIELDS_RESP = 0x1003;

extern const wex_type_table_object wex_common_type_table;

namespace tp::wexdesc {

// The result type as seen from a service's table (its referenced table 1).
inline constexpr TypeRef kCommonResultType{0, 1};

namespace common_detail {

inline constexpr TypeRef kResultType{0, 0};  // from inside the common table

inline constexpr auto kResultFields =
    struct_fields<sizeof(wex_result_type), std::array{enum16(offsetof(wex_result_type, result)),
                                                      enum16(offsetof(wex_result_type, error))}>();

inline constexpr auto kSupportedMsgsResp =
    tlv_list<sizeof(wex_supported_msgs_resp),
             std::array{
                 mandatory(0x02, structure(offsetof(wex_supported_msgs_resp, resp), kResultType)),
                 optional(0x10, offsetof(wex_supported_msgs_resp, msgs_valid),
                          var_array(integer(1, offsetof(wex_supported_msgs_resp, msgs)),
                                    WEX_SUPPORTED_MSGS_MAX,
                                    offsetof(wex_supported_msgs_resp, msgs_len), Prefix::k16))}>();

inline constexpr auto kSupportedFieldsReq =
    tlv_list<sizeof(wex_supported_fields_req),
             std::array{mandatory(0x01, integer(2, offsetof(wex_supported_fields_req, msg_id)))}>();

using FieldsResp = wex_supported_fields_resp;
inline constexpr auto kSupportedFieldsResp = tlv_list<
    sizeof(FieldsResp),
    std::array{
        mandatory(0x02, structure(offsetof(FieldsResp, resp), kResultType)),
        optional(0x10, offsetof(FieldsResp, request_fields_valid),
                 var_array(integer(1, offsetof(FieldsResp, request_fields)),
                           WEX_SUPPORTED_FIELDS_MAX, offsetof(FieldsResp, request_fields_len))),
        optional(0x11, offsetof(FieldsResp, response_fields_valid),
                 var_array(integer(1, offsetof(FieldsResp, response_fields)),
                           WEX_SUPPORTED_FIELDS_MAX, offsetof(FieldsResp, response_fields_len))),
        optional(
            0x12, offsetof(FieldsResp, indication_fields_valid),
            var_array(integer(1, offsetof(FieldsResp, indication_fields)), WEX_SUPPORTED_FIELDS_MAX,
                      offsetof(FieldsResp, indication_fields_len)))}>();

// Indexed by type index.
inline constexpr wex_type_row kTypes[] = {
    {sizeof(wex_result_type), kResultFields.data()},
};

// Indexed by the low 12 bits of WEX_COMMON_REF_*.
inline constexpr wex_msg_layout_row kMessages[] = {
    {sizeof(wex_supported_msgs_req), nullptr},
    {sizeof(wex_supported_msgs_resp), kSupportedMsgsResp.data()},
    {sizeof(wex_supported_fields_req), kSupportedFieldsReq.data()},
    {sizeof(wex_supported_fields_resp), kSupportedFieldsResp.data()},
};

inline constexpr const wex_type_table_object* kRefTables[] = {&wex_common_type_table};

}  // namespace common_detail
}  // namespace tp::wexdesc

inline constexpr wex_type_table_object wex_common_type_table = tp::wexdesc::type_table(
    tp::wexdesc::common_detail::kTypes, tp::wexdesc::common_detail::kMessages,
    tp::wexdesc::common_detail::kRefTables);

static_assert(tp::wexdesc::max_payload_len(wex_common_type_table, 1) == 8204);
static_assert(tp::wexdesc::max_payload_len(wex_common_type_table, 2) == 5);
static_assert(tp::wexdesc::max_payload_len(wex_common_type_table, 3) == 115);
