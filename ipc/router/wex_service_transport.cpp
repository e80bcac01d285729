// wex service transport: ports, what the router reader delivers, and its
// hand-over to the service framework on the service task.
//
// The reader thread only queues records and wakes the service task, the
// port-closed event included: the framework frees the port's clients and
// perhaps the service when it hears of the closure, which must not happen
// under the service task's feet.  The one exception is a port the framework
// has already given up (a failed registration): no service task serves it,
// and the framework takes its closure from any thread.
//
// Known limitation: a port the router closes on its own while its
// registration is failing is neither served nor freed; nothing in this
// system closes a service port from the router side.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ipc/router/wex_service_transport_internal.h"

using tp::wesvipc::Lock;

namespace {

void wake(const wesv_ipc_xport* x) {
  wesv_os_sig_set(&x->os_params);
}

wesv_ipc_rx_rec* new_rx_rec(const ipc_router_addr& sender) {
  auto* rec = static_cast<wesv_ipc_rx_rec*>(std::calloc(1, sizeof(wesv_ipc_rx_rec)));
  if (rec != nullptr) rec->sender = sender;
  return rec;
}

void free_rx_rec(wesv_ipc_rx_rec* rec) {
  wex_ipc_free_buf(&rec->msg);
  std::free(rec);
}

// Frees the transport record with everything it holds.
void free_xport(wesv_ipc_xport* x) {
  while (wesv_ipc_rx_rec* rec = x->rx_q.pop_front()) free_rx_rec(rec);
  {
    Lock lock(&x->tx_lock);
    while (wesv_ipc_client_tx* client = x->clients.head) tp::wesvipc::free_client_locked(x, client);
  }
  velo_mutex_destroy(&x->rx_lock);
  velo_mutex_destroy(&x->tx_lock);
  std::free(x);
}

// Tells the framework that the port is closed, then frees the record.
void end_port(wesv_ipc_xport* x) {
  wesv_xport_closed(x->handle);
  free_xport(x);
}

// Whether the framework has given the port up (a failed registration).
bool orphaned(const wesv_ipc_xport* x) {
  tp::wesv::Lock lock(&wesv_g.service_lock);
  return x->handle->service == nullptr;
}

bool request_from(const wesv_ipc_xport* x, const ipc_router_addr& addr) {
  for (const wesv_ipc_rx_rec* rec = x->rx_q.head; rec != nullptr; rec = decltype(x->rx_q)::next(rec)) {
    if (rec->client_gone == 0 && rec->resume == 0 && tp::wesvipc::same_addr(rec->sender, addr)) {
      return true;
    }
  }
  return false;
}

// A client went away: its waiting messages go, and the framework hears of it
// when it knows the client or is about to.
void on_client_gone(wesv_ipc_xport* x, const ipc_router_addr& addr) {
  {
    Lock lock(&x->tx_lock);
    if (wesv_ipc_client_tx* client = tp::wesvipc::find_client_locked(x, addr)) {
      tp::wesvipc::free_client_locked(x, client);
    }
  }
  wesv_ipc_rx_rec* rec = new_rx_rec(addr);
  if (rec == nullptr) return;
  rec->client_gone = 1;
  // The queue first: a request stays in it until the framework has handled
  // it (and connected its client), so a client that is in neither place
  // when looked for below is unknown for good.
  bool queued = false;
  {
    Lock lock(&x->rx_lock);
    if (request_from(x, addr)) {
      x->rx_q.push_back(rec);
      queued = true;
    }
  }
  if (!queued && wesv_find_client(x->handle, &addr)) {
    tp::wesvipc::queue_rx(x, rec);
    return;
  }
  if (queued) {
    wake(x);
  } else {
    std::free(rec);
  }
}

void on_port_closed(wesv_ipc_xport* x) {
  {
    Lock lock(&x->tx_lock);
    x->port = nullptr;
  }
  if (orphaned(x)) return end_port(x);
  // The service task may free the record as soon as it sees the mark.
  const wex_os_params os_params = x->os_params;
  {
    Lock lock(&x->rx_lock);
    x->closed = 1;
  }
  wesv_os_sig_set(&os_params);
}

void wesv_ipc_event_cb(ipc_router_port*, void* data, uint32_t event,
                       const ipc_router_event_info* info) {
  auto* x = static_cast<wesv_ipc_xport*>(data);
  switch (event) {
    case IPC_ROUTER_EVENT_CLIENT_GONE:
      return on_client_gone(x, info->addr);
    case IPC_ROUTER_EVENT_RESUME_TX:
      return wesv_ipc_flush_client(x, &info->addr);
    case IPC_ROUTER_EVENT_PORT_CLOSED:
      return on_port_closed(x);
    default:
      return;
  }
}

void wesv_ipc_rx_cb(ipc_router_port*, void* data, void* buf, const ipc_router_addr* sender,
                    uint32_t len, uint8_t confirm) {
  auto* x = static_cast<wesv_ipc_xport*>(data);
  wesv_ipc_rx_rec* rec = new_rx_rec(*sender);
  if (rec == nullptr) {
    std::free(buf);
    return;
  }
  rec->msg = wex_ipc_buf{buf, len};
  rec->confirm = confirm;
  tp::wesvipc::queue_rx(x, rec);
}

// Hands one request to the framework.  Returns false when it was deferred.
bool deliver_request(wesv_ipc_xport* x, wesv_ipc_rx_rec* rec) {
  if (rec->confirm != 0) {
    Lock lock(&x->tx_lock);
    if (x->port != nullptr) ipc_router_dak_confirm_rx(x->port, &rec->sender);
    rec->confirm = 0;
  }
  const uint32_t result =
      wesv_handle_request(x->handle, &rec->sender, wex_ipc_buf_ptr(&rec->msg), rec->msg.len);
  if (result == WESV_DEFERRED) return false;
  wex_ipc_free_buf(&rec->msg);
  wesv_ipc_flush_client(x, &rec->sender);
  return true;
}

}  // namespace

namespace tp::wesvipc {

void queue_rx(wesv_ipc_xport* x, wesv_ipc_rx_rec* rec) {
  {
    Lock lock(&x->rx_lock);
    x->rx_q.push_back(rec);
  }
  wake(x);
}

}  // namespace tp::wesvipc

const void* wex_ipc_buf_ptr(const wex_ipc_buf* holder) {
  return holder != nullptr ? holder->buf : nullptr;
}

uint32_t wex_ipc_copy(const wex_ipc_buf* holder, void* dest, uint32_t len) {
  if (holder == nullptr || holder->buf == nullptr || dest == nullptr) return 0;
  const uint32_t copied = std::min(len, holder->len);
  std::memcpy(dest, holder->buf, copied);
  return copied;
}

void wex_ipc_free_buf(wex_ipc_buf* holder) {
  if (holder == nullptr) return;
  std::free(holder->buf);
  *holder = wex_ipc_buf{nullptr, 0};
}

void* wesv_ipc_open(void*, wesv_xport_handle* handle, const wex_os_params* os_params,
                    uint32_t /*max_msg_len*/, const wesv_xport_options* options) {
  if (handle == nullptr || os_params == nullptr || options == nullptr) return nullptr;
  auto* x = static_cast<wesv_ipc_xport*>(std::calloc(1, sizeof(wesv_ipc_xport)));
  if (x == nullptr) return nullptr;
  x->handle = handle;
  x->os_params = *os_params;
  x->options = *options;
  velo_mutex_init(&x->rx_lock);
  velo_mutex_init(&x->tx_lock);
  const ipc_router_port_options driver_options =
      options->port_option_valid != 0
          ? ipc_router_port_options{IPC_ROUTER_PORT_OPTION_VALUE, options->port_option}
          : ipc_router_port_options{IPC_ROUTER_PORT_OPTION_NONE, 0};
  ipc_router_port* port = nullptr;
  if (ipc_router_dak_open_ex(&port, 0, wesv_ipc_rx_cb, x, wesv_ipc_event_cb, x, &driver_options) !=
      0) {
    free_xport(x);
    return nullptr;
  }
  Lock lock(&x->tx_lock);
  x->port = port;
  return x;
}

uint32_t wesv_ipc_register_server(void* xport, uint32_t service_id, uint32_t instance_word) {
  auto* x = static_cast<wesv_ipc_xport*>(xport);
  const ipc_router_server_key key{service_id, instance_word};
  Lock lock(&x->tx_lock);
  return ipc_router_dak_register_server(x->port, &key) == 0 ? WESV_SUCCESS : WESV_ERR_INTERNAL;
}

uint32_t wesv_ipc_unregister_server(void* xport, uint32_t service_id, uint32_t instance_word) {
  auto* x = static_cast<wesv_ipc_xport*>(xport);
  const ipc_router_server_key key{service_id, instance_word};
  Lock lock(&x->tx_lock);
  return ipc_router_dak_unregister_server(x->port, &key) == 0 ? WESV_SUCCESS : WESV_ERR_INTERNAL;
}

void wesv_ipc_close(void* xport) {
  auto* x = static_cast<wesv_ipc_xport*>(xport);
  Lock lock(&x->tx_lock);
  if (x->port != nullptr) ipc_router_dak_close(x->port);
}

uint32_t wesv_ipc_addr_len() {
  return sizeof(ipc_router_addr);
}

void wesv_ipc_handle_event(void* xport, const wex_os_params*, wesv_xport_handle*) {
  auto* x = static_cast<wesv_ipc_xport*>(xport);
  for (;;) {
    wesv_ipc_rx_rec* rec = nullptr;
    {
      Lock lock(&x->rx_lock);
      if (x->closed != 0) break;
      rec = x->rx_q.head;
      // A record stays at the head while it is handled, so that a client
      // going away meanwhile is still seen to have a request pending.
      if (rec == nullptr || rec->deferred != 0) return;
    }
    if (rec->client_gone != 0) {
      wesv_disconnect_client(x->handle, &rec->sender);
    } else if (rec->resume != 0) {
      wesv_resume_client(x->handle, &rec->sender);
    } else if (!deliver_request(x, rec)) {
      Lock lock(&x->rx_lock);
      rec->deferred = 1;
      return;
    }
    {
      Lock lock(&x->rx_lock);
      x->rx_q.remove(rec);
    }
    free_rx_rec(rec);
  }
  end_port(x);
}

void wesv_ipc_reject_pending(void* xport, uint32_t accept) {
  auto* x = static_cast<wesv_ipc_xport*>(xport);
  wesv_ipc_rx_rec* rejected = nullptr;
  {
    Lock lock(&x->rx_lock);
    wesv_ipc_rx_rec* head = x->rx_q.head;
    if (head == nullptr || head->deferred == 0) return;
    head->deferred = 0;
    if (accept == 0) {
      x->rx_q.remove(head);
      rejected = head;
    }
  }
  if (rejected != nullptr) {
    wesv_reject_request(x->handle, &rejected->sender, wex_ipc_buf_ptr(&rejected->msg),
                        std::min(rejected->msg.len, WEX_HEADER_LEN), WESV_ERR_GONE);
    // The connect that deferred the request made a client: a refused client
    // goes as one refused at connect does, so its next request is deferred
    // again instead of served.
    wesv_disconnect_client(x->handle, &rejected->sender);
    free_rx_rec(rejected);
  }
  wake(x);
}

const wesv_xport_ops wesv_ipc_ops{
    wesv_ipc_register_server, wesv_ipc_unregister_server, wesv_ipc_handle_event, wesv_ipc_close,
    wesv_ipc_addr_len,        wesv_ipc_open,              wesv_ipc_send,         wesv_ipc_reject_pending,
};
