// Run-control state notifications: a named state whose observers are woken,
// when a new state is notified, if their predicate says so.
#include <cstdint>

#include "base/fatal.h"
#include "runcontrol/rce_registry.h"
#include "runcontrol/rce_table.h"

ERR_FATAL_SOURCE("rcesn")

namespace {

using tp::rce::HandleLock;

// One budget for the whole notification, shared by the observers' predicates, not a fresh
// allowance for each of them.
constexpr uint32_t kDefaultLimitMs = 100;

bool is_observer_kind(uint32_t kind) {
  return kind == RCESN_KIND_DALSYS_EVENT || kind == RCESN_KIND_POSIX_COND ||
         kind == RCESN_KIND_VELO_SIGNAL || kind == RCESN_KIND_PAX_SIGS;
}

// What rcesn_count_observers_handle counts: kinds 0x30-0x33 and 0x35.
bool is_counted_observer(uint32_t kind) {
  return (kind >= 0x30 && kind <= 0x33) || kind == 0x35;
}

// The predicate follows the waiter record, so its offset depends on that record's size. The
// template argument must therefore match the kind the caller passed.
template <typename WaiterRecord>
rcesn_predicate_type predicate_in(const void* record) {
  return static_cast<const rcesn_observer_record<WaiterRecord>*>(record)->predicate;
}

// The default branch stands for the task-signal kind only because rcesn_register_handle has
// already refused kinds that are not observers. The same caller has read the waiter words first,
// so a null record does not get this far.
rcesn_predicate_type record_predicate(uint32_t kind, const void* record) {
  switch (kind) {
    case RCESN_KIND_DALSYS_EVENT:
      return predicate_in<rcevt_dalsys_record>(record);
    case RCESN_KIND_POSIX_COND:
      return predicate_in<rcevt_posix_record>(record);
    case RCESN_KIND_VELO_SIGNAL:
      return predicate_in<rcevt_velo_record>(record);
    default:
      return predicate_in<rcevt_pax_record>(record);
  }
}

// The node keeps {event, predicate} for a device-layer event and {object,
// second word, predicate} for the others.
int predicate_index(uint32_t kind) {
  // Registration writes the predicate through this index and predicate_of reads it back through
  // the same one; the two must agree, or a pointer word would be called as a function.
  return kind == RCESN_KIND_DALSYS_EVENT ? 1 : 2;
}

rcesn_predicate_type predicate_of(const rce_node_type& node) {
  return reinterpret_cast<rcesn_predicate_type>(node.parameter[predicate_index(node.kind)]);
}

// Runs under the handle's lock on the notifying thread. The kind is checked first because other
// nodes on the list do not keep a predicate in these words. Only an answer of exactly 1 wakes: a
// predicate that returns 2 leaves its observer asleep.
void notify(rce_handle_type* handle, rce_node_type& node) {
  if (!is_observer_kind(node.kind)) return;
  if (predicate_of(node)(handle) == 1) tp::rce::wake_object(node);
}

}  // namespace

rce_handle_type* rcesn_register_handle(rce_handle_type* handle, uint32_t kind, const void* record) {
  tp::rce::WaiterWords waiter;
  if (handle == nullptr || !is_observer_kind(kind)) return nullptr;
  // The observer record starts with its waiter record.
  if (!tp::rce::read_waiter(kind, record, &waiter) || !tp::rce::can_be_woken(kind, waiter)) {
    return nullptr;
  }
  // A null predicate would only fail later, on the signalling thread.
  const rcesn_predicate_type predicate = record_predicate(kind, record);
  if (predicate == nullptr) return nullptr;
  HandleLock lock(handle);
  // Kind and object identify an observer. Registering the same pair again reuses its node, so the
  // new mask and predicate replace the old ones and the count does not grow.
  rce_node_type* node = tp::rce::find_object_node(handle, kind, waiter.object);
  if (node == nullptr) {
    node = tp::rce::push_node(handle, kind);
    node->parameter[0] = waiter.object;
  }
  if (waiter.has_second) node->parameter[1] = waiter.second;
  node->parameter[predicate_index(kind)] = reinterpret_cast<uintptr_t>(predicate);
  return handle;
}

rce_handle_type* rcesn_unregister_handle(rce_handle_type* handle, uint32_t kind,
                                         const void* record) {
  if (!is_observer_kind(kind)) return nullptr;
  return tp::rce::unregister_object(handle, kind, record);
}

uint32_t rcesn_count_observers_handle(rce_handle_type* handle) {
  if (handle == nullptr) return 0;
  HandleLock lock(handle);
  return tp::rce::count_nodes(handle, is_counted_observer);
}

uint32_t rcesn_get_state_handle(rce_handle_type* handle) {
  if (handle == nullptr) ERR_FATAL("Null RCESN handle.");
  HandleLock lock(handle);
  return handle->state;
}

// Leaves previous_state alone and runs no predicate. After setting 7 and then 9 on a fresh handle,
// previous_state is still 0.
uint32_t rcesn_set_state_handle(rce_handle_type* handle, uint32_t state) {
  if (handle == nullptr) ERR_FATAL("Null RCESN handle.");
  HandleLock lock(handle);
  const uint32_t old_state = handle->state;
  handle->state = state;
  return old_state;
}

rce_handle_type* rcesn_signal_handle_limit(rce_handle_type* handle, uint32_t state,
                                           uint32_t* limit_ms) {
  if (handle == nullptr) return nullptr;
  // Held until the predicates have run. A predicate may call back into this handle, as
  // rcesn_compare_changed does, so the lock has to admit its own thread again.
  HandleLock lock(handle);
  // Without observers nothing runs that could overrun: no timer is armed.
  const bool guarded = limit_ms != nullptr && tp::rce::count_nodes(handle, is_observer_kind) != 0;
  // Declared after the lock, so it is destroyed before the lock is released and covers the entire
  // walk over the nodes.
  tp::rce::RuntimeGuard guard(&rce_table.rcesn_guard_group, rcesn_runtime_exceeded_cb, 0,
                              guarded ? limit_ms : nullptr);
  // Both fields change before a predicate runs. Going from 5 to 6 gives 5 and 6, a change;
  // notifying 6 again gives 6 and 6, no change.
  handle->previous_state = handle->state;
  handle->state = state;
  tp::rce::for_each_node(handle, [handle](rce_node_type& node) { notify(handle, node); });
  return handle;
}

rce_handle_type* rcesn_signal_handle(rce_handle_type* handle, uint32_t state) {
  // A local copy, because the guard writes the time left back into it; the next call starts from
  // the full limit again.
  uint32_t limit_ms = kDefaultLimitMs;
  return rcesn_signal_handle_limit(handle, state, &limit_ms);
}

uint32_t rcesn_compare_changed(rce_handle_type* handle) {
  if (handle == nullptr) return 0;
  HandleLock lock(handle);
  return handle->state != handle->previous_state ? 1 : 0;
}

int rcesn_timer_init() {
  // Static, so the descriptors whose addresses are handed on below do not die with this call.
  static constexpr err_fatal_desc_type kDeferrableFailed = tp::err::site(
      __LINE__, "rcesn_timer_init: timer_group_set_deferrable with %d\n", err_fatal_source);
  static constexpr err_fatal_desc_type kEnableFailed =
      tp::err::site(__LINE__, "rcesn_timer_init: timer_group_enable with %d\n", err_fatal_source);
  rce_init();
  tp::rce::set_up_guard_group(&rce_table.rcesn_guard_group, &kDeferrableFailed, &kEnableFailed);
  return 0;
}

void rcesn_runtime_exceeded_cb(timer_cb_data_type) {
  ERR_FATAL("RCESN client callback runtime exceeded");
}
