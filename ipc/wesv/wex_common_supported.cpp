// The common handlers of messages 30 (supported messages) and 31 (supported
// fields), answered from the supported-message registry.
#include <cstdlib>

#include "ipc/wesv/wex_tables.h"

namespace {

// Builds a response with |fill|, sends it and frees what it used.
template <typename Resp, typename Fill>
uint32_t answer(const wex_idl_service_object* service, uint32_t instance_id, uint16_t msg_id,
                wesv_txn_handle txn, Fill fill) {
  wex_tables_record* records = wex_tables_find_for_service(service, instance_id);
  // Nothing has been sent at this point; the caller learns of the failure only from the return
  // value.
  if (records == nullptr) return WESV_ERR_INTERNAL;
  // Zeroed memory, so fields that the fill step leaves alone read as 0.
  auto* resp = static_cast<Resp*>(std::calloc(1, sizeof(Resp)));
  if (resp == nullptr) {
    wex_tables_list_free(records);
    return WESV_ERR_NO_MEMORY;
  }
  // Only the first record's table is used. A failed fill may have written part of the structure,
  // so it is reset before the error result goes in; the client then gets a normal response
  // carrying that error, and the handler still returns success.
  if (fill(records->table, resp) != 0) {
    *resp = Resp{};
    resp->resp = wex_result_type{1, WEX_PERR_INTERNAL};
  }
  wesv_send_response(txn, msg_id, resp, sizeof(Resp));
  std::free(resp);
  // Freed last because the fill step reads the table through the record.
  wex_tables_list_free(records);
  return WESV_SUCCESS;
}

}  // namespace

uint32_t wex_common_supported_msgs(const wex_idl_service_object* service, uint32_t instance_id,
                                   uint16_t msg_id, wesv_txn_handle txn, const void*, uint32_t,
                                   wesv_client*) {
  return answer<wex_supported_msgs_resp>(
      service, instance_id, msg_id, txn,
      [](const wex_supported_table* table, wex_supported_msgs_resp* resp) {
        return wex_fill_supported_msgs(table, resp);
      });
}

uint32_t wex_common_supported_fields(const wex_idl_service_object* service, uint32_t instance_id,
                                     uint16_t msg_id, wesv_txn_handle txn, const void* request,
                                     uint32_t, wesv_client*) {
  // Checked before the cast below, which reads through the pointer.
  if (request == nullptr) return WESV_ERR_INTERNAL;
  // The id the client asks about, taken from the request body; the msg_id parameter is the id of
  // this request and goes into the response.
  const uint16_t asked = static_cast<const wex_supported_fields_req*>(request)->msg_id;
  return answer<wex_supported_fields_resp>(
      service, instance_id, msg_id, txn,
      [asked](const wex_supported_table* table, wex_supported_fields_resp* resp) {
        return wex_fill_supported_fields(table, asked, resp);
      });
}
