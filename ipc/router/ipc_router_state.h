// State of the IPC router client shared by its port operations and its
// reader (ipc/ only).
//
// The router handle is written once by the start-up and read by every task:
// an atomic with release/acquire, so a task that sees the handle sees the
// signal handles written before it.  The open-port list is guarded by
// |ports_lock|; only the reader thread frees a port, after taking it off the
// list, so a port it found on the list stays valid while it dispatches.
#pragma once

#include <atomic>

#include "ipc/router/ipc_router.h"
#include "platform/platform.h"

namespace tp::ipcrtr {

struct RouterState {
  std::atomic<int> handle{-1};
  int group = -1;       // written before |handle| is published
  int signals[2] = {-1, -1};
  velo_mutex ports_lock{};
  ipc_router_port* open_ports = nullptr;  // guarded by ports_lock
  std::atomic<uint32_t> bad_length{0};    // statistics: relaxed
  std::atomic<uint32_t> unknown_port{0};
  std::atomic<uint32_t> no_memory{0};
};

extern constinit RouterState g_router;

// The router handle, or -1 while the device is not open.
inline int router_handle() {
  return g_router.handle.load(std::memory_order_acquire);
}

// Takes |port| off the open-port list.  Returns false when it was not there.
bool unlist_port(ipc_router_port* port);
// Whether |port| is on the open-port list.
bool port_is_open(const ipc_router_port* port);

// Driver methods.
inline constexpr uint32_t kMethodOpenPort = 256;
inline constexpr uint32_t kMethodClosePort = 257;
inline constexpr uint32_t kMethodSend = 258;
inline constexpr uint32_t kMethodConfirmRx = 259;
inline constexpr uint32_t kMethodRegisterServer = 260;
inline constexpr uint32_t kMethodUnregisterServer = 261;
inline constexpr uint32_t kMethodLookup = 262;
inline constexpr uint32_t kMethodSetPortOption = 267;
inline constexpr uint32_t kMethodRead = 274;

// Modes of the read method: announce the next item, or copy the announced
// message into the given buffer.
inline constexpr uint32_t kReadAnnounce = 2;
inline constexpr uint32_t kReadCopy = 0;

// The record sent with method 267 after every open: {1, 7, 40 zero bytes}.
struct PortOptionRecord {
  uint32_t first;
  uint32_t second;
  uint8_t zero[40];
};
static_assert(sizeof(PortOptionRecord) == 48);

}  // namespace tp::ipcrtr
