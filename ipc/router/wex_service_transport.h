// The wex service transport over the IPC router: one router port per
// registered service, clients addressed by their 8-byte router address.
//
// Register it with the service framework once at start-up:
//   wesv_register_xport(&wesv_ipc_ops, nullptr);
// The router reader thread queues what arrives (requests, client-gone and
// resume records) and wakes the service task; the service task hands the
// queue to the framework in wesv_handle_event().  Responses and indications
// are sent at once while the client takes them; when the router reports
// flow control, a client's messages wait in order in its own queue, within
// the service's per-client limits, until the router lets them go.  The
// port-closed event is handed to the framework on the service task too.
//
// Locks, per port: the transmit lock (client queues; held across router
// sends) then the receive lock (the receive queue).  The framework's locks
// come before both: it sends under them.  No framework entry is called with
// either lock held.
#pragma once

#include <cstdint>

#include "ipc/router/ipc_router.h"
#include "ipc/wesv/wesv.h"

// The transport's operations table (slot order of the service framework).
extern const wesv_xport_ops wesv_ipc_ops;

// A message buffer the router handed over: one contiguous heap block that
// its receiver frees when done.
struct wex_ipc_buf {
  void* buf;
  uint32_t len;
};
// The message bytes (null for a missing holder).
const void* wex_ipc_buf_ptr(const wex_ipc_buf* holder);
// Copies up to |len| bytes of the message into |dest|.  Returns the bytes
// copied, 0 for a missing argument.
uint32_t wex_ipc_copy(const wex_ipc_buf* holder, void* dest, uint32_t len);
// Frees the buffer and clears the holder.
void wex_ipc_free_buf(wex_ipc_buf* holder);

// The operations, as the table names them (the record is open()'s result).
void* wesv_ipc_open(void* xport_data, wesv_xport_handle* handle, const wex_os_params* os_params,
                    uint32_t max_msg_len, const wesv_xport_options* options);
uint32_t wesv_ipc_register_server(void* xport, uint32_t service_id, uint32_t instance_word);
uint32_t wesv_ipc_unregister_server(void* xport, uint32_t service_id, uint32_t instance_word);
void wesv_ipc_handle_event(void* xport, const wex_os_params* os_params, wesv_xport_handle* handle);
void wesv_ipc_close(void* xport);
uint32_t wesv_ipc_addr_len();
// Returns 0 sent or queued, 1 destination gone (or the port closed), 2 the
// client's limit is reached (a resume follows once its queue has drained),
// 3 or 7 no memory, 8 another router failure.
uint32_t wesv_ipc_send(void* xport, const void* addr, const void* msg, uint32_t len,
                       uint32_t flags, uintptr_t client_word);
void wesv_ipc_reject_pending(void* xport, uint32_t accept);
