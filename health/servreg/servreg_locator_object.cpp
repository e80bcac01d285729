// Type table, message tables and service object of the service locator.
#include "health/servreg/servreg_locator_object.h"

#include <algorithm>
#include <array>


namespace {

using namespace tp::wexdesc;

// Both numbers are 0: row 0 of kTypes, in table 0 of kRefTables, which is this file's own table.
// Moving either entry would point the domain lists at another structure.
constexpr TypeRef kDomainEntryType{0, 0};

// The name takes at most 64 characters in its 65-byte array, leaving room for the terminator.
// service_data_valid is a plain integer here, not a presence flag, so it and service_data are on
// the wire even when it is 0. An entry takes at most 1 + 64 + 4 + 1 + 4 = 74 bytes, against 80 in
// memory.
constexpr auto kDomainEntryFields = struct_fields<
    sizeof(servloc_domain_entry),
    std::array{string(offsetof(servloc_domain_entry, name), SERVLOC_NAME_MAX),
               integer(4, offsetof(servloc_domain_entry, instance_id)),
               integer(1, offsetof(servloc_domain_entry, service_data_valid)),
               integer(4, offsetof(servloc_domain_entry, service_data))}>();

// Responses 0x20, 0x22 and 0x24.
constexpr auto kResultResp = tlv_list<
    sizeof(servloc_result_resp),
    std::array{mandatory(0x02, structure(offsetof(servloc_result_resp, resp), kCommonResultType))}>();

// The field goes out only when enable_valid is set, so the message is either empty or 3 bytes of
// tag and length plus 1 of value.
constexpr auto kIndicationRegisterReq = tlv_list<
    sizeof(servloc_indication_register_req),
    std::array{optional(0x10, offsetof(servloc_indication_register_req, enable_valid),
                        integer(1, offsetof(servloc_indication_register_req, enable)))}>();

// A first page leaves domain_offset_valid at 0 and sends the name alone. The longest request is 3
// + 64 for the name and 3 + 4 for the offset, 74 bytes.
constexpr auto kGetDomainListReq = tlv_list<
    sizeof(servloc_get_domain_list_req),
    std::array{
        mandatory(0x01, string(offsetof(servloc_get_domain_list_req, service_name),
                               SERVLOC_NAME_MAX)),
        optional(0x10, offsetof(servloc_get_domain_list_req, domain_offset_valid),
                 integer(4, offsetof(servloc_get_domain_list_req, domain_offset)))}>();

using ListResp = servloc_get_domain_list_resp;
// Only the result is mandatory; every other field has its own valid flag, to be checked before the
// value is used. A full list takes 3 + 1 + 32 * 74 = 2372 bytes, its count being one byte on the
// wire although domain_list_len has four.
constexpr auto kGetDomainListResp = tlv_list<
    sizeof(ListResp),
    std::array{
        mandatory(0x02, structure(offsetof(ListResp, resp), kCommonResultType)),
        optional(0x10, offsetof(ListResp, total_domains_valid),
                 integer(2, offsetof(ListResp, total_domains))),
        optional(0x11, offsetof(ListResp, db_rev_count_valid),
                 integer(2, offsetof(ListResp, db_rev_count))),
        optional(0x12, offsetof(ListResp, domain_list_valid),
                 var_array(structure(offsetof(ListResp, domain_list), kDomainEntryType),
                           SERVLOC_DOMAIN_LIST_MAX, offsetof(ListResp, domain_list_len)))}>();

using RegisterReq = servloc_register_service_list_req;
// Unlike in the list response, the list is mandatory here and has no valid flag. Name and full
// list make 67 + 2372 = 2439 bytes, the longest message of the service.
constexpr auto kRegisterServiceListReq = tlv_list<
    sizeof(RegisterReq),
    std::array{mandatory(0x01, string(offsetof(RegisterReq, service_name), SERVLOC_NAME_MAX)),
               mandatory(0x02, var_array(structure(offsetof(RegisterReq, domain_list),
                                                   kDomainEntryType),
                                         SERVLOC_DOMAIN_LIST_MAX,
                                         offsetof(RegisterReq, domain_list_len)))}>();

// The reason may have 256 characters, a length that one byte cannot hold, hence the 16-bit prefix.
// The published maximum, 67 + 3 + 256 = 326, counts no prefix for a string that fills its own
// field.
constexpr auto kPdDownReq = tlv_list<
    sizeof(servloc_pd_down_req),
    std::array{
        mandatory(0x01, string(offsetof(servloc_pd_down_req, domain_name), SERVLOC_NAME_MAX)),
        mandatory(0x02, string(offsetof(servloc_pd_down_req, reason), SERVLOC_TEXT_MAX,
                               Prefix::k16))}>();

constexpr wex_type_row kTypes[] = {
    {sizeof(servloc_domain_entry), kDomainEntryFields.data()},
};

// Indexed by the low 12 bits of a message row's reference.
enum LocatorLayout : uint16_t {
  kLayoutIndicationRegisterReq,
  kLayoutIndicationRegisterResp,
  kLayoutGetDomainListReq,
  kLayoutGetDomainListResp,
  kLayoutRegisterServiceListReq,
  kLayoutRegisterServiceListResp,
  kLayoutDatabaseUpdatedInd,
  kLayoutPdDownReq,
  kLayoutPdDownResp,
};

// Rows must stand in the order of LocatorLayout. The assertion below catches a missing or extra
// row, but not two that changed places. The indication has no field list, yet its structure still
// has a size of 1.
constexpr wex_msg_layout_row kMessages[] = {
    {sizeof(servloc_indication_register_req), kIndicationRegisterReq.data()},
    {sizeof(servloc_result_resp), kResultResp.data()},
    {sizeof(servloc_get_domain_list_req), kGetDomainListReq.data()},
    {sizeof(servloc_get_domain_list_resp), kGetDomainListResp.data()},
    {sizeof(servloc_register_service_list_req), kRegisterServiceListReq.data()},
    {sizeof(servloc_result_resp), kResultResp.data()},
    {sizeof(servloc_database_updated_ind), nullptr},
    {sizeof(servloc_pd_down_req), kPdDownReq.data()},
    {sizeof(servloc_result_resp), kResultResp.data()},
};
static_assert(std::size(kMessages) == kLayoutPdDownResp + 1);

// The table and its reference list point at each other, so the table is declared before it is
// defined. Its own address comes first because kDomainEntryType refers to table 0.
extern const wex_type_table_object kLocatorTable;
constexpr const wex_type_table_object* kRefTables[] = {&kLocatorTable, &wex_common_type_table};

constexpr wex_type_table_object kLocatorTable = type_table(kTypes, kMessages, kRefTables);

// The length assertions below pick these rows by position, so a new row in the middle shifts them.
// 0x23 is absent because it is only an indication.
constexpr std::array kRequests{
    msg_row(SERVLOC_MSG_INDICATION_REGISTER, kLocatorTable, kLayoutIndicationRegisterReq),
    msg_row(SERVLOC_MSG_GET_DOMAIN_LIST, kLocatorTable, kLayoutGetDomainListReq),
    msg_row(SERVLOC_MSG_REGISTER_SERVICE_LIST, kLocatorTable, kLayoutRegisterServiceListReq),
    msg_row(SERVLOC_MSG_PD_DOWN, kLocatorTable, kLayoutPdDownReq),
};

constexpr std::array kResponses{
    msg_row(SERVLOC_MSG_INDICATION_REGISTER, kLocatorTable, kLayoutIndicationRegisterResp),
    msg_row(SERVLOC_MSG_GET_DOMAIN_LIST, kLocatorTable, kLayoutGetDomainListResp),
    msg_row(SERVLOC_MSG_REGISTER_SERVICE_LIST, kLocatorTable, kLayoutRegisterServiceListResp),
    msg_row(SERVLOC_MSG_PD_DOWN, kLocatorTable, kLayoutPdDownResp),
};

constexpr std::array kIndications{
    msg_row_without_tlvs(SERVLOC_MSG_DATABASE_UPDATED, kLocatorTable, kLayoutDatabaseUpdatedInd),
};

// The largest of 2439, 2389 and 0, worked out at compile time.
constexpr uint32_t kMaxMsgLen = std::max(
    {checked_max_len(kRequests), checked_max_len(kResponses), checked_max_len(kIndications)});

// The lengths the interface publishes, derived here from the layouts.
static_assert(kRequests[0].max_len == 4 && kRequests[1].max_len == 74 &&
              kRequests[2].max_len == 2439 && kRequests[3].max_len == 326);
// 7 is the result alone: 3 bytes of tag and length, then 4 of value. The list response adds 5 for
// each of the two counters and 2372 for the list, giving 2389.
static_assert(kResponses[0].max_len == 7 && kResponses[1].max_len == 2389 &&
              kResponses[2].max_len == 7 && kResponses[3].max_len == 7);
static_assert(kMaxMsgLen == 2439);

// Counts and tables are both in the order requests, responses, indications, and must stay paired.
constexpr wex_idl_service_object kLocatorService{
    .library_version = SERVLOC_LIB_VERSION,
    .idl_major = SERVLOC_IDL_MAJOR,
    .service_id = SERVLOC_SERVICE_ID,
    .max_msg_len = kMaxMsgLen,
    .msg_counts = {kRequests.size(), kResponses.size(), kIndications.size()},
    .msg_tables = {kRequests.data(), kResponses.data(), kIndications.data()},
    .type_table = &kLocatorTable,
    .idl_minor = SERVLOC_IDL_MINOR,
    .parent = nullptr,
};

}  // namespace

const wex_idl_service_object* servloc_get_service_object(uint32_t idl_major, uint32_t idl_minor,
                                                         uint32_t library_version) {
  // All three numbers must match exactly, with no fallback to a lower minor version: 1.0 with
  // library 6 gets null, just like 2.1.
  if (idl_major != SERVLOC_IDL_MAJOR || idl_minor != SERVLOC_IDL_MINOR ||
      library_version != SERVLOC_LIB_VERSION) {
    return nullptr;
  }
  return &kLocatorService;
}
