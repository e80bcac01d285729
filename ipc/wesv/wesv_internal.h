// Records and shared state of the wex service framework (ipc/ only).
//
// Ownership: a service owns its transport handles and its clients; a client
// owns its transactions, five of which live inside the client record (its
// pool) so that a client with up to five requests pending needs no heap.
// Further transactions are allocated and freed one by one.
//
// Guards, global; only wesv_find_client() nests them, service_lock then
// client_lock, and nothing takes them the other way round:
//   service_lock  transport registry, service list, each service's transport
//                 handles, the orphaned handles of failed registrations;
//   client_lock   global and per-service client lists, a client's cookie and
//                 next indication id;
//   txn_lock      global and per-client transaction lists and pools.
// Clients are unlinked under client_lock and their transactions under
// txn_lock before the record is freed, so a sender that found a client or a
// transaction under its lock may use it, and its client, until it unlocks.
#pragma once

#include <cstdint>

#include "ipc/wesv/wesv.h"
#include "ipc/wex/wex_list.h"
#include "platform/platform.h"

struct wesv_service;

struct wesv_txn {
  wex_link<wesv_txn> client_link;  // in the client's transaction list or pool
  wex_link<wesv_txn> global_link;  // in the global transaction list while pending
  wesv_txn_handle handle;
  wesv_client* client;
  uint16_t txn_id;  // the request's, echoed in the response
  uint16_t pooled;  // 1: one of the client's own records
  uint16_t msg_id;
};

inline constexpr uint32_t WESV_POOLED_TXNS = 5;

struct wesv_client {
  wex_link<wesv_client> service_link;
  wex_link<wesv_client> global_link;
  wesv_client_handle handle;
  wesv_xport_handle* xport;
  uint8_t addr[WESV_MAX_ADDR_LEN];  // the first xport->addr_len bytes count
  void* cookie;                     // from the connect callback
  wex_list<wesv_txn, &wesv_txn::client_link> txns;  // pending
  wex_list<wesv_txn, &wesv_txn::client_link> pool;  // free records of own[]
  wesv_txn own[WESV_POOLED_TXNS];
  wesv_service* service;
  uint16_t next_ind_id;  // 1..65535
};

struct wesv_xport_handle {
  const wesv_xport_ops* ops;
  uint32_t addr_len;  // at most WESV_MAX_ADDR_LEN
  void* xport;        // the transport's record
  wesv_service* service;  // null once orphaned by a failed registration
  wex_link<wesv_xport_handle> orphan_link;
};

struct wesv_service {
  wex_link<wesv_service> link;
  wesv_service_handle handle;
  const wex_idl_service_object* object;
  uint32_t service_id;
  uint32_t instance_word;  // IDL major | instance id << 8
  wesv_connect_cb connect;
  wesv_disconnect_cb disconnect;
  wesv_request_cb process_request;
  wesv_request_cb raw_request;
  wesv_resume_cb resume;
  wesv_handler_entry* handlers;  // sorted copy, or null
  uint16_t handler_count;
  wesv_msg_observer_cb observer;
  wesv_msg_record_observer_cb record_observer;
  uint8_t deferred_connect;
  void* cookie;
  wesv_xport_options xport_options;
  wesv_xport_handle** xports;  // one slot per registered transport
  uint32_t xport_count;        // slots in use
  wex_list<wesv_client, &wesv_client::service_link> clients;
};

inline constexpr uint32_t WESV_MAX_XPORTS = 10;

struct wesv_xport_row {
  const wesv_xport_ops* ops;
  void* data;
};

struct wesv_state {
  velo_mutex service_lock;
  velo_mutex client_lock;
  velo_mutex txn_lock;
  wesv_xport_row xports[WESV_MAX_XPORTS];  // guarded by service_lock
  uint32_t xport_count;                    // guarded by service_lock
  wex_list<wesv_service, &wesv_service::link> services;                     // service_lock
  wex_list<wesv_xport_handle, &wesv_xport_handle::orphan_link> orphans;     // service_lock
  wex_list<wesv_client, &wesv_client::global_link> clients;                 // client_lock
  wex_list<wesv_txn, &wesv_txn::global_link> txns;                          // txn_lock
  uint32_t last_service_handle;  // service_lock
  uint32_t last_client_handle;   // client_lock
  uint32_t last_txn_handle;      // txn_lock
  bool os_initialised;           // service_lock
};

// The framework's state; zero-filled at start (its mutexes are valid zeroed).
extern constinit wesv_state wesv_g;

namespace tp::wesv {

// Holds a framework mutex for a scope.
class Lock {
 public:
  explicit Lock(velo_mutex* mutex) : mutex_(mutex) { velo_mutex_lock(mutex_); }
  ~Lock() { velo_mutex_unlock(mutex_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  velo_mutex* mutex_;
};

// The next handle after *|last| that is neither 0 nor in use in |list|
// (whose records carry a |handle| field).  Caller holds the list's lock.
template <typename List>
uint32_t next_handle(uint32_t* last, const List& list) {
  for (;;) {
    const uint32_t candidate = ++*last;
    if (candidate != 0 && list.find([&](auto* r) { return r->handle == candidate; }) == nullptr) {
      return candidate;
    }
  }
}

// Client of |handle| at |addr|; caller holds client_lock.
wesv_client* find_client_locked(const wesv_xport_handle* handle, const void* addr);

// Takes a transaction for a request of |client| (pool first, then the heap)
// and links it.  Returns its handle, 0 without memory.  Service task.
wesv_txn_handle take_txn(wesv_client* client, uint16_t txn_id, uint16_t msg_id);

// Retires transaction |txn| when it is still pending: unlinks it and returns
// it to its client's pool or frees it.  Caller holds txn_lock.
// Returns false when it was already gone.
bool retire_txn_locked(wesv_txn_handle txn, uint16_t* txn_id);

// The transaction with handle |txn|, or null; caller holds txn_lock.
wesv_txn* find_txn_locked(wesv_txn_handle txn);

// Observers of |service| for one message (record form preferred).
void observe(const wesv_service* service, const wesv_client* client, uint32_t msg_type,
             uint16_t msg_id, const void* payload, uint32_t payload_len, uint16_t txn_id);

// The common handler for |msg_id| (below 32), or null.
wex_common_handler_fn find_common_handler(uint16_t msg_id);

}  // namespace tp::wesv

// Inner operations.

// The target hook of the first transport registration; nothing to set up
// on this host.
inline void wesv_os_init() {}

// Builds a response (|type| 1) or indication (2) for |client| with header
// {|txn_id|, |msg_id|} from a structure (|encode| 1) or raw payload, shows
// it to the observers and hands it to the client's transport.  A response's
// transaction |retire| (0 for indications) is retired once the message is
// built, before the send, so a message that cannot be built leaves its
// request pending.  Caller holds txn_lock (responses) or client_lock
// (indications).  Returns 0, 4, 5 or 7 from building, else the transport's.
uint32_t wesv_send_message(const wesv_service* service, const wesv_client* client, uint32_t type,
                           uint16_t txn_id, uint16_t msg_id, const void* data, uint32_t len,
                           uint32_t encode, wesv_txn_handle retire);

// Unlinks |client| and its transactions and frees them.  No callback.
// Service task.
void wesv_free_client(wesv_client* client);

// Sends the 14-byte error response {2, |txn_id|, |msg_id|, 7, result TLV
// {1, |error|}} to |addr| (flags 0).  Returns the transport's result.
uint32_t wesv_send_error_response(wesv_xport_handle* handle, const void* addr, uint16_t msg_id,
                                  uint16_t txn_id, uint16_t error);

// Sorts |count| handler entries by message id (insertion sort: tables are
// short and usually sorted already).
void wesv_sort_handlers(wesv_handler_entry* handlers, uint16_t count);
