// The wex client framework: using wex services of other processors.
//
// A client finds the servers of a service (wecl_find_service), connects to
// one (wecl_connect, or wecl_connect_wait until one is announced), sends
// requests and waits for their responses (wecl_request_sync), gets
// indications through its indication callback, learns through its error
// callback when its server goes away, and releases the connection
// (wecl_release).  Transports (at most four; the IPC router's is the one of
// this system) register an operations table and report what arrives through
// the transport events at the end of this header.
//
// Threads.  Callers use their own tasks; transport events run on the
// transport's thread (the router reader).  Indication, error and
// release-complete callbacks run there too, without the framework's locks.
// Locks: the handle lock (buckets, retired list, references), the transport
// registry lock (held across lookups and port opens), and per client the
// client lock (state, callbacks, server address), the transaction-list lock
// and the transmit-queue lock (held while the transport sends; released
// before the transaction-list lock is taken); each transaction has a lock
// that makes delivering its response and withdrawing it exclusive.
#pragma once

#include <cstdint>

#include "ipc/wesv/wex_os_sig.h"
#include "ipc/wex/wex_idl_types.h"

using wex_client_handle = uint32_t;

// Results of the client API; the codec's -41 to -51 pass through unchanged.
inline constexpr int32_t WECL_NO_ERR = 0;
inline constexpr int32_t WECL_ERR_RELEASED = -1;  // released while pending; also a dropped message
inline constexpr int32_t WECL_ERR_SERVER_GONE = -2;  // no server, or it went away
inline constexpr int32_t WECL_ERR_TIMEOUT = -3;
inline constexpr int32_t WECL_ERR_WRONG_MSG_ID = -14;  // a response of another message id
inline constexpr int32_t WECL_ERR_NO_MEMORY = -15;
inline constexpr int32_t WECL_ERR_TRANSPORT = -16;  // no transport opened, or a send failed
inline constexpr int32_t WECL_ERR_BAD_ARG = -17;
inline constexpr int32_t WECL_ERR_BAD_HANDLE = -18;  // unknown, released, or without transport
inline constexpr int32_t WECL_ERR_NOT_INIT = -19;
inline constexpr int32_t WECL_ERR_BAD_WAIT_OBJECT = -20;
inline constexpr int32_t WECL_ERR_FLOW_CONTROL = -21;  // transports only: try again on resume

// Instance of wecl_find_service() that takes the first server found.
inline constexpr uint32_t WECL_ANY_INSTANCE = 0xFFFF;
// Bytes of a server address kept (a transport's address length is capped).
inline constexpr uint32_t WECL_MAX_ADDR_LEN = 16;
inline constexpr uint32_t WECL_MAX_XPORTS = 4;

// A server as a transport's lookup reports it.
struct wecl_service_info {
  uint8_t xport_id;
  uint8_t idl_version;
  uint8_t instance_id;
  uint8_t reserved;
  uint8_t addr[WECL_MAX_ADDR_LEN];  // the transport's address length counts
};

struct wecl_client;

// |payload| is null when |len| is 0; valid for the call only.
using wex_ind_cb = void (*)(wex_client_handle handle, uint32_t msg_id, const void* payload,
                            uint32_t len, void* data);
using wex_error_cb = void (*)(wex_client_handle handle, int32_t error, void* data);
using wecl_release_cb = void (*)(void* data);

// Operations of a client transport, in slot order.
struct wecl_xport_ops {
  // Opens a port for |client| to a server of |service_id| with IDL major
  // |idl_version|; null on failure.  |server_addr| and |max_msg_len| may be
  // null and 0 (notifiers).
  void* (*open)(void* xport_data, wecl_client* client, uint32_t service_id, uint32_t idl_version,
                void* server_addr, uint32_t max_msg_len);
  // 0 sent, -2 destination gone, -21 refused for now (resume follows), -16.
  int32_t (*send)(void* xport, const void* addr, const void* buf, uint32_t len);
  // Closes the port; wecl_port_closed() confirms it later.
  void (*close)(void* xport);
  // Servers known: writes up to *|room| records into |infos| and sets
  // *|room| to the number written; both may be null.
  uint32_t (*lookup)(void* xport_data, uint8_t xport_id, uint32_t service_id, uint32_t idl_version,
                     uint32_t* room, wecl_service_info* infos);
  uint32_t (*addr_len)();
};

// Once only: sets the framework up (later calls do nothing).  Start-up.
void wecl_init();
// Registers a transport: ignored without |ops| or one of its operations,
// before wecl_init, for a pair already registered or with four registered.
// Start-up.
void wecl_register_xport(const wecl_xport_ops* ops, void* xport_data);

// Servers of |service|: up to *|count| records into |infos| (*|count| is set
// to the number written); *|total| the number every transport knows.
// Returns 0, -2 none known, -17 without |total|, or the object's errors.
int32_t wecl_lookup_services(const wex_idl_service_object* service, wecl_service_info* infos,
                             uint32_t* count, uint32_t* total);
// The first server of |instance| (0xFFFF: any).  0, -2, -15, -17.
int32_t wecl_find_service(const wex_idl_service_object* service, uint32_t instance,
                          wecl_service_info* out);

// Connects to the server of |info|.  |os_params| is accepted for the
// interface's sake; synchronous waits use their own wait objects.
// Returns 0 and *|out|, -2 the server is gone, -15, -16, -17, -19, or the
// object's errors.  Blocks: for the transport's open and lookups.
int32_t wecl_connect(const wecl_service_info* info, const wex_idl_service_object* service,
                     wex_ind_cb ind_cb, void* ind_data, const wex_os_params* os_params,
                     wex_client_handle* out);
// Connects to |instance| (0xFFFF: any), waiting until a server is announced
// or |timeout_ms| (0: no limit) runs out (-3).  Blocks.
int32_t wecl_connect_wait(const wex_idl_service_object* service, uint32_t instance,
                          wex_ind_cb ind_cb, void* ind_data, const wex_os_params* os_params,
                          uint32_t timeout_ms, wex_client_handle* out);
// A client that sets |sig| whenever a server of |service| comes or goes
// (and at once when one is known).  Returns 0, -16 when no transport
// opened, -15, -17, -19, -20.
int32_t wecl_notifier_create(const wex_idl_service_object* service, wex_os_sig* sig,
                             wex_client_handle* out);

// Sends request |msg_id| and decodes its response into |resp|, waiting at
// most |timeout_ms| (0: no limit).  |req| may be null with |req_len| 0.
// Returns 0, the response decode's result, -1 released meanwhile, -2 the
// server is gone, -3 timed out (a late response writes nothing), -14, -15,
// -16, -17 (no |resp|; a request length other than the structure size),
// -18, -20.  Blocks.
int32_t wecl_request_sync(wex_client_handle handle, uint32_t msg_id, const void* req,
                          uint32_t req_len, void* resp, uint32_t resp_len, uint32_t timeout_ms);
// Decodes a received payload (of type index |type|) with the client's
// service object.  -18 for an unknown handle, else wex_idl_decode_msg's.
int32_t wecl_decode(wex_client_handle handle, uint32_t type, uint32_t msg_id, const void* payload,
                    uint32_t len, void* c_struct, uint32_t c_struct_len);
// Called with -2 when the server goes (at once when it is already gone).
// Returns 0, -17 without |cb|, -18 unknown handle or a notifier.
int32_t wecl_set_error_cb(wex_client_handle handle, wex_error_cb cb, void* data);

// Releases the client: pending requests fail with -1, the ports close, and
// |cb| runs once the last port has closed.  0 or -18.
int32_t wecl_release_async(wex_client_handle handle, wecl_release_cb cb, void* data);
// Releases and waits until the release has completed.  0, -18, -20.
int32_t wecl_release(wex_client_handle handle);

// ---------------------------------------------------------------------------
// Transport events, on the transport's thread.  |client| stays valid until
// wecl_port_closed() for the port that reported it.

// A message of |len| bytes from |sender|.  Returns 0 delivered, -1 dropped
// (not from the client's server, no such transaction, not a response or
// indication, a header claiming more than arrived), -17 bad arguments or
// shorter than a header.
int32_t wecl_receive(wecl_client* client, const void* sender, const void* msg, uint32_t len);
void wecl_on_new_server(wecl_client* client);
void wecl_on_server_gone(wecl_client* client, const void* server_addr);
void wecl_on_resume(wecl_client* client);
// The port of transport record |xport| has closed.  A port the client did
// not close was closed by the transport: the client's server counts as gone
// (error callback, pending requests fail with -2) and the port's reference
// stays until the holder releases the handle.
void wecl_port_closed(wecl_client* client, void* xport);
