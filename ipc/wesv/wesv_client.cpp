// Service framework: clients (connect, disconnect, resume, lookup) and the
// transactions of their requests.
//
// A transaction is retired exactly once: retiring looks it up by handle
// under the transaction lock and does nothing when it is already gone, so a
// handler that answered (even with a send that failed) and then returned an
// error cannot put its record into the pool twice.
#include <cstdlib>
#include <cstring>

#include "ipc/wesv/wesv_internal.h"

namespace {

using tp::wesv::Lock;

wesv_client* new_client(wesv_xport_handle* handle, const void* addr) {
  auto* client = static_cast<wesv_client*>(std::calloc(1, sizeof(wesv_client)));
  if (client == nullptr) return nullptr;
  for (wesv_txn& txn : client->own) {
    txn.pooled = 1;
    txn.client = client;
    client->pool.push_back(&txn);
  }
  client->xport = handle;
  client->service = handle->service;
  std::memcpy(client->addr, addr, handle->addr_len);
  client->next_ind_id = 1;
  return client;
}

// Unlinks and frees |txn|; caller holds txn_lock.
void retire_locked(wesv_txn* txn) {
  wesv_g.txns.remove(txn);
  wesv_client* client = txn->client;
  client->txns.remove(txn);
  if (txn->pooled != 0) {
    client->pool.push_back(txn);
  } else {
    std::free(txn);
  }
}

bool same_addr(const wesv_xport_handle* handle, const uint8_t* stored, const void* addr) {
  return std::memcmp(stored, addr, handle->addr_len) == 0;
}

wesv_client* find_client_by_handle_locked(wesv_client_handle handle) {
  return wesv_g.clients.find([&](const wesv_client* c) { return c->handle == handle; });
}

}  // namespace

namespace tp::wesv {

wesv_client* find_client_locked(const wesv_xport_handle* handle, const void* addr) {
  return handle->service->clients.find(
      [&](const wesv_client* c) { return c->xport == handle && same_addr(handle, c->addr, addr); });
}

wesv_txn_handle take_txn(wesv_client* client, uint16_t txn_id, uint16_t msg_id) {
  Lock lock(&wesv_g.txn_lock);
  wesv_txn* txn = client->pool.pop_front();
  if (txn == nullptr) {
    txn = static_cast<wesv_txn*>(std::calloc(1, sizeof(wesv_txn)));
    if (txn == nullptr) return 0;
    txn->client = client;
  }
  txn->handle = next_handle(&wesv_g.last_txn_handle, wesv_g.txns);
  txn->txn_id = txn_id;
  txn->msg_id = msg_id;
  client->txns.push_back(txn);
  wesv_g.txns.push_back(txn);
  return txn->handle;
}

wesv_txn* find_txn_locked(wesv_txn_handle txn) {
  return wesv_g.txns.find([&](const wesv_txn* t) { return t->handle == txn; });
}

bool retire_txn_locked(wesv_txn_handle handle, uint16_t* txn_id) {
  wesv_txn* txn = find_txn_locked(handle);
  if (txn == nullptr) return false;
  *txn_id = txn->txn_id;
  retire_locked(txn);
  return true;
}

}  // namespace tp::wesv

void wesv_free_client(wesv_client* client) {
  {
    Lock lock(&wesv_g.client_lock);
    client->service->clients.remove(client);
    wesv_g.clients.remove(client);
  }
  {
    Lock lock(&wesv_g.txn_lock);
    while (wesv_txn* txn = client->txns.head) retire_locked(txn);
  }
  std::free(client);
}

uint32_t wesv_connect_client(wesv_xport_handle* handle, const void* addr) {
  if (handle == nullptr || addr == nullptr || handle->service == nullptr) return WESV_ERR_INTERNAL;
  wesv_service* svc = handle->service;
  wesv_client* client = nullptr;
  {
    Lock lock(&wesv_g.client_lock);
    if (tp::wesv::find_client_locked(handle, addr) != nullptr) return WESV_SUCCESS;
    client = new_client(handle, addr);
    if (client == nullptr) return WESV_ERR_NO_MEMORY;
    client->handle = tp::wesv::next_handle(&wesv_g.last_client_handle, wesv_g.clients);
    svc->clients.push_back(client);
    wesv_g.clients.push_back(client);
  }
  const wesv_client_handle client_handle = client->handle;
  void* cookie = nullptr;
  const uint32_t answer = svc->connect(client_handle, svc->cookie, &cookie);
  if (answer != WESV_CONNECT_ACCEPT) {
    wesv_free_client(client);
    return answer == WESV_CONNECT_NO_RESOURCES ? WESV_ERR_NO_MEMORY : WESV_ERR_GONE;
  }
  Lock lock(&wesv_g.client_lock);
  client = find_client_by_handle_locked(client_handle);
  if (client == nullptr) return WESV_ERR_INTERNAL;
  client->cookie = cookie;
  return WESV_SUCCESS;
}

uint32_t wesv_disconnect_client(wesv_xport_handle* handle, const void* addr) {
  if (handle == nullptr || addr == nullptr || handle->service == nullptr) return WESV_ERR_INTERNAL;
  wesv_service* svc = handle->service;
  wesv_client* client = nullptr;
  {
    Lock lock(&wesv_g.client_lock);
    client = tp::wesv::find_client_locked(handle, addr);
  }
  if (client == nullptr) return WESV_SUCCESS;
  void* cookie = client->cookie;
  // Freed first: once the service hears of it, no send can reach it.
  wesv_free_client(client);
  svc->disconnect(cookie, svc->cookie);
  return WESV_SUCCESS;
}

void wesv_resume_client(wesv_xport_handle* handle, const void* addr) {
  if (handle == nullptr || addr == nullptr || handle->service == nullptr) return;
  wesv_service* svc = handle->service;
  if (svc->resume == nullptr) return;
  wesv_client_handle client_handle = 0;
  void* cookie = nullptr;
  {
    Lock lock(&wesv_g.client_lock);
    const wesv_client* client = tp::wesv::find_client_locked(handle, addr);
    if (client == nullptr) return;
    client_handle = client->handle;
    cookie = client->cookie;
  }
  svc->resume(client_handle, cookie, svc->cookie);
}

bool wesv_find_client(wesv_xport_handle* handle, const void* addr) {
  if (handle == nullptr || addr == nullptr) return false;
  // Called from a transport's own thread: the service lock keeps a failed
  // registration from orphaning the port and freeing its service meanwhile.
  Lock service_lock(&wesv_g.service_lock);
  if (handle->service == nullptr) return false;
  Lock client_lock(&wesv_g.client_lock);
  return tp::wesv::find_client_locked(handle, addr) != nullptr;
}
