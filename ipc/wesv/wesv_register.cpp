// Service framework: transports, service registration, the service task's
// event entry and the end of a transport port.
//
// A registration that announces nothing closes the ports it opened; their
// closure is still reported later, so those handles wait on the orphan list
// (without a service) until then instead of being freed under the transport.
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "ipc/wesv/wesv_internal.h"
#include "ipc/wex/wex_service_object.h"

// Keeps a table of transports and builds each service from its description and options, with a
// port on every transport that opens one. Registration fills a private record, opens and announces
// the ports, and links the record into the global list only when that worked, so a handle exists
// just for finished services. Events and deferred answers then reach the ports by way of that
// handle. A closure report runs the other way: it drops the port's clients, then the port, and
// with the last port the service itself. The service lock guards the lists but is released around
// calls into transports and callbacks, because those may come back here and take it.
ERR_FATAL_SOURCE("wesv_os")

constinit wesv_state wesv_g{};

namespace {

using tp::wesv::Lock;

// Copies, checks and sorts a handler table into |svc|.
uint32_t take_handler_table(wesv_service* svc, const wex_svc_options& opt) {
  // The table is copied because sorting reorders it and the caller's is const. A failure after the
  // allocation leaves the copy in the record, where free_service() releases it.
  if (opt.handlers == nullptr || opt.handler_count == 0) return WESV_ERR_BAD_ARG;
  const size_t bytes = sizeof(wesv_handler_entry) * opt.handler_count;
  svc->handlers = static_cast<wesv_handler_entry*>(std::malloc(bytes));
  if (svc->handlers == nullptr) return WESV_ERR_NO_MEMORY;
  std::memcpy(svc->handlers, opt.handlers, bytes);
  svc->handler_count = opt.handler_count;
  wesv_sort_handlers(svc->handlers, svc->handler_count);
  for (uint16_t i = 0; i < svc->handler_count; ++i) {
    if (svc->handlers[i].handler == nullptr) return WESV_ERR_BAD_ARG;
  }
  return WESV_SUCCESS;
}

// With no transports registered the answer is true; such a registration fails later, when no port
// can be announced.
bool every_xport_resolves() {
  Lock lock(&wesv_g.service_lock);
  for (uint32_t i = 0; i < wesv_g.xport_count; ++i) {
    if (wesv_g.xports[i].ops->resolve_deferred == nullptr) return false;
  }
  return true;
}

// Applies the options the flag word selects.
uint32_t apply_options(wesv_service* svc, const wex_svc_options& opt) {
  // Options whose flag is clear leave the record as it was: zero, or the default set at
  // registration.
  if ((opt.flags & WEX_SVC_OPT_MAX_Q_BYTES) != 0) svc->xport_options.max_q_bytes = opt.max_q_bytes;
  // The major version already fills the low byte, so the instance is merged in above it: major 1
  // with instance 2 gives 0x0201. Instance bits above the low eight are dropped.
  if ((opt.flags & WEX_SVC_OPT_INSTANCE) != 0) svc->instance_word |= (opt.instance_id & 0xFF) << 8;
  // A limit of 0 counts as not given and keeps the default.
  if ((opt.flags & WEX_SVC_OPT_MAX_Q_MSGS) != 0 && opt.max_q_msgs != 0) {
    svc->xport_options.max_q_msgs = opt.max_q_msgs;
  }
  if ((opt.flags & WEX_SVC_OPT_PORT_OPTION) != 0) {
    svc->xport_options.port_option = opt.port_option;
    svc->xport_options.port_option_valid = 1;
  }
  if ((opt.flags & WEX_SVC_OPT_UNSUPPORTED) != 0) return WESV_ERR_UNSUPPORTED;
  if ((opt.flags & WEX_SVC_OPT_RAW_REQUEST) != 0) svc->raw_request = opt.raw_request;
  if ((opt.flags & WEX_SVC_OPT_RESUME) != 0) svc->resume = opt.resume;
  if ((opt.flags & WEX_SVC_OPT_HANDLERS) != 0) {
    const uint32_t result = take_handler_table(svc, opt);
    if (result != WESV_SUCCESS) return result;
  }
  if ((opt.flags & WEX_SVC_OPT_OBSERVER) != 0) svc->observer = opt.observer;
  if ((opt.flags & WEX_SVC_OPT_RECORD_OBSERVER) != 0) svc->record_observer = opt.record_observer;
  if ((opt.flags & WEX_SVC_OPT_DEFERRED_CONNECT) != 0) {
    if (!every_xport_resolves()) return WESV_ERR_UNSUPPORTED;
    svc->deferred_connect = 1;
  }
  return WESV_SUCCESS;
}

// Takes a record at any stage of setup, since it starts zeroed and freeing null does nothing. The
// port handles are not freed here; they must already be closed, orphaned or freed.
void free_service(wesv_service* svc) {
  std::free(svc->handlers);
  std::free(svc->xports);
  std::free(svc);
}

// The registered transports, as they are now.
uint32_t snapshot_xports(wesv_xport_row* rows) {
  // The rows are copied out so that the ports can be opened without holding the lock. The caller's
  // array needs room for WESV_MAX_XPORTS rows.
  Lock lock(&wesv_g.service_lock);
  std::memcpy(rows, wesv_g.xports, sizeof(rows[0]) * wesv_g.xport_count);
  return wesv_g.xport_count;
}

// Opens a port on each of |rows| and announces the service there.  Returns
// whether any announcement succeeded.
bool open_ports(wesv_service* svc, const wesv_xport_row* rows, uint32_t row_count,
                const wex_os_params* os_params, uint32_t max_msg_len) {
  bool announced = false;
  for (uint32_t i = 0; i < row_count; ++i) {
    auto* handle = static_cast<wesv_xport_handle*>(std::calloc(1, sizeof(wesv_xport_handle)));
    if (handle == nullptr) continue;
    handle->ops = rows[i].ops;
    // Client records store addresses in a fixed array, so the length is capped at its size; a
    // transport without the hook gets length 0.
    const uint32_t addr_len = rows[i].ops->addr_len != nullptr ? rows[i].ops->addr_len() : 0;
    handle->addr_len = addr_len < WESV_MAX_ADDR_LEN ? addr_len : WESV_MAX_ADDR_LEN;
    // Set before the port is opened, because the transport receives the handle in that call.
    handle->service = svc;
    handle->xport = rows[i].ops->open(rows[i].data, handle, os_params, max_msg_len + WEX_HEADER_LEN,
                                      &svc->xport_options);
    if (handle->xport == nullptr) {
      std::free(handle);
      continue;
    }
    svc->xports[svc->xport_count++] = handle;
    // A port that opens but cannot announce the service stays in the array and is closed only when
    // no other port succeeds either.
    if (handle->ops->register_server != nullptr &&
        handle->ops->register_server(handle->xport, svc->service_id, svc->instance_word) == 0) {
      announced = true;
    }
  }
  return announced;
}

// Orphans and closes the ports of a registration that failed.  A port whose
// transport cannot close is freed at once: no closure will be reported.
void close_ports(wesv_service* svc) {
  {
    // All handles are orphaned before the first close, so a closure reported from within a close
    // call finds its handle on the list. The closing itself runs unlocked, as that report takes
    // the same lock.
    Lock lock(&wesv_g.service_lock);
    for (uint32_t i = 0; i < svc->xport_count; ++i) {
      svc->xports[i]->service = nullptr;
      if (svc->xports[i]->ops->close != nullptr) wesv_g.orphans.push_back(svc->xports[i]);
    }
  }
  for (uint32_t i = 0; i < svc->xport_count; ++i) {
    wesv_xport_handle* handle = svc->xports[i];
    if (handle->ops->close != nullptr) {
      // The handle may already be freed when this returns and must not be touched again.
      handle->ops->close(handle->xport);
    } else {
      std::free(handle);
    }
  }
  svc->xport_count = 0;
}

uint32_t setup_service(wesv_service* svc, const wex_idl_service_object* object,
                       const wex_os_params* os_params, const wex_svc_options* options) {
  uint32_t idl_major = 0;
  uint32_t max_msg_len = 0;
  if (wex_idl_get_service_id(object, &svc->service_id) != 0 ||
      wex_idl_get_idl_version(object, &idl_major) != 0 ||
      wex_idl_get_max_msg_len(object, &max_msg_len) != 0) {
    return WESV_ERR_INTERNAL;
  }
  svc->instance_word = idl_major & 0xFF;
  if (options != nullptr) {
    const uint32_t result = apply_options(svc, *options);
    if (result != WESV_SUCCESS) return result;
  }
  // A raw request callback alone is not enough: either a handler table or the general request
  // callback must be there.
  if (svc->handlers == nullptr && svc->process_request == nullptr) return WESV_ERR_BAD_ARG;
  wesv_xport_row rows[WESV_MAX_XPORTS];
  const uint32_t row_count = snapshot_xports(rows);
  // One slot more than needed, so that no transports still makes an array.
  svc->xports =
      static_cast<wesv_xport_handle**>(std::calloc(row_count + 1, sizeof(wesv_xport_handle*)));
  if (svc->xports == nullptr) return WESV_ERR_NO_MEMORY;
  if (!open_ports(svc, rows, row_count, os_params, max_msg_len)) {
    close_ports(svc);
    return WESV_ERR_INTERNAL;
  }
  return WESV_SUCCESS;
}

// Whether |handle| is still one of |service|'s ports; caller holds service_lock.
bool has_xport(const wesv_service* svc, const wesv_xport_handle* handle) {
  // Compares pointers without following them, so a handle that has been freed meanwhile can still
  // be looked up.
  for (uint32_t i = 0; i < svc->xport_count; ++i) {
    if (svc->xports[i] == handle) return true;
  }
  return false;
}

wesv_service* find_service_locked(wesv_service_handle handle) {
  return wesv_g.services.find([&](const wesv_service* s) { return s->handle == handle; });
}

}  // namespace

void wesv_register_xport(const wesv_xport_ops* ops, void* xport_data) {
  if (ops == nullptr || ops->open == nullptr || ops->send == nullptr) return;
  Lock lock(&wesv_g.service_lock);
  if (!wesv_g.os_initialised) {
    wesv_os_init();
    wesv_g.os_initialised = true;
  }
  // A full table ignores further transports without telling the caller. Services registered
  // earlier get no port on a transport added later.
  if (wesv_g.xport_count == WESV_MAX_XPORTS) return;
  wesv_g.xports[wesv_g.xport_count++] = wesv_xport_row{ops, xport_data};
}

uint32_t wesv_register_service(const wex_idl_service_object* service, wesv_connect_cb connect,
                               wesv_disconnect_cb disconnect, wesv_request_cb process_request,
                               void* service_cookie, const wex_os_params* os_params,
                               const wex_svc_options* options, wesv_service_handle* out) {
  if (service == nullptr || connect == nullptr || disconnect == nullptr || out == nullptr) {
    return WESV_ERR_BAD_ARG;
  }
  *out = 0;
  auto* svc = static_cast<wesv_service*>(std::calloc(1, sizeof(wesv_service)));
  if (svc == nullptr) return WESV_ERR_NO_MEMORY;
  svc->object = service;
  svc->connect = connect;
  svc->disconnect = disconnect;
  svc->process_request = process_request;
  svc->cookie = service_cookie;
  svc->xport_options.max_q_msgs = WESV_DEFAULT_MAX_Q_MSGS;

  // Runs before the lock is taken, since the setup takes it several times itself.
  const uint32_t result = setup_service(svc, service, os_params, options);
  if (result != WESV_SUCCESS) {
    free_service(svc);
    return result;
  }
  Lock lock(&wesv_g.service_lock);
  svc->handle = tp::wesv::next_handle(&wesv_g.last_service_handle, wesv_g.services);
  wesv_g.services.push_back(svc);
  *out = svc->handle;
  return WESV_SUCCESS;
}

// Runs |run| for each transport port of |service|, on the service task.  A
// port may close while an earlier one runs, and with the last port the
// service goes: each port is checked before its turn.
template <typename Run>
uint32_t for_each_port(wesv_service_handle service, Run run) {
  // Large enough, because a service has at most one port for each row of the transport table.
  wesv_xport_handle* ports[WESV_MAX_XPORTS];
  uint32_t port_count = 0;
  {
    Lock lock(&wesv_g.service_lock);
    const wesv_service* svc = find_service_locked(service);
    if (svc == nullptr) return WESV_ERR_UNKNOWN;
    port_count = svc->xport_count;
    std::memcpy(ports, svc->xports, sizeof(ports[0]) * port_count);
  }
  // With ports A, B and C, if running A closes B, C moves into B's slot in the service's array.
  // The copy still reads A, B, C, so B is skipped and C gets its turn exactly once.
  for (uint32_t i = 0; i < port_count; ++i) {
    {
      Lock lock(&wesv_g.service_lock);
      const wesv_service* svc = find_service_locked(service);
      // A service that vanished midway ends the loop, yet the result is still success; only a
      // handle unknown at the start is an error.
      if (svc == nullptr) break;
      if (!has_xport(svc, ports[i])) continue;
    }
    run(ports[i]);
  }
  return WESV_SUCCESS;
}

uint32_t wesv_handle_event(wesv_service_handle service, const wex_os_params* os_params) {
  return for_each_port(service, [&](wesv_xport_handle* port) {
    // Nothing reads the port after this call, which may have closed and freed it.
    if (port->ops->handle_event != nullptr) port->ops->handle_event(port->xport, os_params, port);
  });
}

uint32_t wesv_resolve_deferred(wesv_service_handle service, uint32_t accept) {
  return for_each_port(service, [&](wesv_xport_handle* port) {
    if (port->ops->resolve_deferred != nullptr) port->ops->resolve_deferred(port->xport, accept);
  });
}

// Consumes the handle: an orphan is just freed, while a live port first loses its clients. A
// second report for the same handle is not allowed, as the record is gone by then.
void wesv_xport_closed(wesv_xport_handle* handle) {
  if (handle == nullptr) return;
  wesv_service* svc = nullptr;
  {
    Lock lock(&wesv_g.service_lock);
    if (handle->service == nullptr) {
      if (wesv_g.orphans.find([&](auto* h) { return h == handle; }) == nullptr) return;
      wesv_g.orphans.remove(handle);
      std::free(handle);
      return;
    }
    svc = handle->service;
  }
  // Clients first, while the service still exists for their disconnects.
  for (;;) {
    wesv_client* client = nullptr;
    {
      Lock lock(&wesv_g.client_lock);
      // One client is taken per round and the search starts afresh, because freeing it takes this
      // lock again and the disconnect callback runs unlocked.
      client = svc->clients.find([&](const wesv_client* c) { return c->xport == handle; });
    }
    if (client == nullptr) break;
    // Read before the client record is freed, as the callback still needs it.
    void* cookie = client->cookie;
    wesv_free_client(client);
    svc->disconnect(cookie, svc->cookie);
  }
  bool service_gone = false;
  {
    Lock lock(&wesv_g.service_lock);
    for (uint32_t i = 0; i < svc->xport_count; ++i) {
      if (svc->xports[i] != handle) continue;
      // The last port fills the gap, so order is not kept: closing A in A, B, C leaves C, B.
      svc->xports[i] = svc->xports[--svc->xport_count];
      break;
    }
    // Every port removed its own clients before leaving the array, so the service is unlinked here
    // and freed after the lock is released.
    if (svc->xport_count == 0) {
      wesv_g.services.remove(svc);
      service_gone = true;
    }
  }
  std::free(handle);
  if (service_gone) free_service(svc);
}

void wesv_os_sig_set(const wex_os_params* os_params) {
  // The thread control block wins when both targets are given; having neither is fatal.
  if (os_params != nullptr && os_params->tcb != nullptr) {
    pax_set_sigs(os_params->tcb, os_params->wait_mask);
  } else if (os_params != nullptr && os_params->ext_signal != nullptr) {
    velo_signal_set(os_params->ext_signal, os_params->wait_mask);
  } else {
    ERR_FATAL("Assertion sig->signal failed");
  }
}

void wesv_sort_handlers(wesv_handler_entry* handlers, uint16_t count) {
  for (uint16_t i = 1; i < count; ++i) {
    const wesv_handler_entry entry = handlers[i];
    uint16_t j = i;
    // Larger ids shift up one slot until the entry fits: 5, 2, 9 becomes 2, 5, 9. The strict
    // comparison keeps entries with equal ids in their given order.
    for (; j > 0 && handlers[j - 1].msg_id > entry.msg_id; --j) handlers[j] = handlers[j - 1];
    handlers[j] = entry;
  }
}
