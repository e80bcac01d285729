// Type table, message tables and service object of the wex ping service.
#include "ipc/wex/wex_ping_service_object.h"

#include <algorithm>
#include <array>

#include "ipc/wex/wex_desc_builder.h"

namespace {

using namespace tp::wexdesc;

// Builds the ping service's wire description at compile time, as constants that need no set-up
// call. Each message structure gets a TLV list that ties TLV types to offsets in the C structure.
// kMessages pairs that list with the structure's size, and the request, response and indication
// rows tie a message id to a kMessages index. kPingService gathers the three row tables and the
// type table, and wex_ping_get_service_object hands it out. Static assertions hold several derived
// lengths to fixed numbers, so a layout change that alters one of them stops the build.
constexpr TypeRef kNameType{0, 0};

// On the wire a name is a one-byte count and its bytes, although name_len takes 32 bits in the
// structure. A full name needs 1 + 255 = 256 bytes, or 259 with the three-byte TLV header.
constexpr auto kNameFields =
    struct_fields<sizeof(wex_ping_name_type),
                  std::array{var_array(integer(1, offsetof(wex_ping_name_type, name)),
                                       WEX_PING_NAME_MAX,
                                       offsetof(wex_ping_name_type, name_len))}>();

// The ping bytes are a fixed array, so no count goes before them: TLV 0x01 holding "ping" is 01 04
// 00 70 69 6E 67.
constexpr auto kPingReq =
    tlv_list<sizeof(wex_ping_ping_req),
             std::array{
                 mandatory(0x01, fixed_array(integer(1, offsetof(wex_ping_ping_req, ping)), 4)),
                 optional(0x10, offsetof(wex_ping_ping_req, client_name_valid),
                          structure(offsetof(wex_ping_ping_req, client_name), kNameType))}>();

constexpr auto kPingResp =
    tlv_list<sizeof(wex_ping_ping_resp),
             std::array{
                 mandatory(0x02, structure(offsetof(wex_ping_ping_resp, resp), kCommonResultType)),
                 optional(0x10, offsetof(wex_ping_ping_resp, pong_valid),
                          fixed_array(integer(1, offsetof(wex_ping_ping_resp, pong)), 4)),
                 optional(0x11, offsetof(wex_ping_ping_resp, service_name_valid),
                          structure(offsetof(wex_ping_ping_resp, service_name), kNameType))}>();

// Echo requests and responses differ only in their data maximum.
template <typename Req, uint32_t Max>
constexpr auto echo_req() {
  // The count needs the 16-bit prefix because both maxima exceed 255. With 8192 bytes the TLV
  // length is 8194, which includes the two count bytes, and the count after it is 8192.
  return tlv_list<sizeof(Req),
                  std::array{mandatory(0x01, var_array(integer(1, offsetof(Req, data)), Max,
                                                       offsetof(Req, data_len), Prefix::k16)),
                             optional(0x10, offsetof(Req, client_name_valid),
                                      structure(offsetof(Req, client_name), kNameType))}>();
}

template <typename Resp, uint32_t Max>
constexpr auto echo_resp() {
  // The data is optional here but mandatory in the request, so a refused echo can consist of the
  // seven-byte result TLV alone.
  return tlv_list<sizeof(Resp),
                  std::array{mandatory(0x02, structure(offsetof(Resp, resp), kCommonResultType)),
                             optional(0x10, offsetof(Resp, data_valid),
                                      var_array(integer(1, offsetof(Resp, data)), Max,
                                                offsetof(Resp, data_len), Prefix::k16)),
                             optional(0x11, offsetof(Resp, service_name_valid),
                                      structure(offsetof(Resp, service_name), kNameType))}>();
}

constexpr auto kDataReq = echo_req<wex_ping_data_req, WEX_PING_DATA_MAX>();
constexpr auto kDataResp = echo_resp<wex_ping_data_resp, WEX_PING_DATA_MAX>();
constexpr auto kLargeDataReq = echo_req<wex_ping_large_data_req, WEX_PING_LARGE_DATA_MAX>();
constexpr auto kLargeDataResp = echo_resp<wex_ping_large_data_resp, WEX_PING_LARGE_DATA_MAX>();

// Every TLV is optional, so a request with an empty payload is valid and leaves all the valid
// flags clear; the count and size then come from the service's defaults.
constexpr auto kIndReq =
    tlv_list<sizeof(wex_ping_ind_req),
             std::array{optional(0x10, offsetof(wex_ping_ind_req, num_inds_valid),
                                 integer(2, offsetof(wex_ping_ind_req, num_inds))),
                        optional(0x11, offsetof(wex_ping_ind_req, ind_size_valid),
                                 integer(2, offsetof(wex_ping_ind_req, ind_size))),
                        optional(0x12, offsetof(wex_ping_ind_req, option_12_valid),
                                 integer(2, offsetof(wex_ping_ind_req, option_12))),
                        optional(0x13, offsetof(wex_ping_ind_req, option_13_valid),
                                 integer(2, offsetof(wex_ping_ind_req, option_13))),
                        optional(0x14, offsetof(wex_ping_ind_req, client_name_valid),
                                 structure(offsetof(wex_ping_ind_req, client_name), kNameType))}>();

constexpr auto kIndResp =
    tlv_list<sizeof(wex_ping_ind_resp),
             std::array{
                 mandatory(0x02, structure(offsetof(wex_ping_ind_resp, resp), kCommonResultType)),
                 optional(0x10, offsetof(wex_ping_ind_resp, service_name_valid),
                          structure(offsetof(wex_ping_ind_resp, service_name), kNameType))}>();

// The array maximum also limits the size a burst request may ask for. The longest indication is 5
// + 8192 for the data, 259 for the name and 7 for TLV 0x11, or 8463 bytes.
constexpr auto kDataInd =
    tlv_list<sizeof(wex_ping_data_ind),
             std::array{
                 mandatory(0x01, var_array(integer(1, offsetof(wex_ping_data_ind, data)),
                                           WEX_PING_DATA_MAX, offsetof(wex_ping_data_ind, data_len),
                                           Prefix::k16)),
                 optional(0x10, offsetof(wex_ping_data_ind, service_name_valid),
                          structure(offsetof(wex_ping_data_ind, service_name), kNameType)),
                 optional(0x11, offsetof(wex_ping_data_ind, option_11_valid),
                          integer(4, offsetof(wex_ping_data_ind, option_11)))}>();

// Indexed by type index.
constexpr wex_type_row kTypes[] = {
    {sizeof(wex_ping_name_type), kNameFields.data()},
};

// Indexed by the low 12 bits of a message row's reference.
enum PingLayout : uint16_t {
  // The order must match the rows of kMessages one for one. The values stay below 0x1000, so the
  // table number in a reference's upper four bits is 0: kLayoutDataInd is 8, which means table 0,
  // row 8.
  kLayoutPingReq,
  kLayoutPingResp,
  kLayoutDataReq,
  kLayoutDataResp,
  kLayoutLargeDataReq,
  kLayoutLargeDataResp,
  kLayoutIndReq,
  kLayoutIndResp,
  kLayoutDataInd,
  // Messages the interface lists without a layout (requests and responses
  // 0x25-0x28, indications 0x20, 0x26, 0x28): no TLVs, never handled here.
  kLayoutNoTlvs,
};

// The first member is the size of the C structure, which wex_idl_get_msg_struct_len reports, not a
// wire length: 268 for a ping request. The last row is shared by all the messages without TLVs.
constexpr wex_msg_layout_row kMessages[] = {
    {sizeof(wex_ping_ping_req), kPingReq.data()},
    {sizeof(wex_ping_ping_resp), kPingResp.data()},
    {sizeof(wex_ping_data_req), kDataReq.data()},
    {sizeof(wex_ping_data_resp), kDataResp.data()},
    {sizeof(wex_ping_large_data_req), kLargeDataReq.data()},
    {sizeof(wex_ping_large_data_resp), kLargeDataResp.data()},
    {sizeof(wex_ping_ind_req), kIndReq.data()},
    {sizeof(wex_ping_ind_resp), kIndResp.data()},
    {sizeof(wex_ping_data_ind), kDataInd.data()},
    {1, nullptr},
};
// Catches a row added to the enum or the table but not to both. It compares counts only, so two
// swapped rows would still pass.
static_assert(std::size(kMessages) == kLayoutNoTlvs + 1);

// Declared ahead because the definitions form a circle: kRefTables holds the address of
// kPingTable, and kPingTable is built from kRefTables.
extern const wex_type_table_object kPingTable;
// References name a table by number, so this order is part of their meaning. The ping table comes
// first because the kLayout values and kNameType use table number 0.
constexpr const wex_type_table_object* kRefTables[] = {&kPingTable, &wex_common_type_table};

constexpr wex_type_table_object kPingTable = type_table(kTypes, kMessages, kRefTables);

// Rows must stay in ascending order of message id, since wex_idl_find_msg does a binary search
// over them. Being listed does not mean being served: the two common messages have rows here, yet
// the service answers them as not supported.
constexpr std::array kRequests{
    msg_row_without_tlvs(WEX_MSG_SUPPORTED_MSGS, kPingTable, WEX_COMMON_REF_SUPPORTED_MSGS_REQ),
    msg_row(WEX_MSG_SUPPORTED_FIELDS, kPingTable, WEX_COMMON_REF_SUPPORTED_FIELDS_REQ),
    msg_row(WEX_PING_MSG_PING, kPingTable, kLayoutPingReq),
    msg_row(WEX_PING_MSG_DATA, kPingTable, kLayoutDataReq),
    msg_row(WEX_PING_MSG_LARGE_DATA, kPingTable, kLayoutLargeDataReq),
    msg_row(WEX_PING_MSG_IND_REQUEST, kPingTable, kLayoutIndReq),
    msg_row_without_tlvs(0x25, kPingTable, kLayoutNoTlvs),
    msg_row_without_tlvs(0x26, kPingTable, kLayoutNoTlvs),
    msg_row_without_tlvs(0x27, kPingTable, kLayoutNoTlvs),
    msg_row_without_tlvs(0x28, kPingTable, kLayoutNoTlvs),
};

constexpr std::array kResponses{
    msg_row(WEX_MSG_SUPPORTED_MSGS, kPingTable, WEX_COMMON_REF_SUPPORTED_MSGS_RESP),
    msg_row(WEX_MSG_SUPPORTED_FIELDS, kPingTable, WEX_COMMON_REF_SUPPORTED_FIELDS_RESP),
    msg_row(WEX_PING_MSG_PING, kPingTable, kLayoutPingResp),
    msg_row(WEX_PING_MSG_DATA, kPingTable, kLayoutDataResp),
    msg_row(WEX_PING_MSG_LARGE_DATA, kPingTable, kLayoutLargeDataResp),
    msg_row(WEX_PING_MSG_IND_REQUEST, kPingTable, kLayoutIndResp),
    msg_row_without_tlvs(0x25, kPingTable, kLayoutNoTlvs),
    msg_row_without_tlvs(0x26, kPingTable, kLayoutNoTlvs),
    msg_row_without_tlvs(0x27, kPingTable, kLayoutNoTlvs),
    msg_row_without_tlvs(0x28, kPingTable, kLayoutNoTlvs),
};

// An id is unique only within its own table: 0x20 is the ping as a request or response, but a
// message without TLVs as an indication.
constexpr std::array kIndications{
    msg_row_without_tlvs(0x20, kPingTable, kLayoutNoTlvs),
    msg_row(WEX_PING_MSG_DATA_IND, kPingTable, kLayoutDataInd),
    msg_row_without_tlvs(0x26, kPingTable, kLayoutNoTlvs),
    msg_row_without_tlvs(0x28, kPingTable, kLayoutNoTlvs),
};

// One limit covers all three directions. The large echo response sets it: 7 for the result, 5 +
// 65000 for the data and 259 for the name make 65271.
constexpr uint32_t kMaxMsgLen = std::max(
    {checked_max_len(kRequests), checked_max_len(kResponses), checked_max_len(kIndications)});

// The lengths the interface publishes, derived here from the layouts.
static_assert(kRequests[4].max_len == 65264);
// These rows use layouts of the common table, so the check also covers references that lead out of
// the ping table. The request's 5 bytes are a three-byte TLV header and a 16-bit message id.
static_assert(kRequests[1].max_len == 5 && kResponses[0].max_len == 8204 &&
              kResponses[1].max_len == 115);
static_assert(kMaxMsgLen == 65271);

// The counts and tables are indexed by message type, so both lists must keep the order request,
// response, indication. With no parent, a lookup that misses here ends after this object.
constexpr wex_idl_service_object kPingService{
    .library_version = WEX_PING_LIB_VERSION,
    .idl_major = WEX_PING_IDL_MAJOR,
    .service_id = WEX_PING_SERVICE_ID,
    .max_msg_len = kMaxMsgLen,
    .msg_counts = {kRequests.size(), kResponses.size(), kIndications.size()},
    .msg_tables = {kRequests.data(), kResponses.data(), kIndications.data()},
    .type_table = &kPingTable,
    .idl_minor = WEX_PING_IDL_MINOR,
    .parent = nullptr,
};

}  // namespace

const wex_idl_service_object* wex_ping_get_service_object(uint32_t idl_major, uint32_t idl_minor,
                                                          uint32_t library_version) {
  // All three numbers must match exactly; a higher minor version is not taken as compatible. A
  // caller built for another version gets null instead of tables that may not fit its structures.
  if (idl_major != WEX_PING_IDL_MAJOR || idl_minor != WEX_PING_IDL_MINOR ||
      library_version != WEX_PING_LIB_VERSION) {
    return nullptr;
  }
  return &kPingService;
}
