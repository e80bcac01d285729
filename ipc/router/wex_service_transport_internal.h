// Records of the wex service transport over the IPC router (ipc/ only).
//
// Lock order per port: tx_lock, then rx_lock (a flush queues a resume
// record); the framework's locks come before both.
#pragma once

#include <cstdint>

#include "ipc/wesv/wesv_internal.h"
#include "ipc/wex/wex_list.h"
#include "ipc/router/wex_service_transport.h"
#include "platform/platform.h"

// One received item: a request (neither event byte set), a client that went
// away, or a client that may be sent to again.
struct wesv_ipc_rx_rec {
  wex_link<wesv_ipc_rx_rec> link;
  wex_ipc_buf msg;  // the router's buffer, requests only
  ipc_router_addr sender;
  uint8_t confirm;
  uint8_t client_gone;
  uint8_t resume;
  uint8_t deferred;  // handed back by the framework; stays at the head
};

// A message waiting for its client; its bytes follow the record.
struct wesv_ipc_tx_msg {
  wex_link<wesv_ipc_tx_msg> link;
  uint32_t len;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// A client some of whose messages had to wait.
struct wesv_ipc_client_tx {
  ipc_router_addr addr;
  uint8_t resume_needed;  // a send was refused for a limit
  wex_link<wesv_ipc_client_tx> link;
  wex_list<wesv_ipc_tx_msg, &wesv_ipc_tx_msg::link> msgs;
  uint32_t bytes;  // sum of the waiting messages' lengths
};

// One service port.
struct wesv_ipc_xport {
  wesv_xport_handle* handle;
  ipc_router_port* port;  // guarded by tx_lock; null once the port has closed
  wex_os_params os_params;
  velo_mutex rx_lock;
  wex_list<wesv_ipc_rx_rec, &wesv_ipc_rx_rec::link> rx_q;  // guarded by rx_lock
  uint8_t closed;  // guarded by rx_lock: the service task ends the port
  velo_mutex tx_lock;
  wex_list<wesv_ipc_client_tx, &wesv_ipc_client_tx::link> clients;  // guarded by tx_lock
  wesv_xport_options options;
};

namespace tp::wesvipc {

using Lock = tp::wesv::Lock;

inline bool same_addr(const ipc_router_addr& a, const ipc_router_addr& b) {
  return a.node_id == b.node_id && a.port_id == b.port_id;
}

// Appends |rec| to the receive queue and wakes the service task.
void queue_rx(wesv_ipc_xport* x, wesv_ipc_rx_rec* rec);

// The client record of |addr|, or null; caller holds tx_lock.
wesv_ipc_client_tx* find_client_locked(wesv_ipc_xport* x, const ipc_router_addr& addr);
// Frees |client| with its waiting messages; caller holds tx_lock.
void free_client_locked(wesv_ipc_xport* x, wesv_ipc_client_tx* client);

}  // namespace tp::wesvipc

// Sends the waiting messages of |addr| until the router refuses one; queues
// a resume record once the queue is empty and a send had been refused.
void wesv_ipc_flush_client(wesv_ipc_xport* x, const ipc_router_addr* addr);
