// Client framework: initialisation, the transport registry, client handles
// and references, service lookups and the server-gone path.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "ipc/wecl/wecl_internal.h"
#include "ipc/wex/wex_codec.h"
#include "ipc/wex/wex_service_object.h"

namespace {

using tp::wecl::Lock;

constexpr uint32_t kBuckets = 16;

using Bucket = wex_list<wecl_client, &wecl_client::bucket_link>;

// The lock covers the lists, the counter and also the refs and retired fields of every client.
// From client_alloc to its last put_client a client is in one list: its bucket while the handle
// can be looked up, retired once it is released but still referenced.
struct Handles {
  velo_mutex lock;
  Bucket buckets[kBuckets];
  Bucket retired;
  uint32_t counter;  // the last handle tried
};

constinit std::atomic<bool> g_initialised{false};
constinit Handles g_handles{};
constinit tp::wecl::Registry g_registry{};

Bucket& bucket_of(wex_client_handle handle) {
  return g_handles.buckets[handle % kBuckets];
}

bool handle_in_use(wex_client_handle handle) {
  return bucket_of(handle).find([&](const wecl_client* c) { return c->handle == handle; }) !=
         nullptr;
}

// The target hook of the first initialisation: nothing to set up here.
void wecl_os_init() {}

bool is_registered(const wecl_xport_ops* ops, void* data) {
  for (uint32_t i = 0; i < g_registry.count; ++i) {
    if (g_registry.rows[i].ops == ops && g_registry.rows[i].data == data) return true;
  }
  return false;
}

bool id_in_use(uint8_t id) {
  for (uint32_t i = 0; i < g_registry.count; ++i) {
    if (g_registry.rows[i].id == id) return true;
  }
  return false;
}

// Runs for a client that is off its list and has no references left, without the handle lock, so
// release_cb may call back into the framework. The signal is let go before release_cb runs, and
// nothing here touches it afterwards.
void free_client(wecl_client* client) {
  if (client->notifier_sig != nullptr) wex_os_sig_deinit(client->notifier_sig);
  if (client->release_cb != nullptr) client->release_cb(client->release_data);
  while (wecl_xport_handle* xh = client->xports.pop_front()) delete xh;
  delete client;
}

}  // namespace

namespace tp::wecl {

Registry& registry() {
  return g_registry;
}

bool initialised() {
  return g_initialised.load(std::memory_order_acquire);
}

int32_t client_alloc(const wex_idl_service_object* service, uint8_t kind, wex_os_sig* sig,
                     wex_ind_cb ind_cb, void* ind_data, wecl_client** out) {
  if (!initialised()) return WECL_ERR_NOT_INIT;
  auto* client = new (std::nothrow) wecl_client{};
  if (client == nullptr) return WECL_ERR_NO_MEMORY;
  if (kind == WECL_STATE_CONNECTED) {
    client->next_txn_id = 1;
    client->accepting = 1;
    client->ind_cb = ind_cb;
    client->ind_data = ind_data;
  } else if (sig != nullptr) {
    wex_os_sig_init(sig);
    if (sig->valid == 0) {
      delete client;
      return WECL_ERR_BAD_WAIT_OBJECT;
    }
    client->notifier_sig = sig;
  }
  client->service = service;
  client->state = kind;
  // This reference stands for the handle; each port adds one in open_xport.
  client->refs = 1;
  {
    Lock lock(&g_handles.lock);
    // The counter wraps from 0xFFFFFFFF to 0, which is skipped so that no client has it, and goes
    // on past handles still in a bucket. The search and the push share one hold of the lock;
    // otherwise two threads could take the same number.
    do {
      client->handle = ++g_handles.counter;
    } while (client->handle == 0 || handle_in_use(client->handle));
    bucket_of(client->handle).push_back(client);
  }
  *out = client;
  return WECL_NO_ERR;
}

// Finds the client and takes a reference that the caller gives back with put_client. With |retire|
// the client leaves its bucket in the same hold of the lock, so of two racing releases only one
// gets the client and the other gets null; references already taken stay good.
wecl_client* get_client(wex_client_handle handle, bool retire) {
  Lock lock(&g_handles.lock);
  Bucket& bucket = bucket_of(handle);
  wecl_client* client = bucket.find([&](const wecl_client* c) { return c->handle == handle; });
  if (client == nullptr || client->refs < 0) return nullptr;
  ++client->refs;
  if (retire) {
    // Both lists use bucket_link, so the client has to leave one before it joins the other.
    bucket.remove(client);
    g_handles.retired.push_back(client);
    client->retired = true;
  }
  return client;
}

void take_ref(wecl_client* client) {
  Lock lock(&g_handles.lock);
  ++client->refs;
}

// The count reaches 0 and the client leaves its list in one hold of the lock, so get_client cannot
// find a client that is about to be freed.
void put_client(wecl_client* client) {
  {
    Lock lock(&g_handles.lock);
    if (--client->refs > 0) return;
    (client->retired ? g_handles.retired : bucket_of(client->handle)).remove(client);
  }
  free_client(client);
}

wecl_xport_handle* open_xport(wecl_client* client, const XportRow& row, uint32_t service_id,
                              uint32_t idl_version, uint32_t max_msg_len) {
  auto* xh = new (std::nothrow) wecl_xport_handle{};
  if (xh == nullptr) return nullptr;
  xh->ops = row.ops;
  xh->addr_len = std::min(row.ops->addr_len(), WECL_MAX_ADDR_LEN);
  // Taken before the open, since the transport's thread may report events for the client as soon
  // as the port exists. The failure path below gives it back, or else wecl_port_closed or
  // close_xports does.
  take_ref(client);
  {
    Lock lock(&client->client_lock);
    client->xports.push_back(xh);
  }
  void* xport = row.ops->open(row.data, client, service_id, idl_version,
                              max_msg_len != 0 ? client->server_addr : nullptr, max_msg_len);
  if (xport == nullptr) {
    {
      Lock lock(&client->client_lock);
      client->xports.remove(xh);
    }
    delete xh;
    put_client(client);
    return nullptr;
  }
  Lock lock(&client->client_lock);
  xh->xport = xport;
  return xh;
}

void close_xports(wecl_client* client) {
  uint32_t lost = 0;
  {
    // Closed under the client lock: a port the router closes meanwhile
    // cannot free the transport record under the close.
    Lock lock(&client->client_lock);
    for (wecl_xport_handle* xh = client->xports.head; xh != nullptr;
         xh = decltype(client->xports)::next(xh)) {
      // Clearing xport first marks the port as closed by the client: wecl_port_closed then finds
      // no match and drops the port's reference.
      if (void* xport = std::exchange(xh->xport, nullptr)) xh->ops->close(xport);
    }
    lost = std::exchange(client->lost_ports, 0);
  }
  // Ports that the transport closed have had their wecl_port_closed already, so their references
  // end here. With two ports, one of them lost, this loop runs once and the other reference goes
  // in wecl_port_closed. The client lock is released by now, as the last put frees the client that
  // holds it.
  for (; lost != 0; --lost) put_client(client);
}

// A connected client learns of the loss once: the first call moves the state to
// WECL_STATE_SERVER_GONE, and later ones return. A null |addr| matches any server, as when the
// port itself is lost; another server's address changes nothing.
void server_gone(wecl_client* client, const void* addr, int32_t error) {
  wex_error_cb cb = nullptr;
  void* cb_data = nullptr;
  {
    Lock lock(&client->client_lock);
    if (client->state == WECL_STATE_CONNECTED) {
      if (addr != nullptr && std::memcmp(addr, client->server_addr, client->addr_len) != 0) return;
      client->state = WECL_STATE_SERVER_GONE;
      std::memset(client->server_addr, 0, sizeof client->server_addr);
      cb = client->error_cb;
      cb_data = client->error_data;
      if (cb == nullptr) client->flag = 1;
    } else if (client->state == WECL_STATE_NOTIFIER) {
      wex_os_sig_set(client->notifier_sig);
      return;
    } else {
      return;
    }
  }
  if (cb != nullptr) cb(client->handle, error, cb_data);
  drop_tx_queue(client, error);
}

}  // namespace tp::wecl

using namespace tp::wecl;

void wecl_init() {
  if (g_initialised.load(std::memory_order_acquire)) return;
  wecl_os_init();
  g_initialised.store(true, std::memory_order_release);
}

void wecl_register_xport(const wecl_xport_ops* ops, void* xport_data) {
  if (ops == nullptr || ops->open == nullptr || ops->send == nullptr || ops->close == nullptr ||
      ops->lookup == nullptr || ops->addr_len == nullptr || !initialised()) {
    return;
  }
  Lock lock(&g_registry.lock);
  if (g_registry.count >= WECL_MAX_XPORTS || is_registered(ops, xport_data)) return;
  // Ids wrap from 255 to 0, so one may still be held; with at most four rows the search ends after
  // a few steps.
  uint8_t id = g_registry.next_id;
  while (id_in_use(id)) ++id;
  g_registry.rows[g_registry.count++] = XportRow{ops, xport_data, id};
  g_registry.next_id = static_cast<uint8_t>(id + 1);
}

int32_t wecl_lookup_services(const wex_idl_service_object* service, wecl_service_info* infos,
                             uint32_t* count, uint32_t* total) {
  if (total == nullptr) return WECL_ERR_BAD_ARG;
  uint32_t service_id = 0;
  uint32_t idl_version = 0;
  if (int32_t rc = wex_idl_get_service_id(service, &service_id); rc != 0) return rc;
  if (int32_t rc = wex_idl_get_idl_version(service, &idl_version); rc != 0) return rc;
  const uint32_t room = (infos != nullptr && count != nullptr) ? *count : 0;
  uint32_t written = 0;
  *total = 0;
  {
    Lock lock(&g_registry.lock);
    for (uint32_t i = 0; i < g_registry.count; ++i) {
      const XportRow& row = g_registry.rows[i];
      // written never exceeds room, so this cannot wrap. With room for 3 and 2 written, the next
      // transport is offered 1; if it reports 5, written becomes 3. Once full, transports are
      // still asked, with nulls, for the total.
      uint32_t left = room - written;
      const bool fill = left != 0;
      *total += row.ops->lookup(row.data, row.id, service_id, idl_version, fill ? &left : nullptr,
                                fill ? infos + written : nullptr);
      // A transport's count is not trusted beyond the room it was given.
      if (fill) written += std::min(left, room - written);
    }
  }
  if (count != nullptr) *count = written;
  return *total != 0 ? WECL_NO_ERR : WECL_ERR_SERVER_GONE;
}

int32_t wecl_find_service(const wex_idl_service_object* service, uint32_t instance,
                          wecl_service_info* out) {
  if (service == nullptr || out == nullptr) return WECL_ERR_BAD_ARG;
  uint32_t total = 0;
  if (instance == WECL_ANY_INSTANCE) {
    uint32_t count = 1;
    const int32_t rc = wecl_lookup_services(service, out, &count, &total);
    return rc == 0 && count == 0 ? WECL_ERR_SERVER_GONE : rc;
  }
  if (int32_t rc = wecl_lookup_services(service, nullptr, nullptr, &total); rc != 0) return rc;
  auto* infos = static_cast<wecl_service_info*>(std::calloc(total, sizeof(wecl_service_info)));
  if (infos == nullptr) return WECL_ERR_NO_MEMORY;
  uint32_t count = total;
  // Servers may come and go between the two lookups: the array keeps the first total as its limit,
  // and count ends as the number written, so only filled records are compared.
  int32_t rc = wecl_lookup_services(service, infos, &count, &total);
  if (rc == 0) {
    rc = WECL_ERR_SERVER_GONE;
    for (uint32_t i = 0; i < count; ++i) {
      if (instance <= 0xFF && infos[i].instance_id == instance) {
        *out = infos[i];
        rc = WECL_NO_ERR;
        break;
      }
    }
  }
  std::free(infos);
  return rc;
}

int32_t wecl_decode(wex_client_handle handle, uint32_t type, uint32_t msg_id, const void* payload,
                    uint32_t len, void* c_struct, uint32_t c_struct_len) {
  wecl_client* client = get_client(handle, false);
  if (client == nullptr) return WECL_ERR_BAD_HANDLE;
  const int32_t rc =
      wex_idl_decode_msg(client->service, type, msg_id, payload, len, c_struct, c_struct_len);
  put_client(client);
  return rc;
}

int32_t wecl_set_error_cb(wex_client_handle handle, wex_error_cb cb, void* data) {
  if (cb == nullptr) return WECL_ERR_BAD_ARG;
  wecl_client* client = get_client(handle, false);
  if (client == nullptr) return WECL_ERR_BAD_HANDLE;
  int32_t rc = WECL_NO_ERR;
  bool gone = false;
  {
    Lock lock(&client->client_lock);
    if (client->state == WECL_STATE_NOTIFIER) {
      rc = WECL_ERR_BAD_HANDLE;
    } else {
      client->error_cb = cb;
      client->error_data = data;
      // Read in the same hold of the lock that stores the callback: either the server is already
      // gone and cb runs below, or server_gone finds it stored later. Neither way loses the
      // report.
      gone = client->state == WECL_STATE_SERVER_GONE;
    }
  }
  if (gone) cb(handle, WECL_ERR_SERVER_GONE, data);
  put_client(client);
  return rc;
}

void wecl_on_new_server(wecl_client* client) {
  if (client == nullptr) return;
  Lock lock(&client->client_lock);
  if (client->state != WECL_STATE_NOTIFIER) return;
  client->flag = 1;
  wex_os_sig_set(client->notifier_sig);
}

void wecl_on_server_gone(wecl_client* client, const void* server_addr) {
  if (client != nullptr) server_gone(client, server_addr, WECL_ERR_SERVER_GONE);
}

void wecl_on_resume(wecl_client* client) {
  if (client != nullptr) tx_pending(client);
}

void wecl_port_closed(wecl_client* client, void* xport) {
  if (client == nullptr) return;
  bool lost = false;
  {
    Lock lock(&client->client_lock);
    // Records whose port is closed or not yet open have a null xport, so a null argument must
    // match none of them.
    wecl_xport_handle* xh = client->xports.find(
        [xport](const wecl_xport_handle* h) { return xport != nullptr && h->xport == xport; });
    // Still open here: the router closed it, not the client.
    if (xh != nullptr) {
      xh->xport = nullptr;
      ++client->lost_ports;
      lost = true;
    }
  }
  if (lost) {
    server_gone(client, nullptr, WECL_ERR_SERVER_GONE);
  } else {
    // Outside the client lock, because this may free the client together with the lock.
    put_client(client);
  }
}
