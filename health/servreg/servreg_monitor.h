// The service-registry monitor: one node per known service or domain name,
// whose state lives in the run-control state notification "sr:" + full
// name, so that listeners are that handle's observers.
//
// A node's state starts at SERVREG_UNINIT and moves only along the allowed
// transitions (servreg_check_transition).  A synchronous node queues its
// changes (other than EARLY_DOWN) as pending changes that wait for the
// listeners' acknowledgements; a remote node is synchronous while it has
// listeners.
//
// Locks: the table lock (buckets) before a node's lock (its fields); both
// are recursive kernel mutexes.  The user-domain hooks run without the node
// lock.  Listeners are woken on the thread that changes the state.
// Context: any thread.  Blocks: on the two locks only.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/core.h"
#include "platform/platform.h"
#include "runcontrol/runcontrol.h"

// Service states.
inline constexpr uint32_t SERVREG_DOWN = 0x0FFFFFFF;
inline constexpr uint32_t SERVREG_UP = 0x1FFFFFFF;
inline constexpr uint32_t SERVREG_EARLY_DOWN = 0x2FFFFFFF;
inline constexpr uint32_t SERVREG_UNINIT = 0x7FFFFFFF;

inline constexpr uint32_t SERVREG_MON_SIGNATURE = 0xCCCCDDDD;
inline constexpr uint32_t SERVREG_MON_BUCKETS = 10;
// Transaction ids run 1 to 100; 0 means no notification yet.
inline constexpr int32_t SERVREG_TRANSACTION_ID_MAX = 100;
// Seconds a pending change waits for its acknowledgements (until the locator
// can say otherwise).
inline constexpr uint32_t SERVREG_DEFAULT_ACK_TIMEOUT_S = 10;

// Listener kinds: a kernel signal object (the record's object and mask);
// any other kind registers the calling pax task with the mask as task signals.
inline constexpr uint32_t SERVREG_LISTENER_SIGNAL = RCESN_KIND_VELO_SIGNAL;  // 0x33

// What a listener is woken with.
struct servreg_signal_type {
  velo_signal* object;  // kind SERVREG_LISTENER_SIGNAL only
  uint32_t mask;
};

// A monitor node: the handle given to callers.
struct servreg_mon_node {
  uint32_t signature;             // SERVREG_MON_SIGNATURE while valid
  rce_handle_type* rcesn_handle;  // "sr:" + full name; its state is the service state
  char* service_name;             // the full name (heap)
  uint32_t ref_count;             // holders of the handle
  uint32_t listener_ref_count;    // registered listeners
  uint8_t synchronous;            // 1: changes wait for acknowledgements
  int32_t transaction_id;         // 0 at creation, then 1..100
  int32_t early_down_id;          // id of the last EARLY_DOWN notification; -1 none
  uint8_t relationship;           // to this domain (servreg_name.h); 0 not known
  q_type* pending_queue;          // servreg_pending_change records, oldest first
  velo_mutex lock;                // recursive; guards the fields above
  servreg_mon_node* next;         // bucket link, guarded by the table lock
};

// A queued state change of a synchronous node.
struct servreg_pending_change {
  q_link_type link;
  uint32_t missing_acks;  // 0 until sent; then listeners still to acknowledge
  uint32_t state;
  uint32_t countdown_s;  // seconds left, from the acknowledgement time-out
};

// The node of domain (+ "/" + service), created with one reference or shared
// with one more.  Null for a bad name (message 0xF800E1B0) or when the names
// cannot be made (0xF800E1A8).  Out of memory for the node or its queue, or
// no state handle: fatal.
servreg_mon_node* servreg_alloc_monitor_handle(const char* domain, const char* service);
// Drops one reference; the last one removes the node (a remote one is also
// released at the root domain).  0; -4 invalid node; -1 no reference left or
// an unexpected relationship; or the relationship lookup's error.
int32_t servreg_free_monitor_handle(servreg_mon_node* node);
// The node of a full name, or null.
servreg_mon_node* servreg_monitor_find(const char* name);

// 1 when node may go from its state to `state`; 0 when not (a 0x4E debug
// entry); -1 when its state is none of the four or the node is invalid.
int32_t servreg_check_transition(servreg_mon_node* node, uint32_t state);
// The state; SERVREG_UNINIT for an invalid node (message 0xF800E260).
uint32_t servreg_get_service_state(servreg_mon_node* node);
// Changes the state (queued on a synchronous node, except EARLY_DOWN).
// 0 also when the transition is refused; -1 when the current state is no
// state value; -4 invalid node.
int32_t servreg_set_state(servreg_mon_node* node, uint32_t state);
// Makes changes wait for acknowledgements.  0; -1 invalid node.
int32_t servreg_set_synchronous(servreg_mon_node* node);
// Transaction id; an invalid node is fatal.
int32_t servreg_get_transaction_id(servreg_mon_node* node);
// Sets the transaction id and the early-down id; an invalid node is fatal.
void servreg_set_transaction_id(servreg_mon_node* node, int32_t id);

// ---------------------------------------------------------------- acknowledgements

// Sends the node's oldest queued change when none is in flight: the
// transaction id advances and the listeners are woken.  A change nobody
// listens to is done at once and the next one follows; one with listeners
// waits for their acknowledgements (servreg_set_ack), at most the
// acknowledgement time-out.
void servreg_send_pending_notification(servreg_mon_node* node);
// A listener acknowledges the change of `transaction_id`.  When all have,
// the acknowledgement goes on to where the service lives (the root domain
// for a remote one) and the next queued change is sent.  An old id, or a
// node that waits for nothing, is answered with 0 (an old id with its line).
// Returns 0; -4 null or invalid node; -1 an acknowledgement before any
// notification, or an unexpected relationship; the relationship lookup's or
// the forwarding's error.
int32_t servreg_set_ack(servreg_mon_node* node, int32_t transaction_id);
// Counts down the changes in flight, once per second, in the generic
// callback task; one that runs out ends the domain with the service's name
// in aux_msg.  The argument is not read.
void servreg_ack_timeout_check(uint32_t unused);
// Seconds a change may wait for its acknowledgements.
extern std::atomic<uint32_t> servreg_ack_timeout_s;

// Registers a listener: kind SERVREG_LISTENER_SIGNAL wakes record->object
// with record->mask; any other kind wakes the calling pax task with
// record->mask.  Woken when the state changes to another value.
// 0; -4 invalid node; -1 no observer could be registered (a null record or
// object, a thread without a task), an unexpected relationship (the listener
// stays), or a failed remote or user-domain registration (undone); or the
// relationship lookup's error.
int32_t servreg_register_listener(servreg_mon_node* node, uint32_t kind,
                                  const servreg_signal_type* record);
// Removes the listener of the same kind and object (the calling task's for
// task listeners).  0; -4 invalid node; -1 no such listener, none left, or
// an unexpected relationship; the relationship lookup's or the remote
// release's error.
int32_t servreg_deregister_listener(servreg_mon_node* node, uint32_t kind,
                                    const servreg_signal_type* record);

// Relationship hooks for services of other user domains: nothing to do in
// this program; each returns 0.
int32_t servreg_user_reg_listener(servreg_mon_node* node);
int32_t servreg_user_dereg_listener(servreg_mon_node* node);
int32_t servreg_user_free(servreg_mon_node* node);
int32_t servreg_user_set_ack(servreg_mon_node* node, int32_t transaction_id);

// Init group 1: the table, then the domain's node (synchronous, UP) and its
// "tms/servreg" node (UP).  Failures are fatal.
void servreg_monitor_init();
