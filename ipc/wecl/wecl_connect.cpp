// Client framework: connecting to a server, waiting for one, notifiers and
// releasing clients.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "ipc/wecl/wecl_internal.h"
#include "ipc/wex/wex_service_object.h"

namespace {

using tp::wecl::Lock;

struct ServiceIds {
  uint32_t id;
  uint32_t idl_version;
};

int32_t read_ids(const wex_idl_service_object* service, ServiceIds* out) {
  if (int32_t rc = wex_idl_get_service_id(service, &out->id); rc != 0) return rc;
  return wex_idl_get_idl_version(service, &out->idl_version);
}

// Whether a transport still knows the server of |info|: the servers are
// looked up whole (again when their number changed meanwhile).
int32_t server_exists(const wex_idl_service_object* service, const wecl_service_info& info,
                      uint32_t addr_len) {
  for (;;) {
    uint32_t total = 0;
    if (int32_t rc = wecl_lookup_services(service, nullptr, nullptr, &total); rc != 0) return rc;
    auto* infos = static_cast<wecl_service_info*>(std::calloc(total, sizeof(wecl_service_info)));
    if (infos == nullptr) return WECL_ERR_NO_MEMORY;
    uint32_t count = total;
    int32_t rc = wecl_lookup_services(service, infos, &count, &total);
    if (rc == 0 && count != total) {
      std::free(infos);
      continue;
    }
    if (rc == 0) {
      rc = WECL_ERR_SERVER_GONE;
      for (uint32_t i = 0; i < count; ++i) {
        if (infos[i].xport_id == info.xport_id &&
            std::memcmp(infos[i].addr, info.addr, addr_len) == 0) {
          rc = WECL_NO_ERR;
        }
      }
    }
    std::free(infos);
    return rc;
  }
}

int32_t find_and_connect(const wex_idl_service_object* service, uint32_t instance,
                         wex_ind_cb ind_cb, void* ind_data, const wex_os_params* os_params,
                         wex_client_handle* out) {
  wecl_service_info info{};
  const int32_t rc = wecl_find_service(service, instance, &info);
  return rc != 0 ? rc : wecl_connect(&info, service, ind_cb, ind_data, os_params, out);
}

// What wecl_release() waits on; shared with the release-complete callback,
// which may still be setting the signal when the waiter sees the word: the
// last of the two frees it.
struct ReleaseWait {
  wex_os_sig sig;
  std::atomic<int32_t> word{WECL_ERR_TIMEOUT};
  std::atomic<int> refs{2};
};

void put_release_wait(ReleaseWait* wait) {
  if (wait->refs.fetch_sub(1) != 1) return;
  wex_os_sig_deinit(&wait->sig);
  delete wait;
}

void wecl_release_done_cb(void* data) {
  auto* wait = static_cast<ReleaseWait*>(data);
  wait->word.store(WECL_NO_ERR);
  wex_os_sig_set(&wait->sig);
  put_release_wait(wait);
}

}  // namespace

using namespace tp::wecl;

namespace {

// Whether the router closed a port of |notifier| on its own: it no longer
// hears every announcement.
bool lost_a_port(wex_client_handle notifier) {
  wecl_client* client = get_client(notifier, false);
  if (client == nullptr) return false;
  bool lost = false;
  {
    Lock lock(&client->client_lock);
    lost = client->lost_ports != 0;
  }
  put_client(client);
  return lost;
}

// Replaces |*notifier|, which lost a port, by a new one on the same wait
// object; a time-out keeps its deadline (-3 once it has passed).  The old
// notifier is freed before the object is set up again.
int32_t renew_notifier(const wex_idl_service_object* service, wex_os_sig* sig,
                       wex_client_handle* notifier, uint32_t* timeout_ms) {
  const bool timed = *timeout_ms != 0 && sig->timer_defined != 0;
  if (timed) *timeout_ms = timer_get(&sig->timer, T_MSEC);
  wecl_release(std::exchange(*notifier, 0));
  if (timed && *timeout_ms == 0) return WECL_ERR_TIMEOUT;
  return wecl_notifier_create(service, sig, notifier);
}

}  // namespace

int32_t wecl_connect(const wecl_service_info* info, const wex_idl_service_object* service,
                     wex_ind_cb ind_cb, void* ind_data, const wex_os_params* /*os_params*/,
                     wex_client_handle* out) {
  if (info == nullptr || out == nullptr) return WECL_ERR_BAD_ARG;
  ServiceIds ids{};
  uint32_t max_len = 0;
  if (int32_t rc = read_ids(service, &ids); rc != 0) return rc;
  if (int32_t rc = wex_idl_get_max_msg_len(service, &max_len); rc != 0) return rc;
  wecl_client* client = nullptr;
  if (int32_t rc = client_alloc(service, WECL_STATE_CONNECTED, nullptr, ind_cb, ind_data, &client);
      rc != 0) {
    return rc;
  }
  int32_t rc = WECL_NO_ERR;
  {
    Registry& reg = registry();
    Lock lock(&reg.lock);
    const XportRow* row = nullptr;
    for (uint32_t i = 0; i < reg.count; ++i) {
      if (reg.rows[i].id == info->xport_id) row = &reg.rows[i];
    }
    if (row == nullptr) {
      rc = WECL_ERR_BAD_ARG;
    } else {
      // The address is in place before the port opens, so that no event of
      // the port finds the client without it.
      {
        Lock client_lock(&client->client_lock);
        client->addr_len = std::min(row->ops->addr_len(), WECL_MAX_ADDR_LEN);
        std::memcpy(client->server_addr, info->addr, client->addr_len);
      }
      if (open_xport(client, *row, ids.id, ids.idl_version, max_len) == nullptr) {
        rc = WECL_ERR_TRANSPORT;
      }
    }
  }
  if (rc == 0) rc = server_exists(service, *info, client->addr_len);
  if (rc == 0) {
    *out = client->handle;
  } else {
    close_xports(client);
  }
  // From here the client lives as long as its port.
  put_client(client);
  return rc;
}

int32_t wecl_connect_wait(const wex_idl_service_object* service, uint32_t instance,
                          wex_ind_cb ind_cb, void* ind_data, const wex_os_params* os_params,
                          uint32_t timeout_ms, wex_client_handle* out) {
  if (service == nullptr || out == nullptr) return WECL_ERR_BAD_ARG;
  int32_t rc = find_and_connect(service, instance, ind_cb, ind_data, os_params, out);
  if (rc != WECL_ERR_SERVER_GONE) return rc;
  // The notifier holds this frame's object until wecl_release() below, which
  // returns only once the notifier is freed and nothing can set it any more.
  wex_os_sig sig{};
  wex_os_params_default(&sig.params);
  wex_client_handle notifier = 0;
  if (rc = wecl_notifier_create(service, &sig, &notifier); rc != 0) return rc;
  for (;;) {
    wex_os_sig_clear(&sig);
    rc = find_and_connect(service, instance, ind_cb, ind_data, os_params, out);
    if (rc != WECL_ERR_SERVER_GONE) break;
    wex_os_sig_wait(&sig, timeout_ms);
    if (sig.timed_out != 0) {
      rc = WECL_ERR_TIMEOUT;
      break;
    }
    if (lost_a_port(notifier)) {
      rc = renew_notifier(service, &sig, &notifier, &timeout_ms);
      if (rc != 0) break;
    }
  }
  if (notifier != 0) wecl_release(notifier);
  return rc;
}

int32_t wecl_notifier_create(const wex_idl_service_object* service, wex_os_sig* sig,
                             wex_client_handle* out) {
  if (service == nullptr || out == nullptr) return WECL_ERR_BAD_ARG;
  ServiceIds ids{};
  if (int32_t rc = read_ids(service, &ids); rc != 0) return rc;
  wecl_client* client = nullptr;
  if (int32_t rc = client_alloc(service, WECL_STATE_NOTIFIER, sig, nullptr, nullptr, &client);
      rc != 0) {
    return rc;
  }
  uint32_t opened = 0;
  {
    Registry& reg = registry();
    Lock lock(&reg.lock);
    for (uint32_t i = 0; i < reg.count; ++i) {
      const XportRow& row = reg.rows[i];
      if (open_xport(client, row, ids.id, ids.idl_version, 0) == nullptr) continue;
      ++opened;
      if (row.ops->lookup(row.data, row.id, ids.id, ids.idl_version, nullptr, nullptr) != 0) {
        Lock client_lock(&client->client_lock);
        client->flag = 1;
        wex_os_sig_set(client->notifier_sig);
      }
    }
  }
  const wex_client_handle handle = client->handle;
  put_client(client);
  if (opened == 0) return WECL_ERR_TRANSPORT;
  *out = handle;
  return WECL_NO_ERR;
}

int32_t wecl_release_async(wex_client_handle handle, wecl_release_cb cb, void* data) {
  wecl_client* client = get_client(handle, true);
  if (client == nullptr) return WECL_ERR_BAD_HANDLE;
  {
    Lock lock(&client->txq_lock);
    client->accepting = 0;
  }
  drop_tx_queue(client, WECL_ERR_RELEASED);
  {
    Lock lock(&client->client_lock);
    client->release_cb = cb;
    client->release_data = data;
  }
  close_xports(client);
  put_client(client);
  return WECL_NO_ERR;
}

int32_t wecl_release(wex_client_handle handle) {
  auto* wait = new (std::nothrow) ReleaseWait{};
  if (wait == nullptr) return WECL_ERR_BAD_WAIT_OBJECT;
  wex_os_params_default(&wait->sig.params);
  wait->sig.params.timer_mask = 0;  // waits without a time limit
  wex_os_sig_init(&wait->sig);
  if (wait->sig.valid == 0) {
    delete wait;
    return WECL_ERR_BAD_WAIT_OBJECT;
  }
  wex_os_sig_clear(&wait->sig);
  if (int32_t rc = wecl_release_async(handle, wecl_release_done_cb, wait); rc != 0) {
    wait->refs.store(1);
    put_release_wait(wait);
    return rc;
  }
  while (wait->word.load() == WECL_ERR_TIMEOUT) {
    wex_os_sig_wait(&wait->sig, 0);
    wex_os_sig_clear(&wait->sig);
  }
  put_release_wait(wait);
  return WECL_NO_ERR;
}
