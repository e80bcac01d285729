// The wex service framework: offering a wex service to clients on other
// processors.
//
// A service registers its service object, callbacks and options; the
// framework opens a port on every registered service transport and announces
// the service there.  The first request from a new address connects a client
// (connect callback); each request is checked, decoded into its structure
// and handed to the message's handler; handlers answer with
// wesv_send_response(), now or later and from any task, and services push
// indications with wesv_send_indication().  A request that cannot be served
// is answered with a response carrying result 1 and a protocol error.
//
// Threads.  Transports receive on their own thread and only queue work and
// wake the service task (wesv_os_sig_set).  The service task calls
// wesv_handle_event(), in which the transports hand the queued work to
// wesv_handle_request() and the other transport entries; so connect,
// disconnect, resume, raw-request and handler callbacks all run on the
// service task, never under a framework lock.  Clients and their
// transactions are freed only on the service task.  Responses and
// indications may be sent from any task.
//
// Locks (all global; only a transport's client lookup takes one inside
// another, the service-list lock first): the service-list lock (the
// transport registry, services and their transport handles), the client lock
// (client lists and lookups, indication ids) and the transaction lock
// (transaction lists and pools).  A response is encoded and handed to the
// transport under the transaction lock, an indication under the client lock,
// so that the client cannot be freed under the send; observers run there
// too and must not call the framework.  A transport's send therefore must
// not call back into the framework, and a transport must not call a
// framework entry while it holds a lock its send takes.
#pragma once

#include <cstdint>

#include "ipc/wex/wex_idl_types.h"
#include "ipc/wesv/wex_os_sig.h"

// ---------------------------------------------------------------------------
// Result codes of the service API.
inline constexpr uint32_t WESV_SUCCESS = 0;
// The transport reports the destination gone, or a connect was refused.
inline constexpr uint32_t WESV_ERR_GONE = 1;
// A per-client transmit limit was reached; the resume callback follows once
// the client's queue has drained.  Stop sending indications until then.
inline constexpr uint32_t WESV_ERR_LIMIT = 2;
// Unknown service, client or transaction, or a mismatching message id.
inline constexpr uint32_t WESV_ERR_UNKNOWN = 3;
inline constexpr uint32_t WESV_ERR_BAD_ARG = 4;
inline constexpr uint32_t WESV_ERR_ENCODE = 5;
inline constexpr uint32_t WESV_ERR_NO_MEMORY = 7;
// Internal or transport failure.
inline constexpr uint32_t WESV_ERR_INTERNAL = 8;
inline constexpr uint32_t WESV_ERR_UNSUPPORTED = 9;
// Towards a transport only: the request is deferred and stays with it.
inline constexpr uint32_t WESV_DEFERRED = 10;

// Protocol errors sent to clients in the result TLV of an error response.
inline constexpr uint16_t WEX_PERR_MALFORMED_MSG = 1;
inline constexpr uint16_t WEX_PERR_NO_MEMORY = 2;
inline constexpr uint16_t WEX_PERR_INTERNAL = 3;
inline constexpr uint16_t WEX_PERR_CLIENT_REFUSED = 5;
inline constexpr uint16_t WEX_PERR_FAILED = 7;
inline constexpr uint16_t WEX_PERR_MISSING_ARG = 17;
inline constexpr uint16_t WEX_PERR_ARG_TOO_LONG = 19;
inline constexpr uint16_t WEX_PERR_INVALID_ID = 57;
inline constexpr uint16_t WEX_PERR_ENCODING = 58;
inline constexpr uint16_t WEX_PERR_NOT_SUPPORTED = 94;

// Service results a handler returns; each non-zero one is answered with a
// protocol error: 1 -> 7, 2 -> 2, 3 -> 3, 4 -> 94, 5 and above -> 3.
inline constexpr uint32_t WESV_RESULT_OK = 0;  // the handler answers (now or later)
inline constexpr uint32_t WESV_RESULT_FAILED = 1;
inline constexpr uint32_t WESV_RESULT_NO_MEMORY = 2;
inline constexpr uint32_t WESV_RESULT_INTERNAL = 3;
inline constexpr uint32_t WESV_RESULT_UNSUPPORTED = 4;
// The raw-request callback's "handled": nothing more is done with the request.
inline constexpr uint32_t WESV_RESULT_HANDLED = 5;

// Connect callback answers.
inline constexpr uint32_t WESV_CONNECT_ACCEPT = 0;
inline constexpr uint32_t WESV_CONNECT_NO_RESOURCES = 2;  // any other value refuses as well

// Handles: non-zero numbers from counters, never reused while in use.  A
// stale handle finds nothing (WESV_ERR_UNKNOWN).
using wesv_service_handle = uint32_t;
using wesv_client_handle = uint32_t;
using wesv_txn_handle = uint32_t;

// The framework's record of one transport port of one service; transports
// hand it back on every entry.  Opaque to transports.
struct wesv_xport_handle;
// The framework's client record, handed to common handlers.  Opaque.
struct wesv_client;

// ---------------------------------------------------------------------------
// Callbacks of a service.  Cookies are the service's: the framework stores
// and passes them and never looks inside.

// A new client: accept with WESV_CONNECT_ACCEPT and a cookie in *client_cookie.
using wesv_connect_cb = uint32_t (*)(wesv_client_handle client, void* service_cookie,
                                     void** client_cookie);
// The client is gone (or its transport closed); its cookie may be freed.
using wesv_disconnect_cb = void (*)(void* client_cookie, void* service_cookie);
// A request.  |request| is the decoded structure (valid for the call only),
// or the raw payload for a handler whose decode flag is 0 (null when empty).
// Returns a service result (WESV_RESULT_*).
using wesv_request_cb = uint32_t (*)(void* client_cookie, wesv_txn_handle txn, uint16_t msg_id,
                                     const void* request, uint32_t request_len,
                                     void* service_cookie);
// The client's transmit queue has drained after WESV_ERR_LIMIT.
using wesv_resume_cb = void (*)(wesv_client_handle client, void* client_cookie,
                                void* service_cookie);
// Observer, argument form: every request received and every response and
// indication sent (type 0, 1, 2), with its payload.
using wesv_msg_observer_cb = void (*)(const wex_idl_service_object* service, uint32_t msg_type,
                                      uint16_t msg_id, const void* payload, uint32_t payload_len,
                                      uint16_t txn_id);
struct wesv_msg_record {
  const wex_idl_service_object* service;
  void* service_cookie;
  wesv_client_handle client;
  void* client_cookie;
  uint8_t msg_type;
  uint16_t msg_id;
  const void* payload;
  uint32_t payload_len;
  uint16_t txn_id;
};
// Observer, record form; preferred over the argument form when both are set.
using wesv_msg_record_observer_cb = void (*)(const wesv_msg_record* record);

// One row of a service's handler table (the framework sorts a copy by id).
struct wesv_handler_entry {
  uint16_t msg_id;
  uint8_t decode;  // 1: the handler gets the decoded structure; 0: the raw payload
  wesv_request_cb handler;
};

// Options of wesv_register_service(): each field counts only when its flag
// bit is set.
struct wex_svc_options {
  uint32_t flags;
  uint32_t instance_id;         // WEX_SVC_OPT_INSTANCE; its low byte is announced
  uint32_t max_q_msgs;          // WEX_SVC_OPT_MAX_Q_MSGS; 0 keeps the default 30
  uint64_t port_option;         // WEX_SVC_OPT_PORT_OPTION; handed to the transport
  wesv_request_cb raw_request;  // WEX_SVC_OPT_RAW_REQUEST: before the handler lookup;
                                // 0 continue, WESV_RESULT_HANDLED done, else refused
  wesv_resume_cb resume;        // WEX_SVC_OPT_RESUME
  const wesv_handler_entry* handlers;  // WEX_SVC_OPT_HANDLERS
  uint16_t handler_count;
  wesv_msg_observer_cb observer;                // WEX_SVC_OPT_OBSERVER
  wesv_msg_record_observer_cb record_observer;  // WEX_SVC_OPT_RECORD_OBSERVER
  uint32_t max_q_bytes;         // WEX_SVC_OPT_MAX_Q_BYTES; 0: no byte limit
};

inline constexpr uint32_t WEX_SVC_OPT_INSTANCE = 1u << 0;
inline constexpr uint32_t WEX_SVC_OPT_MAX_Q_MSGS = 1u << 1;
inline constexpr uint32_t WEX_SVC_OPT_PORT_OPTION = 1u << 2;
inline constexpr uint32_t WEX_SVC_OPT_UNSUPPORTED = 1u << 3;  // always refused (9)
inline constexpr uint32_t WEX_SVC_OPT_RAW_REQUEST = 1u << 4;
inline constexpr uint32_t WEX_SVC_OPT_RESUME = 1u << 5;
inline constexpr uint32_t WEX_SVC_OPT_HANDLERS = 1u << 6;
inline constexpr uint32_t WEX_SVC_OPT_OBSERVER = 1u << 7;
// The first request of a new client stays with the transport (WESV_DEFERRED)
// until the transport resolves it; every transport needs resolve_deferred.
inline constexpr uint32_t WEX_SVC_OPT_DEFERRED_CONNECT = 1u << 8;
inline constexpr uint32_t WEX_SVC_OPT_RECORD_OBSERVER = 1u << 9;
inline constexpr uint32_t WEX_SVC_OPT_MAX_Q_BYTES = 1u << 10;

inline constexpr uint32_t WESV_DEFAULT_MAX_Q_MSGS = 30;

// ---------------------------------------------------------------------------
// Service transports.

// A service's limits as its transports apply them to each client's queue.
struct wesv_xport_options {
  uint32_t max_q_msgs;   // messages that may wait per client (default 30)
  uint32_t max_q_bytes;  // bytes that may wait per client; 0: no limit
  uint64_t port_option;
  uint8_t port_option_valid;
};

// Flags of a send: which of the client's limits apply.  Responses go with 0
// and are never refused for a limit.
inline constexpr uint32_t WESV_SEND_MSG_LIMIT = 1u << 0;
inline constexpr uint32_t WESV_SEND_BYTE_LIMIT = 1u << 1;

// Addresses of clients are compared over the transport's address length, of
// which at most this many bytes are kept.
inline constexpr uint32_t WESV_MAX_ADDR_LEN = 16;

// Operations of a service transport.  |xport| is the record open() returned.
struct wesv_xport_ops {
  // Announces the service; 0 on success.
  uint32_t (*register_server)(void* xport, uint32_t service_id, uint32_t instance_word);
  uint32_t (*unregister_server)(void* xport, uint32_t service_id, uint32_t instance_word);
  // On the service task: hands the queued work to the framework.
  void (*handle_event)(void* xport, const wex_os_params* os_params, wesv_xport_handle* handle);
  // Closes the port; the transport reports the end with wesv_xport_closed().
  void (*close)(void* xport);
  // Bytes of a client address.
  uint32_t (*addr_len)();
  // Opens a port for one service: its messages are at most |max_msg_len|
  // bytes, header included.  The transport wakes the service task through
  // |os_params| (wesv_os_sig_set) and keeps |options|' limits.  Null: failed.
  void* (*open)(void* xport_data, wesv_xport_handle* handle, const wex_os_params* os_params,
                uint32_t max_msg_len, const wesv_xport_options* options);
  // Sends (or queues behind the client's waiting messages) one message; the
  // bytes are the caller's again on return.  Returns 0 sent or queued,
  // WESV_ERR_GONE, WESV_ERR_LIMIT, WESV_ERR_UNKNOWN or WESV_ERR_NO_MEMORY
  // (no memory), WESV_ERR_INTERNAL.  |client_word| is 0: the framework keeps
  // no per-client state for transports.
  uint32_t (*send)(void* xport, const void* addr, const void* msg, uint32_t len, uint32_t flags,
                   uintptr_t client_word);
  // Lets a deferred request be handled again (accept 1) or refuses it (0);
  // only needed by services with WEX_SVC_OPT_DEFERRED_CONNECT.
  void (*resolve_deferred)(void* xport, uint32_t accept);
};

// Registers a service transport (at most 10; |ops| needs open and send, else
// the call is ignored).  Context: start-up, before services register.
void wesv_register_xport(const wesv_xport_ops* ops, void* xport_data);

// Registers a service on every registered transport.  |process_request|
// serves every request when no handler table is given.  |os_params| tells
// the transports how to wake the service task.  Context: any task.
// Returns:
//   0   registered; *|out| holds the handle.
//   4   no object, connect or disconnect callback or |out|; an empty handler
//       table or an entry without a handler; neither a handler table nor
//       |process_request|.
//   7   no memory.
//   8   the object's ids cannot be read, or no transport announced it (any
//       port opened is closed again).
//   9   WEX_SVC_OPT_UNSUPPORTED, or deferred connects with a transport that
//       cannot resolve them.
// *|out| is 0 on every failure.
uint32_t wesv_register_service(const wex_idl_service_object* service, wesv_connect_cb connect,
                               wesv_disconnect_cb disconnect, wesv_request_cb process_request,
                               void* service_cookie, const wex_os_params* os_params,
                               const wex_svc_options* options, wesv_service_handle* out);

// On the service task, after its wake-up: lets every transport of the
// service hand its queued work to the framework.  Returns 0, or
// WESV_ERR_UNKNOWN for an unknown service.
uint32_t wesv_handle_event(wesv_service_handle service, const wex_os_params* os_params);

// On the service task: resolves the request each of the service's
// transports keeps for a new client (services with deferred connects).
// Accept 1: the request is handled now.  Accept 0: it is answered with
// protocol error 5 and the client is disconnected (disconnect callback), so
// its next request is deferred again.  Returns 0, or WESV_ERR_UNKNOWN for
// an unknown service.
uint32_t wesv_resolve_deferred(wesv_service_handle service, uint32_t accept);

// Wakes the service task: sets the wait mask in the task's signals, else in
// the kernel signal.  Parameters with neither end the domain.  Any thread.
void wesv_os_sig_set(const wex_os_params* os_params);

// ---------------------------------------------------------------------------
// Entries for transports, on the service task.

// One received message (|len| bytes, header included) from |addr|.
// Returns 0 handled (answered, or answered with an error), WESV_DEFERRED
// (keep it and stop delivering this queue), or WESV_ERR_INTERNAL for bad
// arguments, a message shorter than its header, a port without a service,
// or a response or indication (never answered: a message answering one
// could be answered again by a peer of the same kind).
uint32_t wesv_handle_request(wesv_xport_handle* handle, const void* addr, const void* msg,
                             uint32_t len);

// Connects the client at |addr| unless it exists.  Returns 0, WESV_ERR_GONE
// (refused), WESV_ERR_NO_MEMORY (no memory, or refused for lack of
// resources) or WESV_ERR_INTERNAL (bad arguments, or the client vanished
// during its connect).
uint32_t wesv_connect_client(wesv_xport_handle* handle, const void* addr);
// The client at |addr| is gone: it is freed with its transactions and the
// disconnect callback runs.  An unknown client is ignored.  Returns 0, or
// WESV_ERR_INTERNAL for bad arguments.
uint32_t wesv_disconnect_client(wesv_xport_handle* handle, const void* addr);
// The client at |addr| can take messages again: the resume callback runs.
void wesv_resume_client(wesv_xport_handle* handle, const void* addr);
// The port is closed: its clients are freed (each with the disconnect
// callback), the handle is freed, and a service left without ports is
// removed.  Report it on the service task (or, for a port of a failed
// registration, from anywhere); the handle is unknown afterwards.
void wesv_xport_closed(wesv_xport_handle* handle);
// Whether a client of this port has the address |addr|.  Any thread.
bool wesv_find_client(wesv_xport_handle* handle, const void* addr);
// Answers a message that the transport will not hand over with the protocol
// error of the connect result |connect_result| (WESV_ERR_GONE: 5).
// Returns 0, or WESV_ERR_INTERNAL for a message shorter than its header.
uint32_t wesv_reject_request(wesv_xport_handle* handle, const void* addr, const void* msg,
                             uint32_t len, uint32_t connect_result);

// ---------------------------------------------------------------------------
// Answers and indications, from any task.

// Answers transaction |txn| with message |msg_id| (the request's id): with
// |encode| 1 |data| is the response structure of |len| bytes (its structure
// size), else |len| bytes of ready TLVs.  Once the response is built the
// transaction is retired, before the send and whatever the send's result.
// Returns 0, or the transport's result (the transaction is gone), or, with
// the transaction still pending: WESV_ERR_BAD_ARG (|len| 0, or null |data|),
// WESV_ERR_UNKNOWN (no such transaction, or |msg_id| is not the request's),
// WESV_ERR_ENCODE, WESV_ERR_NO_MEMORY.
uint32_t wesv_send_response_ex(wesv_txn_handle txn, uint32_t msg_id, const void* data,
                               uint32_t len, uint32_t encode);
uint32_t wesv_send_response(wesv_txn_handle txn, uint32_t msg_id, const void* data, uint32_t len);

// Sends indication |msg_id| to |client|; |data| and |len| as for responses,
// except that a raw indication may be empty (|len| 0).  It carries the client's next
// indication id (1 to 65535, then 1 again), which advances only when the
// send succeeded.  Returns 0, WESV_ERR_UNKNOWN (no such client),
// WESV_ERR_BAD_ARG, WESV_ERR_ENCODE, WESV_ERR_NO_MEMORY, or the transport's
// result (WESV_ERR_LIMIT: wait for the resume callback).
uint32_t wesv_send_indication_ex(wesv_client_handle client, uint32_t msg_id, const void* data,
                                 uint32_t len, uint32_t encode);
uint32_t wesv_send_indication(wesv_client_handle client, uint32_t msg_id, const void* data,
                              uint32_t len);

// ---------------------------------------------------------------------------
// Common handlers: answer a message id below 32 for every service whose
// handler table lacks it (the supported-messages queries).  The handler
// answers through wesv_send_response(); it returns 0 when it has answered,
// else a service result.
using wex_common_handler_fn = uint32_t (*)(const wex_idl_service_object* service,
                                           uint32_t instance_id, uint16_t msg_id,
                                           wesv_txn_handle txn, const void* request,
                                           uint32_t request_len, wesv_client* client);

// Adds a common handler for |msg_id|.  Context: start-up only (no lock).
// Returns 0, 8 for an id above 31 or a null handler, 7 without memory.
uint32_t wex_register_common_handler(uint16_t msg_id, wex_common_handler_fn handler);
