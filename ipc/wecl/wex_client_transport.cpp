// The wex client transport over the IPC router.
#include "ipc/wecl/wex_client_transport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Only the IDL major version byte of a server's instance word must match.
constexpr uint32_t kIdlVersionMask = 0xFF;

// Context of one router port, passed to both callbacks. Once the port is open, only the
// port-closed event frees it.
struct wecl_ipc_xport {
  wecl_client* client;
  ipc_router_port* port;
  uint32_t service_id;
  uint32_t idl_version;
};

// Compares the low instance byte with the whole idl_version, so a version above 0xFF matches no
// server. Instance 0x0302 serves version 2, whatever its upper bytes.
bool serves(const wecl_ipc_xport* xport, const ipc_router_server& server) {
  return server.service_id == xport->service_id &&
         (server.instance & kIdlVersionMask) == xport->idl_version;
}

// Owns buf and frees it once wecl_receive returns, whatever the result. The confirmation goes out
// first, so it does not wait for an indication callback to finish.
void wecl_ipc_rx_cb(ipc_router_port* port, void* rx_data, void* buf, const ipc_router_addr* sender,
                    uint32_t len, uint8_t confirm) {
  if (confirm != 0) ipc_router_dak_confirm_rx(port, sender);
  auto* xport = static_cast<wecl_ipc_xport*>(rx_data);
  if (xport != nullptr) wecl_receive(xport->client, sender, buf, len);
  std::free(buf);
}

void wecl_ipc_event_cb(ipc_router_port*, void* event_data, uint32_t event,
                       const ipc_router_event_info* info) {
  auto* xport = static_cast<wecl_ipc_xport*>(event_data);
  switch (event) {
    case IPC_ROUTER_EVENT_NEW_SERVER:
      if (serves(xport, info->server)) wecl_on_new_server(xport->client);
      break;
    case IPC_ROUTER_EVENT_SERVER_GONE:
      if (serves(xport, info->server)) {
        const ipc_router_addr addr{info->server.node_id, info->server.port_id};
        wecl_on_server_gone(xport->client, &addr);
      }
      break;
    case IPC_ROUTER_EVENT_RESUME_TX:
      wecl_on_resume(xport->client);
      break;
    case IPC_ROUTER_EVENT_PORT_CLOSED:
      // The framework is told while the record still exists; the delete must come last.
      wecl_port_closed(xport->client, xport);
      delete xport;
      break;
    default:
      break;
  }
}

}  // namespace

// The initializers are positional and must follow the member order of wecl_xport_ops.
const wecl_xport_ops wecl_ipc_ops = {
    wecl_ipc_open, wecl_ipc_send, wecl_ipc_close, wecl_ipc_lookup, wecl_ipc_addr_len,
};

void* wecl_ipc_open(void*, wecl_client* client, uint32_t service_id, uint32_t idl_version, void*,
                    uint32_t) {
  auto* xport = new (std::nothrow) wecl_ipc_xport{client, nullptr, service_id, idl_version};
  if (xport == nullptr) return nullptr;
  // The record is complete before the port opens, because callbacks receive it as their context.
  // If opening fails, no port refers to it and it is deleted here.
  if (ipc_router_dak_open(&xport->port, 0, wecl_ipc_rx_cb, xport, wecl_ipc_event_cb, xport) != 0) {
    delete xport;
    return nullptr;
  }
  return xport;
}

// The mapping steers send_head: flow control keeps the request queued, a gone destination also
// reports the server gone, and any other failure ends just that transaction.
int32_t wecl_ipc_send(void* xport, const void* addr, const void* buf, uint32_t len) {
  auto* x = static_cast<wecl_ipc_xport*>(xport);
  switch (ipc_router_dak_send(x->port, static_cast<const ipc_router_addr*>(addr), buf, len)) {
    case 0:
      return WECL_NO_ERR;
    case IPC_ROUTER_DEST_GONE:
      return WECL_ERR_SERVER_GONE;
    case IPC_ROUTER_FLOW_CONTROL:
      return WECL_ERR_FLOW_CONTROL;
    default:
      return WECL_ERR_TRANSPORT;
  }
}

// Does not free the record, since the port-closed event still needs it and deletes it.
void wecl_ipc_close(void* xport) {
  ipc_router_dak_close(static_cast<wecl_ipc_xport*>(xport)->port);
}

uint32_t wecl_ipc_lookup(void*, uint8_t xport_id, uint32_t service_id, uint32_t idl_version,
                         uint32_t* room, wecl_service_info* infos) {
  const ipc_router_server_key key{service_id, idl_version};
  uint32_t total = 0;
  // Without an output array only the total is asked for, and nothing is written.
  if (room == nullptr || infos == nullptr) {
    return ipc_router_dak_lookup(nullptr, &key, nullptr, nullptr, &total, kIdlVersionMask) == 0
               ? total
               : 0;
  }
  auto* servers = static_cast<ipc_router_server*>(std::calloc(*room, sizeof(ipc_router_server)));
  if (servers == nullptr) return 0;
  // Passed in as the capacity and read back as the number of records filled.
  uint32_t count = *room;
  if (ipc_router_dak_lookup(nullptr, &key, servers, &count, &total, kIdlVersionMask) != 0) {
    count = 0;
    total = 0;
  }
  // The router's count is not trusted beyond the room it was given.
  count = std::min(count, *room);
  for (uint32_t i = 0; i < count; ++i) {
    wecl_service_info& info = infos[i];
    info.xport_id = xport_id;
    // Splits the instance word: 0x0302 gives IDL version 2 and instance id 3; higher bits are
    // dropped.
    info.idl_version = static_cast<uint8_t>(servers[i].instance);
    info.instance_id = static_cast<uint8_t>(servers[i].instance >> 8);
    info.reserved = 0;
    const ipc_router_addr addr{servers[i].node_id, servers[i].port_id};
    // Stores the address in the same layout that wecl_ipc_send reads back.
    std::memcpy(info.addr, &addr, sizeof addr);
  }
  *room = count;
  std::free(servers);
  // May exceed *room: with space for 4 and a reported total of 6, *room is at most 4 and 6 is
  // returned, so the caller can retry with a larger array.
  return total;
}

uint32_t wecl_ipc_addr_len() {
  return sizeof(ipc_router_addr);
}
