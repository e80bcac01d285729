// ipc/: messaging and interprocessor communication of the protection domain.
//
// Offers so far:
//   - wex service objects and type tables: the table layout, the lookups
//     (wex_idl_get_*, wex_idl_find_msg), the common type table every service
//     references, and a compile-time builder (namespace tp::wexdesc) in which
//     services write their tables;
//   - the wex message format and codec: the 7-byte header
//     (wex_header_store/_parse), TLV encode and decode driven by the tables
//     (wex_idl_encode_msg, wex_idl_decode_msg), the result TLV;
//   - the ping service's object and message structures
//     (wex_ping_get_service_object);
//   - wait objects (wex_os_sig_*): waiting on task signals or a kernel
//     signal with a millisecond timeout;
//   - the service framework (wesv_*, wesv.h): service registration over
//     registered service transports, request decoding and dispatch on the
//     service's task, responses, indications and error responses, and the
//     common handlers for message ids below 32;
//   - the IPC router client (ipc_router_dak_*, ipc_router.h): ports on the
//     root domain's router, sends, server announcements and lookups, and the
//     reader thread "IPCRTR_RDR" that calls the ports' callbacks;
//   - the service framework's transport over the router (wesv_ipc_ops,
//     wex_service_transport.h);
//   - the client framework (wecl_*, wecl/wecl.h): finding and connecting to
//     services of other processors, synchronous requests, indications,
//     server loss and release; its transport over the router (wecl_ipc_ops);
//   - start-up of the frameworks (wex_framework_init, init group 1), the
//     supported-message registry behind the common messages 30 and 31
//     (wex_tables_*), and the ping service (wex_ping_*) on its task
//     "WEX_PING_SVC";
//   - the G-Link callback dispatcher (glink_*, glink/glink.h): the thread
//     "GLINK_DAK_CbDispatch" that delivers the root domain's G-Link callbacks;
//   - the message router client (msgr_user_*, msgr/msgr_user.h): the
//     receiver thread "msgr_user" that queues router messages for their
//     client tasks;
//   - the DSM memory-pool client (dsm_*, dsm/dsm.h): the device open and the
//     task "dsm_msgr_user" that calls the pools' event callbacks;
//   - the utility device clients (mtrace_*, pym_*, dhms_*, efs_*,
//     utility/utility_clients.h): message trace, pym, the dynamic heap
//     service and the file-system device;
//   - shared-memory items of the root domain's "/dev/smem" (smem_user_*,
//     smem/smem_user.h): opening an item once per key and type, writing
//     into it by offset, and the client's ring log.
// Entry-name prefixes owned here: wex_, wecl_, wesv_, ipc_router_, glink_,
// smem_, msgr_, dsm_, mtrace_, pym_, dhms_, efs_.
//
// Needs from other folders: core/'s byte-order helpers (the codec and tables
// are pure code: no platform, no allocation) and ring logs, the task layer
// and the timer client (tasks/) for the wait objects and the ping task, the
// device tree (devaccess/) for the ping configuration, the fatal-error path,
// the shrunk messages (base/) and the default heap for the item records.
// Context: the codec and tables may be called from any task, never block and
// allocate nothing; the wait objects and the framework say their contexts in
// their headers.
#pragma once

#include "ipc/dsm/dsm.h"
#include "ipc/glink/glink.h"
#include "ipc/msgr/msgr_user.h"
#include "ipc/router/ipc_router.h"
#include "ipc/router/wex_service_transport.h"
#include "ipc/smem/smem_user.h"
#include "ipc/utility/utility_clients.h"
#include "ipc/wecl/wecl.h"
#include "ipc/wecl/wex_client_transport.h"
#include "ipc/wesv/wesv.h"
#include "ipc/wesv/wex_os_sig.h"
#include "ipc/wesv/wex_tables.h"
#include "ipc/wex/wex_codec.h"
#include "ipc/wex/wex_common_table.h"
#include "ipc/wex/wex_desc_builder.h"
#include "ipc/wex/wex_framework.h"
#include "ipc/wex/wex_idl_types.h"
#include "ipc/wex/wex_ping_service.h"
#include "ipc/wex/wex_ping_service_object.h"
#include "ipc/wex/wex_service_object.h"
