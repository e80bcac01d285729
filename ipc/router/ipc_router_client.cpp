// IPC router client: ports and the calls that go straight to the driver.
//
// A port is put on the open-port list before the driver learns of it, so an
// item the driver hands the reader right after the open already finds it.
#include <cstdlib>

#include "ipc/router/ipc_router_state.h"

namespace tp::ipcrtr {

// Constant-initialized, so it is valid before any start-up code runs and a call made that early
// finds defined state.
constinit RouterState g_router{};

namespace {

// Holds the port list lock for one scope. In this file it covers only a walk or change of the
// list, never a driver call.
struct PortsLock : tp::VeloLock {
  PortsLock() : tp::VeloLock(&g_router.ports_lock) {}
};

// Pushes at the head. |port| must not be listed already: relinking the head would make it point to
// itself and the walks below would never end.
void list_port(ipc_router_port* port) {
  PortsLock lock;
  port->next_open = g_router.open_ports;
  g_router.open_ports = port;
}

// Arguments are checked before the handle, so a missing one gives 2 even while the router is not
// open.
int server_call(uint32_t method, ipc_router_port* port, const ipc_router_server_key* key) {
  if (port == nullptr || key == nullptr) return IPC_ROUTER_ERR_BAD_ARG;
  const int handle = router_handle();
  if (handle < 0) return IPC_ROUTER_ERR_NOT_OPEN;
  return velo_dak_handle_invoke(handle, method, port->port_id, key);
}

}  // namespace

// Walks the links rather than the records, so removing the head needs no special case. Returns
// false when |port| is not listed, and the caller keeps ownership either way.
bool unlist_port(ipc_router_port* port) {
  PortsLock lock;
  for (ipc_router_port** link = &g_router.open_ports; *link != nullptr;
       link = &(*link)->next_open) {
    if (*link == port) {
      *link = port->next_open;
      return true;
    }
  }
  return false;
}

// Compares addresses only and never reads |port|, so a pointer named by the driver can be tested
// before it is used. The answer is not protected once the lock is released.
bool port_is_open(const ipc_router_port* port) {
  PortsLock lock;
  for (const ipc_router_port* p = g_router.open_ports; p != nullptr; p = p->next_open) {
    if (p == port) return true;
  }
  return false;
}

}  // namespace tp::ipcrtr

using tp::ipcrtr::router_handle;

// The reader may call either callback before *|out| is written, so callbacks must use the port
// they are passed. On failure *|out| is left untouched.
int ipc_router_dak_open_ex(ipc_router_port** out, uint32_t options, ipc_router_rx_cb rx_cb,
                           void* rx_data, ipc_router_event_cb event_cb, void* event_data,
                           const ipc_router_port_options* driver_options) {
  if (out == nullptr || rx_cb == nullptr || event_cb == nullptr) return IPC_ROUTER_ERR_BAD_ARG;
  const int handle = router_handle();
  if (handle < 0) return IPC_ROUTER_ERR_NOT_OPEN;
  auto* port = static_cast<ipc_router_port*>(std::calloc(1, sizeof(ipc_router_port)));
  if (port == nullptr) return IPC_ROUTER_ERR_NO_MEMORY;
  *port = ipc_router_port{-1, options, rx_cb, rx_data, event_cb, event_data, nullptr};
  tp::ipcrtr::list_port(port);
  // The record's address is also how later reads name the port, so it must stay put until the
  // port-closed event.
  const int result = velo_dak_handle_invoke(handle, tp::ipcrtr::kMethodOpenPort, port, options,
                                            driver_options, port);
  if (result != 0) {
    // Unlisted before it is freed, so the reader cannot find a dead record on the list.
    tp::ipcrtr::unlist_port(port);
    std::free(port);
    return result;
  }
  static constexpr tp::ipcrtr::PortOptionRecord kOptionRecord{1, 7, {}};
  // Must follow the open, which fills in port_id. The result is ignored: the port stays open even
  // if the option is refused.
  velo_dak_handle_invoke(handle, tp::ipcrtr::kMethodSetPortOption, port->port_id, &kOptionRecord);
  *out = port;
  return 0;
}

int ipc_router_dak_open(ipc_router_port** out, uint32_t options, ipc_router_rx_cb rx_cb,
                        void* rx_data, ipc_router_event_cb event_cb, void* event_data) {
  return ipc_router_dak_open_ex(out, options, rx_cb, rx_data, event_cb, event_data, nullptr);
}

// Neither unlists nor frees the port: the reader does both when the port-closed event arrives, so
// callbacks may still run after this returns.
int ipc_router_dak_close(ipc_router_port* port) {
  const int handle = router_handle();
  if (port == nullptr || handle < 0) return IPC_ROUTER_ERR_NO_PORT;
  return velo_dak_handle_invoke(handle, tp::ipcrtr::kMethodClosePort, port->port_id);
}

int ipc_router_dak_send(ipc_router_port* port, const ipc_router_addr* dest, const void* buf,
                        uint32_t len) {
  // An empty message is refused here; the reader likewise skips an announced length of 0.
  if (port == nullptr || dest == nullptr || buf == nullptr || len == 0) {
    return IPC_ROUTER_ERR_BAD_ARG;
  }
  const int handle = router_handle();
  if (handle < 0) return IPC_ROUTER_ERR_NOT_OPEN;
  return velo_dak_handle_invoke(handle, tp::ipcrtr::kMethodSend, port->port_id, dest, buf, len, 1);
}

int ipc_router_dak_confirm_rx(ipc_router_port* port, const ipc_router_addr* sender) {
  if (port == nullptr || sender == nullptr) return IPC_ROUTER_ERR_BAD_ARG;
  const int handle = router_handle();
  if (handle < 0) return IPC_ROUTER_ERR_NOT_OPEN;
  return velo_dak_handle_invoke(handle, tp::ipcrtr::kMethodConfirmRx, port->port_id, sender);
}

int ipc_router_dak_register_server(ipc_router_port* port, const ipc_router_server_key* key) {
  return tp::ipcrtr::server_call(tp::ipcrtr::kMethodRegisterServer, port, key);
}

int ipc_router_dak_unregister_server(ipc_router_port* port, const ipc_router_server_key* key) {
  return tp::ipcrtr::server_call(tp::ipcrtr::kMethodUnregisterServer, port, key);
}

int ipc_router_dak_lookup(ipc_router_port* port, const ipc_router_server_key* key,
                          ipc_router_server* servers, uint32_t* count, uint32_t* total,
                          uint32_t mask) {
  // The two null tests differ when exactly one of the pair is given: |servers| set and |count|
  // null compares false with true and returns 2. Both null is allowed and asks for the total
  // alone.
  if (key == nullptr || total == nullptr || mask == 0 || (servers == nullptr) != (count == nullptr)) {
    return IPC_ROUTER_ERR_BAD_ARG;
  }
  const int handle = router_handle();
  if (handle < 0) return IPC_ROUTER_ERR_NOT_OPEN;
  // Without a port the driver gets -1, the value a port holds before its id is assigned.
  const int32_t port_id = port != nullptr ? port->port_id : -1;
  return velo_dak_handle_invoke(handle, tp::ipcrtr::kMethodLookup, port_id, key, servers, count,
                                total, mask);
}

void ipc_router_dak_get_stats(ipc_router_stats* out) {
  if (out == nullptr) return;
  // Each counter is read on its own, so the three values need not belong to the same moment while
  // the reader runs.
  out->bad_length = tp::ipcrtr::g_router.bad_length.load(std::memory_order_relaxed);
  out->unknown_port = tp::ipcrtr::g_router.unknown_port.load(std::memory_order_relaxed);
  out->no_memory = tp::ipcrtr::g_router.no_memory.load(std::memory_order_relaxed);
}
