// Records and shared state of the wex client framework (ipc/ only).
//
// A client lives while references to it exist: its creator's, one per open
// port, and one per caller inside an entry.  The last reference frees it
// (wecl_put_client).  A transaction lives while it is on the client's list,
// in the transmit queue, or held by its creator (three references at most).
#pragma once

#include <atomic>
#include <cstdint>

#include "ipc/wecl/wecl.h"
#include "ipc/wex/wex_list.h"
#include "platform/platform.h"

struct wecl_txn;

struct wecl_xport_handle {
  wex_link<wecl_xport_handle> link;
  const wecl_xport_ops* ops;
  void* xport;  // null once closed
  uint32_t addr_len;
};

inline constexpr uint8_t WECL_TXN_SYNC = 1u << 0;
inline constexpr uint8_t WECL_TXN_DECODE = 1u << 2;

struct wecl_txn {
  wex_link<wecl_txn> list_link;
  wex_link<wecl_txn> tx_link;
  uint8_t flags;
  bool on_list;  // guarded by the client's txn_lock
  bool queued;   // guarded by the client's txq_lock
  uint16_t txn_id;
  uint16_t msg_id;
  void* resp_buf;  // null once withdrawn; guarded by lock
  uint32_t resp_len;
  std::atomic<int32_t> result;
  std::atomic<uint32_t> refs;
  wecl_client* client;
  uint8_t* request;  // header and payload while queued
  uint32_t request_len;
  velo_mutex lock;
  wex_os_sig sig;
};

inline constexpr uint8_t WECL_STATE_NOTIFIER = 0;
inline constexpr uint8_t WECL_STATE_SERVER_GONE = 1;
inline constexpr uint8_t WECL_STATE_CONNECTED = 2;

struct wecl_client {
  wex_client_handle handle;
  int32_t refs;  // handle lock
  wex_link<wecl_client> bucket_link;
  bool retired;  // on the retired list; handle lock
  const wex_idl_service_object* service;
  wex_list<wecl_xport_handle, &wecl_xport_handle::link> xports;  // client lock
  wecl_release_cb release_cb;
  void* release_data;
  uint8_t state;  // client lock
  wex_error_cb error_cb;
  void* error_data;
  uint8_t flag;  // server gone (connected) or server seen (notifier)
  wex_os_sig* notifier_sig;
  wex_ind_cb ind_cb;
  void* ind_data;
  uint8_t server_addr[WECL_MAX_ADDR_LEN];
  uint32_t addr_len;
  wex_list<wecl_txn, &wecl_txn::list_link> txns;  // txn_lock
  uint16_t next_txn_id;                           // txn_lock
  wex_list<wecl_txn, &wecl_txn::tx_link> txq;     // txq_lock
  uint8_t accepting;                              // txq_lock
  // References of ports the router closed on its own: the holder's handle
  // stays known until it releases the client.  Client lock.
  uint32_t lost_ports;
  velo_mutex txn_lock;
  velo_mutex txq_lock;
  velo_mutex client_lock;
};

namespace tp::wecl {

using Lock = tp::VeloLock;

struct XportRow {
  const wecl_xport_ops* ops;
  void* data;
  uint8_t id;
};

// The transport registry; rows are appended under registry_lock and never
// removed.
struct Registry {
  velo_mutex lock;
  XportRow rows[WECL_MAX_XPORTS];
  uint32_t count;
  uint8_t next_id;
};
Registry& registry();

bool initialised();

// Creates a client of |kind| (WECL_STATE_CONNECTED or _NOTIFIER) holding one
// reference.  0, -15, -19, -20.
int32_t client_alloc(const wex_idl_service_object* service, uint8_t kind, wex_os_sig* sig,
                     wex_ind_cb ind_cb, void* ind_data, wecl_client** out);
// The client of |handle| with a new reference, or null; |retire| also makes
// the handle unknown from then on.
wecl_client* get_client(wex_client_handle handle, bool retire);
void take_ref(wecl_client* client);
void put_client(wecl_client* client);

// Opens |row|'s transport for |client| and links the handle; the port holds
// a reference.  Caller holds the registry lock.  Null when the open failed.
wecl_xport_handle* open_xport(wecl_client* client, const XportRow& row, uint32_t service_id,
                              uint32_t idl_version, uint32_t max_msg_len);
// Closes every transport of |client| (each forgotten first) and drops the
// references of ports the router closed on its own.  The caller holds a
// reference of its own.
void close_xports(wecl_client* client);

// Fails every pending transaction of |client| with |error|.
void drop_tx_queue(wecl_client* client, int32_t error);
// The server at |addr| (null: whatever the client's) went away.
void server_gone(wecl_client* client, const void* addr, int32_t error);
// Sends what waits in the transmit queue.
void tx_pending(wecl_client* client);

}  // namespace tp::wecl
