// Lookups in wex service objects: versions, ids, maximum lengths and the
// layout of a message.
//
// Context: any task; the objects are constant, so no lock is taken.
// Blocks: never.  Every function returns 0 or a WEX_IDL_ERR_* code and
// leaves its out argument untouched on failure.
#pragma once

#include <cstdint>

#include "ipc/wex/wex_idl_types.h"

// The service's IDL major version.
// Returns WEX_IDL_ERR_BAD_ARG without |obj| or |out|, WEX_IDL_ERR_LIB_VERSION
// when the object's library version is not 1 to 6.
int32_t wex_idl_get_idl_version(const wex_idl_service_object* obj, uint32_t* out);

// The service id; errors as wex_idl_get_idl_version().
int32_t wex_idl_get_service_id(const wex_idl_service_object* obj, uint32_t* out);

// The largest encoded payload of any of the service's messages; errors as
// wex_idl_get_idl_version().
int32_t wex_idl_get_max_msg_len(const wex_idl_service_object* obj, uint32_t* out);

// The maximum encoded payload of message |msg_id| of |type| (0 request,
// 1 response, 2 indication), from the first matching row of the object or
// its parents.
// Returns WEX_IDL_ERR_BAD_ARG for a missing object or out pointer or a type
// above 2, WEX_IDL_ERR_LIB_VERSION, WEX_IDL_ERR_UNKNOWN_MSG when no row matches.
int32_t wex_idl_get_msg_max_len(const wex_idl_service_object* obj, uint32_t type, uint32_t msg_id,
                                uint32_t* out);

// The in-memory structure size of message |msg_id| of |type|; errors as
// wex_idl_get_msg_max_len().
int32_t wex_idl_get_msg_struct_len(const wex_idl_service_object* obj, uint32_t type,
                                   uint32_t msg_id, uint32_t* out);

// The parent whose messages |obj| inherits: only for library versions 5 and
// up, else null (also for a null |obj|).
const wex_idl_service_object* wex_idl_get_parent(const wex_idl_service_object* obj);

// The layout row of message |msg_id| of |type|, found by binary search in the
// object's sorted rows and then its parents'.  *|table| (when not null)
// receives the type table that holds the row, against which its references
// resolve.  The library version is the caller's to check.
// Returns WEX_IDL_ERR_BAD_ARG without |obj| or |row| or for a type above 2,
// WEX_IDL_ERR_UNKNOWN_MSG when neither the object nor a parent defines it.
[[nodiscard]] int32_t wex_idl_find_msg(const wex_idl_service_object* obj, uint32_t type,
                                       uint32_t msg_id, const wex_msg_layout_row** row,
                                       const wex_type_table_object** table);
