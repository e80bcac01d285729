// Lookups in wex service objects and their message tables.
#include "ipc/wex/wex_service_object.h"

#include "ipc/wex/wex_desc_format.h"

namespace {

// A parent chain longer than this is a cycle in the constant tables; the
// lookups stop there rather than loop.  Real chains have at most one parent.
constexpr int kMaxParentChain = 8;

// Shared entry check of the getters. Null is tested first because the version check takes the
// object, and each getter writes its result only after this returns 0, so a failed call leaves
// |out| unchanged.
[[nodiscard]] int32_t check_object(const wex_idl_service_object* obj, const void* out) {
  if (obj == nullptr || out == nullptr) return WEX_IDL_ERR_BAD_ARG;
  if (!wex_idl_lib_version_ok(obj)) return WEX_IDL_ERR_LIB_VERSION;
  return 0;
}

// Binary search of one object's rows of |type|; null when absent.
const wex_msg_table_row* search_rows(const wex_idl_service_object* obj, uint32_t type,
                                     uint32_t msg_id) {
  // |type| is used as an index unchecked; the public functions reject values from
  // WEX_IDL_TYPE_COUNT up before they get here.
  const wex_msg_table_row* rows = obj->msg_tables[type];
  if (rows == nullptr || obj->msg_counts[type] == 0) return nullptr;
  int32_t low = 0;
  int32_t high = obj->msg_counts[type] - 1;
  // Relies on rows sorted by ascending id. Looking for 0x23 in the ping service's ten requests
  // tries row 4 (0x22), row 7 (0x26) and then row 5, which matches. The indices are signed so that
  // |high| can drop to -1 when the id lies below the first row.
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    if (rows[middle].msg_id == msg_id) return &rows[middle];
    if (rows[middle].msg_id > msg_id) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return nullptr;
}

// First row of |type| whose id matches, scanning each table from its start.
const wex_msg_table_row* scan_rows(const wex_idl_service_object* obj, uint32_t type,
                                   uint32_t msg_id) {
  // The object's own rows come before its parent's, so a row in the child hides one with the same
  // id further up. This scan does not depend on the order of the rows.
  for (int hops = 0; obj != nullptr && hops < kMaxParentChain; ++hops) {
    const wex_msg_table_row* rows = obj->msg_tables[type];
    for (uint32_t i = 0; rows != nullptr && i < obj->msg_counts[type]; ++i) {
      if (rows[i].msg_id == msg_id) return &rows[i];
    }
    obj = wex_idl_get_parent(obj);
  }
  return nullptr;
}

}  // namespace

int32_t wex_idl_get_idl_version(const wex_idl_service_object* obj, uint32_t* out) {
  if (const int32_t rc = check_object(obj, out); rc != 0) return rc;
  *out = obj->idl_major;
  return 0;
}

int32_t wex_idl_get_service_id(const wex_idl_service_object* obj, uint32_t* out) {
  if (const int32_t rc = check_object(obj, out); rc != 0) return rc;
  *out = obj->service_id;
  return 0;
}

int32_t wex_idl_get_max_msg_len(const wex_idl_service_object* obj, uint32_t* out) {
  // Reads the object's own limit and does not look at a parent's.
  if (const int32_t rc = check_object(obj, out); rc != 0) return rc;
  *out = obj->max_msg_len;
  return 0;
}

int32_t wex_idl_get_msg_max_len(const wex_idl_service_object* obj, uint32_t type, uint32_t msg_id,
                                uint32_t* out) {
  // Must come before the scan, which uses |type| to index the table arrays.
  if (type >= WEX_IDL_TYPE_COUNT) return WEX_IDL_ERR_BAD_ARG;
  if (const int32_t rc = check_object(obj, out); rc != 0) return rc;
  const wex_msg_table_row* row = scan_rows(obj, type, msg_id);
  if (row == nullptr) return WEX_IDL_ERR_UNKNOWN_MSG;
  *out = row->max_len;
  return 0;
}

int32_t wex_idl_get_msg_struct_len(const wex_idl_service_object* obj, uint32_t type,
                                   uint32_t msg_id, uint32_t* out) {
  if (type >= WEX_IDL_TYPE_COUNT) return WEX_IDL_ERR_BAD_ARG;
  if (const int32_t rc = check_object(obj, out); rc != 0) return rc;
  const wex_msg_layout_row* row = nullptr;
  // This is the size of the C structure, not the wire length: for a large data request 65268 here,
  // against 65264 from wex_idl_get_msg_max_len. The table is not needed, so null is passed for it.
  if (const int32_t rc = wex_idl_find_msg(obj, type, msg_id, &row, nullptr); rc != 0) return rc;
  *out = row->size;
  return 0;
}

const wex_idl_service_object* wex_idl_get_parent(const wex_idl_service_object* obj) {
  // The version is tested before |parent| is read, so objects in an older table format count as
  // having no parent. Null in gives null out, which ends the lookup loops.
  if (obj == nullptr || obj->library_version < WEX_IDL_PARENT_MIN_LIB_VERSION) return nullptr;
  return obj->parent;
}

int32_t wex_idl_find_msg(const wex_idl_service_object* obj, uint32_t type, uint32_t msg_id,
                         const wex_msg_layout_row** row, const wex_type_table_object** table) {
  if (obj == nullptr || row == nullptr || type >= WEX_IDL_TYPE_COUNT) return WEX_IDL_ERR_BAD_ARG;
  for (int hops = 0; obj != nullptr && hops < kMaxParentChain; ++hops) {
    // The first object that has the id decides the outcome: if its reference turns out bad, the
    // parents are not tried.
    if (const wex_msg_table_row* found = search_rows(obj, type, msg_id); found != nullptr) {
      const wex_type_table_object* holder =
          obj->type_table == nullptr
              ? nullptr
              : tp::wexdesc::resolve_table(obj->type_table, found->ref >> 12);
      // The upper four bits choose the table and the lower twelve the row, so 0x0008 means row 8
      // of table 0.
      const uint32_t index = found->ref & 0xFFF;
      // A reference outside the tables cannot name a layout: treat the
      // message as undefined rather than read past them.
      if (holder == nullptr || index >= holder->message_count) return WEX_IDL_ERR_UNKNOWN_MSG;
      *row = &holder->messages[index];
      // The layout may lie in another table than the object's own, so the caller gets the table
      // that holds it. |table| may be null; |row| may not.
      if (table != nullptr) *table = holder;
      return 0;
    }
    obj = wex_idl_get_parent(obj);
  }
  return WEX_IDL_ERR_UNKNOWN_MSG;
}
