// The wex client transport over the IPC router: one router port per client
// and per notifier; servers are found by {service id, IDL major version}
// with any instance.
//
// Register it with the client framework once at start-up:
//   wecl_register_xport(&wecl_ipc_ops, nullptr);
// Router callbacks become the framework's transport events on the router
// reader thread.
#pragma once

#include <cstdint>

#include "ipc/router/ipc_router.h"
#include "ipc/wecl/wecl.h"

extern const wecl_xport_ops wecl_ipc_ops;

void* wecl_ipc_open(void* xport_data, wecl_client* client, uint32_t service_id,
                    uint32_t idl_version, void* server_addr, uint32_t max_msg_len);
// Router 0 -> 0, 11 -> -2, 8 -> -21, anything else -> -16.
int32_t wecl_ipc_send(void* xport, const void* addr, const void* buf, uint32_t len);
void wecl_ipc_close(void* xport);
// Servers the router knows (0 when the lookup fails, or with |room| when no
// scratch array could be had); with |room|, up to *|room| records are
// written and *|room| is set to their number.
uint32_t wecl_ipc_lookup(void* xport_data, uint8_t xport_id, uint32_t service_id,
                         uint32_t idl_version, uint32_t* room, wecl_service_info* infos);
uint32_t wecl_ipc_addr_len();
