// wex service transport: sending, and the per-client queues of messages
// that wait while the router holds a client's flow control.
//
// Order is kept per client: while anything waits, new messages wait behind
// it.  Only messages that must wait are copied.
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "ipc/router/wex_service_transport_internal.h"

ERR_FATAL_SOURCE("wex_service_transport")

namespace tp::wesvipc {
namespace {

bool within_limits(const wesv_ipc_xport* x, const wesv_ipc_client_tx* client, uint32_t len,
                   uint32_t flags) {
  const uint32_t max_msgs = x->options.max_q_msgs;
  const uint32_t max_bytes = x->options.max_q_bytes;
  const bool msgs_ok = (flags & WESV_SEND_MSG_LIMIT) == 0 || client->msgs.count < max_msgs;
  // bytes + len < max, written so that it cannot wrap.
  const bool bytes_ok = (flags & WESV_SEND_BYTE_LIMIT) == 0 || max_bytes == 0 ||
                        (len < max_bytes && client->bytes < max_bytes - len);
  return msgs_ok && bytes_ok;
}

// Sends what waits for |client|; caller holds tx_lock.
void flush_locked(wesv_ipc_xport* x, wesv_ipc_client_tx* client) {
  uint64_t waiting = 0;
  for (auto* m = client->msgs.head; m != nullptr; m = decltype(client->msgs)::next(m)) {
    waiting += m->len;
  }
  if (waiting != client->bytes) {
    ERR_FATAL("Data size mismatched data_in_tx_q_debug=0x%x, data_size_in_tx_q = 0x%x",
              static_cast<uint32_t>(waiting), client->bytes);
  }
  while (wesv_ipc_tx_msg* m = client->msgs.head) {
    if (x->port == nullptr || ipc_router_dak_send(x->port, &client->addr, m->bytes(), m->len) != 0) {
      break;
    }
    client->msgs.remove(m);
    if (m->len > client->bytes) {
      ERR_FATAL("Trying to decrement more than data size. dest->data_size_in_tx_q = 0x%x, buf->len=0x%x",
                client->bytes, m->len);
    }
    client->bytes -= m->len;
    std::free(m);
  }
  if (client->msgs.count != 0 || client->resume_needed == 0) return;
  auto* rec = static_cast<wesv_ipc_rx_rec*>(std::calloc(1, sizeof(wesv_ipc_rx_rec)));
  // Without memory the mark stays, and the next flush tries again.
  if (rec == nullptr) return;
  client->resume_needed = 0;
  rec->sender = client->addr;
  rec->resume = 1;
  queue_rx(x, rec);
}

// Queues a message behind |client|'s waiting ones (creating the client's
// record); caller holds tx_lock.
uint32_t queue_locked(wesv_ipc_xport* x, wesv_ipc_client_tx* client, const ipc_router_addr& dest,
                      const void* msg, uint32_t len, uint32_t flags) {
  if (client == nullptr) {
    client = static_cast<wesv_ipc_client_tx*>(std::calloc(1, sizeof(wesv_ipc_client_tx)));
    if (client == nullptr) return WESV_ERR_UNKNOWN;
    client->addr = dest;
    x->clients.push_back(client);
  }
  if (!within_limits(x, client, len, flags)) {
    client->resume_needed = 1;
    return WESV_ERR_LIMIT;
  }
  auto* m = static_cast<wesv_ipc_tx_msg*>(std::malloc(sizeof(wesv_ipc_tx_msg) + len));
  if (m == nullptr) return WESV_ERR_NO_MEMORY;
  m->len = len;
  std::memcpy(m->bytes(), msg, len);
  client->msgs.push_back(m);
  client->bytes += len;
  flush_locked(x, client);
  return WESV_SUCCESS;
}

}  // namespace

wesv_ipc_client_tx* find_client_locked(wesv_ipc_xport* x, const ipc_router_addr& addr) {
  return x->clients.find([&](const wesv_ipc_client_tx* c) { return same_addr(c->addr, addr); });
}

void free_client_locked(wesv_ipc_xport* x, wesv_ipc_client_tx* client) {
  while (wesv_ipc_tx_msg* m = client->msgs.pop_front()) std::free(m);
  x->clients.remove(client);
  std::free(client);
}

}  // namespace tp::wesvipc

void wesv_ipc_flush_client(wesv_ipc_xport* x, const ipc_router_addr* addr) {
  tp::wesvipc::Lock lock(&x->tx_lock);
  if (wesv_ipc_client_tx* client = tp::wesvipc::find_client_locked(x, *addr)) {
    tp::wesvipc::flush_locked(x, client);
  }
}

uint32_t wesv_ipc_send(void* xport, const void* addr, const void* msg, uint32_t len,
                       uint32_t flags, uintptr_t /*client_word*/) {
  if (xport == nullptr || addr == nullptr || msg == nullptr || len == 0) return WESV_ERR_INTERNAL;
  auto* x = static_cast<wesv_ipc_xport*>(xport);
  ipc_router_addr dest{};
  std::memcpy(&dest, addr, sizeof dest);
  tp::wesvipc::Lock lock(&x->tx_lock);
  if (x->port == nullptr) return WESV_ERR_GONE;
  wesv_ipc_client_tx* client = tp::wesvipc::find_client_locked(x, dest);
  if (client == nullptr || client->msgs.count == 0) {
    const int sent = ipc_router_dak_send(x->port, &dest, msg, len);
    if (sent == 0) {
      if (client != nullptr) tp::wesvipc::flush_locked(x, client);
      return WESV_SUCCESS;
    }
    if (sent == IPC_ROUTER_DEST_GONE) return WESV_ERR_GONE;
    if (sent != IPC_ROUTER_FLOW_CONTROL) return WESV_ERR_INTERNAL;
  }
  return tp::wesvipc::queue_locked(x, client, dest, msg, len, flags);
}
