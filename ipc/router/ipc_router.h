// The IPC router client: datagrams between ports on the device's processors,
// carried by the root domain's "/dev/ipc_router".
//
// The device is opened once (ipc_router_dak_reader_init, run-control start-up);
// ports are then opened with a receive and an event callback, send to 8-byte
// addresses, announce and withdraw servers and look servers up.  The reader
// thread "IPCRTR_RDR" drains what the driver holds and calls the callbacks of
// the port each item is for.
//
// Threads.  All callbacks run on "IPCRTR_RDR".  Ports are opened, used and
// closed from any task; a port record is freed by the reader thread right
// after its port-closed event (IPC_ROUTER_EVENT_PORT_CLOSED) has been
// delivered, so a port must not be used once that event has been seen.
//
// The driver is outside input: a message length it announces is bounded
// (IPC_ROUTER_MAX_MSG_LEN) and checked again after the copy, and the port an
// item names must be a port this client opened; anything else is dropped and
// counted (ipc_router_dak_get_stats).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "router addresses and server records are little-endian in memory");

// Results besides the driver's own (which include 8: the destination cannot
// take more now, and 11: the destination is gone).
inline constexpr int IPC_ROUTER_ERR_NO_PORT = 1;    // close of a missing port, or router not open
inline constexpr int IPC_ROUTER_ERR_BAD_ARG = 2;    // a required argument is missing
inline constexpr int IPC_ROUTER_ERR_NO_MEMORY = 5;
inline constexpr int IPC_ROUTER_ERR_NOT_OPEN = 6;   // the router device is not open yet
inline constexpr int IPC_ROUTER_FLOW_CONTROL = 8;   // from the driver
inline constexpr int IPC_ROUTER_DEST_GONE = 11;     // from the driver

// Largest datagram the router carries; a longer announced message is refused.
inline constexpr uint32_t IPC_ROUTER_MAX_MSG_LEN = 65536;

// A port's address: {node (processor) id, port id}; compared as its 8 bytes.
struct ipc_router_addr {
  uint32_t node_id;
  uint32_t port_id;
};
static_assert(sizeof(ipc_router_addr) == 8);

// A server's lookup key {service id, instance word}; the wex frameworks form
// the instance word as IDL major version | instance id << 8.
struct ipc_router_server_key {
  uint32_t service_id;
  uint32_t instance;
};

// A server as lookups and server events report it.
struct ipc_router_server {
  uint32_t service_id;
  uint32_t instance;
  uint32_t node_id;
  uint32_t port_id;
};
static_assert(sizeof(ipc_router_server) == 16);

// Events delivered to a port's event callback.
inline constexpr uint32_t IPC_ROUTER_EVENT_NEW_SERVER = 1;     // info: server
inline constexpr uint32_t IPC_ROUTER_EVENT_SERVER_GONE = 2;    // info: server
inline constexpr uint32_t IPC_ROUTER_EVENT_CLIENT_GONE = 3;    // info: addr of the client
inline constexpr uint32_t IPC_ROUTER_EVENT_RESUME_TX = 4;      // info: addr that may be sent to
inline constexpr uint32_t IPC_ROUTER_EVENT_PORT_CLOSED = 5;    // the port record is freed after it

union ipc_router_event_info {
  ipc_router_server server;
  ipc_router_addr addr;
  uint8_t bytes[16];
};

struct ipc_router_port;

// A message for |port|: |buf| (|len| bytes, from the heap) is the callback's
// from then on, to free with free().  |confirm| 1: the sender waits for
// ipc_router_dak_confirm_rx().
using ipc_router_rx_cb = void (*)(ipc_router_port* port, void* rx_data, void* buf,
                                  const ipc_router_addr* sender, uint32_t len, uint8_t confirm);
// An event for |port|; |info| is valid for the call only.
using ipc_router_event_cb = void (*)(ipc_router_port* port, void* event_data, uint32_t event,
                                     const ipc_router_event_info* info);

// One open port, owned by this client.
struct ipc_router_port {
  int32_t port_id;  // -1 until the driver assigns it (written by the driver)
  uint32_t options;
  ipc_router_rx_cb rx_cb;
  void* rx_data;
  ipc_router_event_cb event_cb;
  void* event_data;
  ipc_router_port* next_open;  // the client's list of open ports; guarded by its lock
};

// The driver option record of a port: kind 0 (none), or kind 2 with |option|.
struct ipc_router_port_options {
  uint32_t kind;
  uint64_t option;
};
inline constexpr uint32_t IPC_ROUTER_PORT_OPTION_NONE = 0;
inline constexpr uint32_t IPC_ROUTER_PORT_OPTION_VALUE = 2;

// The records of the driver's read method (274), as this client and the
// driver share them.
struct ipc_router_msg_record {
  void* buf;
  uint32_t buf_size;
  ipc_router_addr sender;
  uint8_t confirm;
  uint32_t len;
};
struct ipc_router_event_record {
  uint8_t type;
  ipc_router_event_info info;
};

// Opens a port.  |out|, |rx_cb| and |event_cb| are required; |driver_options|
// may be null.  Context: any task.  Blocks: for the driver call.
// Returns:
//   0   open; *|out| is the port (freed after its port-closed event).
//   2   a required argument is missing.  5  no memory.  6  router not open.
//   else the driver's result; nothing stays allocated.
int ipc_router_dak_open_ex(ipc_router_port** out, uint32_t options, ipc_router_rx_cb rx_cb,
                           void* rx_data, ipc_router_event_cb event_cb, void* event_data,
                           const ipc_router_port_options* driver_options);
int ipc_router_dak_open(ipc_router_port** out, uint32_t options, ipc_router_rx_cb rx_cb,
                        void* rx_data, ipc_router_event_cb event_cb, void* event_data);

// Closes |port|; the port-closed event confirms it later.  Returns 0, 1 for a
// null port or with the router not open, else the driver's result.
int ipc_router_dak_close(ipc_router_port* port);

// Sends |len| bytes to |dest|; the bytes are the caller's again on return.
// Returns 0 sent, 8 the destination cannot take more now (an event 4 for
// |dest| follows when it can), 11 the destination is gone, 2 missing
// arguments, 6 router not open, else the driver's result.
int ipc_router_dak_send(ipc_router_port* port, const ipc_router_addr* dest, const void* buf,
                        uint32_t len);

// Confirms receipt of a message from |sender| whose confirm flag was set.
int ipc_router_dak_confirm_rx(ipc_router_port* port, const ipc_router_addr* sender);

// Announces (withdraws) the server |key| on |port|.  0, 2, 6 or the driver's.
int ipc_router_dak_register_server(ipc_router_port* port, const ipc_router_server_key* key);
int ipc_router_dak_unregister_server(ipc_router_port* port, const ipc_router_server_key* key);

// Looks up servers with |key|'s service id whose instance word matches under
// |mask|.  |port| may be null.  With |servers| and |count|, up to *|count|
// records are written and *|count| is set to the number written; *|total| is
// set to the number the router knows.  Returns 0, 2 (no |total|, mask 0, or
// only one of |servers| and |count|; the driver is not called), 6, or the
// driver's result.
int ipc_router_dak_lookup(ipc_router_port* port, const ipc_router_server_key* key,
                          ipc_router_server* servers, uint32_t* count, uint32_t* total,
                          uint32_t mask);

// Drains the driver: every pending event and message goes to its port's
// callbacks.  Runs on the reader thread (tests may call it when no reader
// thread drains the same router).
void ipc_router_dak_read_all();

// Opens the router device, retrying every 10 seconds for as long as it
// fails, then starts the reader thread "IPCRTR_RDR" (once).  Run-control
// start-up, init group 1; needs the timer client.  Blocks: until the open
// succeeds.
void ipc_router_dak_reader_init();

// The reader thread's body (started by ipc_router_dak_reader_init).
void ipc_router_dak_reader_thread(void* arg);

// What the client refused or could not deliver, counted since start.
struct ipc_router_stats {
  uint32_t bad_length;    // announced above IPC_ROUTER_MAX_MSG_LEN, or copied with another length
  uint32_t unknown_port;  // an item for a port this client has not opened
  uint32_t no_memory;     // a message dropped for lack of a buffer
};
void ipc_router_dak_get_stats(ipc_router_stats* out);
