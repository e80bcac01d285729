// The supported-message registry behind the common messages 30 (supported
// messages) and 31 (supported fields), and the two answers built from it.
//
// A service's supported table says which message ids it handles and, per
// id, which TLV types of the request, response and indication it knows.
// Nothing in this system adds records, so the common handlers find none and
// the service framework answers 30 and 31 with a protocol error.
#pragma once

#include <cstdint>

#include "ipc/wesv/wesv.h"
#include "ipc/wex/wex_common_table.h"
#include "ipc/wex/wex_idl_types.h"

// Bit b of word w marks TLV type 32 * w + b as supported.
struct wex_supported_fields_desc {
  uint32_t word_count;
  const uint32_t* words;
};

// One message id: its request, response and indication fields, each
// absent (null) or described.
struct wex_supported_msg_entry {
  const wex_supported_fields_desc* fields[3];
};

// Entries indexed by message id, 0 to highest; a null entry: unsupported.
struct wex_supported_table {
  uint32_t highest_msg_id;
  const wex_supported_msg_entry* const* entries;
};

struct wex_tables_record {
  uint32_t service_id;
  uint32_t instance_id;
  uint32_t reserved[2];
  const wex_supported_table* table;
  wex_tables_record* next;
};

// Once only: the registry's critical section and an empty list.  Start-up.
void wex_tables_init();
// Copies of every record of |service_id| and |instance_id|, chained through
// |next| (the last copy made comes first); null when none (or without
// memory for the first).  Free with wex_tables_list_free().  Any task.
wex_tables_record* wex_tables_find(uint32_t service_id, uint32_t instance_id);
wex_tables_record* wex_tables_find_for_service(const wex_idl_service_object* service,
                                               uint32_t instance_id);
void wex_tables_list_free(wex_tables_record* list);

// Fills the answer to message 30 from |table|: result 0, or result 1 with
// error 3 and no list for a highest id above 65535.  Returns 0, or -3 for a
// missing argument.
int32_t wex_fill_supported_msgs(const wex_supported_table* table, wex_supported_msgs_resp* resp);
// Fills the answer to message 31 for |msg_id|: result 1 with error 42 for an
// id without fields, result 1 with error 3 when a type's fields need more
// than 32 bytes.  Returns 0, or -3 for a missing argument.
int32_t wex_fill_supported_fields(const wex_supported_table* table, uint32_t msg_id,
                                  wex_supported_fields_resp* resp);

// The common handlers of messages 30 and 31 (wex_common_handler_fn): answer
// from the first registry record of the service and instance.  Return 0
// once answered; 8 without a record (or, for 31, without a request), 7
// without memory.
uint32_t wex_common_supported_msgs(const wex_idl_service_object* service, uint32_t instance_id,
                                   uint16_t msg_id, wesv_txn_handle txn, const void* request,
                                   uint32_t request_len, wesv_client* client);
uint32_t wex_common_supported_fields(const wex_idl_service_object* service, uint32_t instance_id,
                                     uint16_t msg_id, wesv_txn_handle txn, const void* request,
                                     uint32_t request_len, wesv_client* client);
