// IPC router client: opening the device, the reader thread and the drain of
// the driver's pending events and messages.
//
// Each message is announced with its length and sender, then copied into a
// buffer of that length.  Both lengths come from the root domain: an
// announced length of 0 or above IPC_ROUTER_MAX_MSG_LEN is not read, and a
// copy whose length differs from the announced one is dropped.  A message
// that is not read is left to the driver, which drops it at the next
// announcement.
#include <cstdlib>
#include <cstring>

#include "ipc/router/ipc_router_state.h"
#include "tasks/tasks.h"

namespace tp::ipcrtr {
namespace {

constexpr char kDevicePath[] = "/dev/ipc_router";
constexpr char kReaderName[] = "IPCRTR_RDR";
constexpr uint16_t kReaderPriority = 204;
constexpr uint32_t kReaderStackBytes = 4096;
constexpr uint64_t kOpenRetrySeconds = 10;
constexpr uint64_t kIdleSleepSeconds = 1000;

alignas(16) uint8_t g_reader_stack[kReaderStackBytes];
std::atomic<bool> g_reader_started{false};

// The port an item names, when it is one this client opened.
ipc_router_port* known_port(ipc_router_port* port) {
  if (port != nullptr && port_is_open(port)) return port;
  g_router.unknown_port.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

void dispatch_event(ipc_router_port* port, const ipc_router_event_record& event) {
  port = known_port(port);
  if (port == nullptr) return;
  const bool closed = event.type == IPC_ROUTER_EVENT_PORT_CLOSED;
  // Off the list before the callback: nothing can reach the port afterwards.
  if (closed) unlist_port(port);
  if (port->event_cb != nullptr) port->event_cb(port, port->event_data, event.type, &event.info);
  if (closed) std::free(port);
}

struct ReadCall {
  uint32_t is_event = 0;
  ipc_router_event_record event{};
  ipc_router_msg_record msg{};
  ipc_router_port* port = nullptr;
};

int read_item(int handle, ReadCall* call, uint32_t mode) {
  call->is_event = 0;
  call->port = nullptr;
  return velo_dak_handle_invoke(handle, kMethodRead, &call->is_event, &call->event, &call->msg,
                                &call->port, mode);
}

// Copies the announced message of |announced_len| bytes and hands it to its
// port.
void read_message(int handle, ReadCall* call, uint32_t announced_len) {
  void* buf = std::malloc(announced_len);
  if (buf == nullptr) {
    g_router.no_memory.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  call->msg.buf = buf;
  call->msg.buf_size = announced_len;
  const int copied = read_item(handle, call, kReadCopy);
  call->msg.buf = nullptr;
  if (copied <= 0 || call->is_event != 0) {
    std::free(buf);
    if (copied > 0) dispatch_event(call->port, call->event);
    return;
  }
  if (call->msg.len != announced_len) {
    std::free(buf);
    g_router.bad_length.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ipc_router_port* port = known_port(call->port);
  if (port == nullptr || port->rx_cb == nullptr) {
    std::free(buf);
    return;
  }
  const ipc_router_addr sender = call->msg.sender;
  port->rx_cb(port, port->rx_data, buf, &sender, announced_len, call->msg.confirm);
}

void sleep_seconds(uint64_t seconds) {
  timer_sleep(seconds, T_SEC, 0);
}

}  // namespace
}  // namespace tp::ipcrtr

using namespace tp::ipcrtr;

void ipc_router_dak_read_all() {
  const int handle = router_handle();
  if (handle < 0) return;
  for (;;) {
    ReadCall call;
    if (read_item(handle, &call, kReadAnnounce) <= 0) return;
    if (call.is_event != 0) {
      dispatch_event(call.port, call.event);
      continue;
    }
    const uint32_t len = call.msg.len;
    if (len == 0) continue;
    if (len > IPC_ROUTER_MAX_MSG_LEN) {
      g_router.bad_length.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    read_message(handle, &call, len);
  }
}

void ipc_router_dak_reader_thread(void*) {
  for (;;) {
    const int handle = router_handle();
    if (handle < 0) {
      sleep_seconds(kIdleSleepSeconds);
      continue;
    }
    velo_dak_handle_invoke(g_router.group, DAK_SIGNAL_WAIT);
    for (const int signal : g_router.signals) {
      if (velo_dak_handle_invoke(signal, DAK_SIGNAL_POLL) != 0) {
        velo_dak_handle_invoke(signal, DAK_SIGNAL_CLEAR);
        ipc_router_dak_read_all();
      }
    }
  }
}

void ipc_router_dak_reader_init() {
  if (router_handle() < 0) {
    for (;;) {
      int group = -1;
      int first = -1;
      int second = -1;
      const int handle = velo_dak_open(kDevicePath, &group, &first, &second);
      if (handle >= 0) {
        g_router.group = group;
        g_router.signals[0] = first;
        g_router.signals[1] = second;
        g_router.handle.store(handle, std::memory_order_release);
        break;
      }
      sleep_seconds(kOpenRetrySeconds);
    }
  }
  // One reader: two would split announcements from their copies.
  if (g_reader_started.exchange(true)) return;
  velo_thread_attr attr{};
  std::memcpy(attr.name, kReaderName, sizeof kReaderName);
  attr.priority = kReaderPriority;
  attr.affinity = VELO_AFFINITY_ANY;
  attr.stack_addr = g_reader_stack;
  attr.stack_size = kReaderStackBytes;
  velo_thread_id id = 0;
  if (velo_thread_create(&id, &attr, ipc_router_dak_reader_thread, nullptr) != 0) {
    g_reader_started.store(false);
  }
}
