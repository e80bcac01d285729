// Monitor listeners: observers of a node's state handle, woken when the
// state changes to another value, and what their first registration and
// last removal mean for local, remote and user-domain services.
#include "base/fatal.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/servreg/servreg_name.h"
#include "health/servreg/servreg_dak.h"
#include "health/tms_log.h"

ERR_FATAL_SOURCE("servreg_monitor")

using tp::servreg::debug;
using tp::servreg::NodeLock;
using tp::tms::Log;

namespace {

// The run-control observer a listener stands for: a kernel signal object, or
// the calling task (null on a thread without a task, which rcesn refuses).
class Observer {
 public:
  Observer(uint32_t kind, const servreg_signal_type& record) {
    if (kind == SERVREG_LISTENER_SIGNAL) {
      kind_ = RCESN_KIND_VELO_SIGNAL;
      velo_ = {{record.object, record.mask}, rcesn_compare_changed};
    } else {
      kind_ = RCESN_KIND_PAX_SIGS;
      pax_ = {{pax_self(), record.mask}, rcesn_compare_changed};
    }
  }
  uint32_t kind() const { return kind_; }
  const void* record() const {
    return kind_ == RCESN_KIND_VELO_SIGNAL ? static_cast<const void*>(&velo_) : &pax_;
  }

 private:
  uint32_t kind_;
  rcesn_velo_record velo_{};
  rcesn_pax_record pax_{};
};

uint32_t thread_word() {
  return velo_thread_get_id();
}

// Registration at the root domain (remote, and user-domain after the hook);
// on success the root's state and transaction id become the node's.
// Caller holds the node lock.
int32_t register_remote(servreg_mon_node* node) {
  uint32_t state = rcesn_get_state_handle(node->rcesn_handle);
  int32_t transaction_id = node->transaction_id;
  const int32_t result = servreg_dak_register_remote_listener(node->service_name, node, &state, &transaction_id);
  if (result != 0) return result;
  (void)rcesn_set_state_handle(node->rcesn_handle, state);
  node->transaction_id = transaction_id;
  debug(SR_DBG_OK);
  TMS_LINE(Log::kRuntime, 0xF800C100, "Client registered for remote/user service");
  return 0;
}

// What an expected relationship asks of a new listener.  Caller holds the
// node lock; the user-domain hook runs without it.
int32_t register_by_relationship(servreg_mon_node* node, uint8_t relationship) {
  if (servreg_rel_is_local(relationship)) {
    debug(SR_DBG_REG_LOCAL, relationship, tp::address_word(node));
    TMS_LINE(Log::kRuntime, 0xF800C0F0, "Client registered for local service");
    return 0;
  }
  if (servreg_rel_is_remote(relationship)) {
    debug(SR_DBG_REG_REMOTE, relationship, tp::address_word(node));
    node->synchronous = 1;
    return register_remote(node);
  }
  // User-domain services: the first listener registers as a remote one does.
  debug(SR_DBG_REG_USER, relationship, tp::address_word(node));
  node->synchronous = 1;
  if (node->listener_ref_count > 1) {
    debug(SR_DBG_OK);
    TMS_LINE(Log::kRuntime, 0xF800C0F8, "Client registered for user service");
    return 0;
  }
  debug(SR_DBG_REG_FIRST_USER);
  velo_rmutex_unlock(&node->lock);
  (void)servreg_user_reg_listener(node);
  velo_rmutex_lock(&node->lock);
  return register_remote(node);
}

// What the relationship asks when the last listener goes.  Caller holds the
// node lock; the user-domain hook runs without it.
int32_t deregister_last(servreg_mon_node* node, uint8_t relationship) {
  int32_t result = 0;
  if (servreg_rel_is_local(relationship)) {
    debug(SR_DBG_DEREG_LAST_LOCAL, relationship, tp::address_word(node));
    TMS_LINE(Log::kRuntime, 0xF800C110, "Last client deregistered for local service");
    return 0;
  }
  if (servreg_rel_is_remote(relationship)) {
    debug(SR_DBG_DEREG_LAST_REMOTE, relationship, tp::address_word(node));
    node->synchronous = 0;
    result = servreg_dak_deregister_remote_listener(node->service_name, node);
  } else if (servreg_rel_is_user(relationship)) {
    debug(SR_DBG_DEREG_LAST_USER, relationship, tp::address_word(node));
    node->synchronous = 0;
    velo_rmutex_unlock(&node->lock);
    result = servreg_user_dereg_listener(node);
    velo_rmutex_lock(&node->lock);
  } else {
    TMS_LINE(Log::kRuntime, 0xF800E250, "ERR:Relationship %d is not expected", int{relationship});
    return -1;
  }
  if (result == 0) {
    debug(SR_DBG_OK);
    TMS_LINE(Log::kRuntime, 0xF800C118, "Last client deregistered for remote/user service");
  } else {
    debug(SR_DBG_FAILED);
    TMS_LINE(Log::kRuntime, 0xF800E258,
             "ERR:Last client deregistration failed for remote/user service ret: %d", result);
  }
  return result;
}

// Locked part of a registration.  The relationship's "not expected" case
// keeps the listener (and answers -1); other failures are undone.
int32_t register_locked(servreg_mon_node* node, const Observer& observer, uint8_t relationship) {
  rce_handle_type* handle =
      node->rcesn_handle != nullptr
          ? rcesn_register_handle(node->rcesn_handle, observer.kind(), observer.record())
          : nullptr;
  if (handle == nullptr) {
    debug(SR_DBG_FAILED);
    TMS_LINE(Log::kRuntime, 0xF800E210, "ERR:sr_mon_node->rcesn_handle not created");
    return -1;
  }
  // Always the same handle: it is not written again, so that readers
  // without the node lock (the notifier) never race a listener.
  if (handle != node->rcesn_handle) node->rcesn_handle = handle;
  ++node->listener_ref_count;
  if (!servreg_rel_is_local(relationship) && !servreg_rel_is_remote(relationship) &&
      !servreg_rel_is_user(relationship)) {
    debug(SR_DBG_FAILED);
    TMS_LINE(Log::kRuntime, 0xF800E218, "ERR:Relationship %d is not expected", int{relationship});
    return -1;
  }
  const int32_t result = register_by_relationship(node, relationship);
  if (result == 0) return 0;
  (void)rcesn_unregister_handle(node->rcesn_handle, observer.kind(), observer.record());
  if (--node->listener_ref_count != 0) {
    debug(SR_DBG_REG_COUNT_LEFT, node, node->listener_ref_count);
    TMS_LINE(Log::kRuntime, 0xF800E220, "ERR:listener_ref_count NON ZERO %d",
             node->listener_ref_count);
  }
  TMS_LINE(Log::kRuntime, 0xF800E228,
           "ERR:Client registration failed for remote/user service ret: %d", result);
  return result;
}

int32_t deregister_locked(servreg_mon_node* node, const Observer& observer, uint8_t relationship) {
  if (node->rcesn_handle == nullptr ||
      rcesn_unregister_handle(node->rcesn_handle, observer.kind(), observer.record()) == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E240, "ERR:sr_mon_node->rcesn_handle not created");
    return -1;
  }
  if (node->listener_ref_count == 0) {
    TMS_LINE(Log::kRuntime, 0xF800E248, "ERR:No listeners registered to de-register them");
    return -1;
  }
  --node->listener_ref_count;
  // Leaving is ordinary use: a change the listener was sent must not wait
  // for it until the time-out ends the domain.
  tp::servreg::ack_for_departed_listener(node, relationship);
  if (node->listener_ref_count != 0) {
    debug(SR_DBG_OK);
    TMS_LINE(Log::kRuntime, 0xF800C108,
             "Client deregistered successfully for remote/user/local service");
    return 0;
  }
  return deregister_last(node, relationship);
}

// The checks both calls start with: a valid node whose relationship is known.
int32_t relationship_of(servreg_mon_node* node, uint8_t* relationship, uint32_t invalid_id,
                        uint32_t unknown_id) {
  if (!tp::servreg::node_valid(node)) {
    debug(SR_DBG_FAILED);
    tp::tms::line(Log::kRuntime, invalid_id, err_fatal_source, __LINE__,
                  "%s:%d:ERR:sr_mon_handle is null/has invalid signature");
    return -4;
  }
  const int32_t found = servreg_get_relation(node->service_name, relationship);
  if (found != 0) {
    debug(SR_DBG_FAILED);
    tp::tms::line(Log::kRuntime, unknown_id, err_fatal_source, __LINE__,
                  "%s:%d:ERR:Not able to establish relationship");
  }
  return found;
}

}  // namespace

int32_t servreg_register_listener(servreg_mon_node* node, uint32_t kind,
                                  const servreg_signal_type* record) {
  debug(SR_DBG_REG_START, node, thread_word());
  uint8_t relationship = 0;
  int32_t result = relationship_of(node, &relationship, 0xF800E200, 0xF800E208);
  if (result != 0) return result;
  {
    NodeLock lock(node);
    if (record == nullptr) {
      debug(SR_DBG_FAILED);
      TMS_LINE(Log::kRuntime, 0xF800E210, "ERR:sr_mon_node->rcesn_handle not created");
      result = -1;
    } else {
      result = register_locked(node, Observer(kind, *record), relationship);
    }
  }
  debug(SR_DBG_REG_END, node, thread_word());
  return result;
}

int32_t servreg_deregister_listener(servreg_mon_node* node, uint32_t kind,
                                    const servreg_signal_type* record) {
  debug(SR_DBG_DEREG_START, node, thread_word());
  uint8_t relationship = 0;
  int32_t result = relationship_of(node, &relationship, 0xF800E230, 0xF800E238);
  if (result != 0) return result;
  {
    NodeLock lock(node);
    if (record == nullptr) {
      TMS_LINE(Log::kRuntime, 0xF800E240, "ERR:sr_mon_node->rcesn_handle not created");
      result = -1;
    } else {
      result = deregister_locked(node, Observer(kind, *record), relationship);
    }
  }
  debug(SR_DBG_DEREG_END, node, thread_word());
  return result;
}

int32_t servreg_user_reg_listener(servreg_mon_node* /*node*/) {
  return 0;
}
int32_t servreg_user_dereg_listener(servreg_mon_node* /*node*/) {
  return 0;
}
int32_t servreg_user_free(servreg_mon_node* /*node*/) {
  return 0;
}
int32_t servreg_user_set_ack(servreg_mon_node* /*node*/, int32_t /*transaction_id*/) {
  return 0;
}
