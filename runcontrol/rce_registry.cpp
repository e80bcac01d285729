// A handle's registrations: adding, removing (at once or after the running
// walks), waking a waiter's object, and the runtime guard of a run.
#include "runcontrol/rce_registry.h"

#include <pthread.h>

namespace tp::rce {

namespace {

// Keeps a handle's registrations as a singly linked list of pooled nodes, newest at the head. A
// node removed while no walk runs goes back to the pool at once; during a walk it is only marked
// retired, and the end of the outermost walk sweeps it out. Waiter records are reduced to two
// words, which serve both to find a node again and to wake its object. Apart from the list, a
// guard times a run of callbacks and hands back the time it did not use.
template <typename T>
T* as_pointer(uintptr_t word) {
  return reinterpret_cast<T*>(word);
}

// Unlinks a node, clears it and gives it back to the pool.
void unlink_and_pool(rce_handle_type* handle, rce_node_type* node) {
  // Walks the links rather than the nodes, so removing the head needs no special case. The node
  // must be on this handle's list, as the loop has no other end.
  rce_node_type** link = &handle->registrations;
  while (*link != node) link = &(*link)->next;
  *link = node->next;
  node->kind = RCE_KIND_UNFILLED;
  node->threshold = 0;
  node->parameter[0] = node->parameter[1] = node->parameter[2] = 0;
  // Clearing the link means a caller that is stepping through the list must read next before
  // calling this.
  node->next = nullptr;
  node->retired = false;
  rce_node_free(node);
}

}  // namespace

// Matches on the first word alone. If several nodes of one kind share an object but differ in
// mask, the most recently registered one is found.
rce_node_type* find_object_node(rce_handle_type* handle, uint32_t kind, uintptr_t object) {
  return find_node(handle, [kind, object](const rce_node_type& node) {
    return node.kind == kind && node.parameter[0] == object;
  });
}

// Fills in only the kind and the link; the parameters are left for the caller to set while it
// still holds the lock.
rce_node_type* push_node(rce_handle_type* handle, uint32_t kind) {
  rce_node_type* node = rce_node_alloc();
  node->kind = kind;
  node->next = handle->registrations;
  handle->registrations = node;
  return node;
}

void remove_node(rce_handle_type* handle, rce_node_type* node) {
  if (handle->walk_depth == 0) {
    unlink_and_pool(handle, node);
    return;
  }
  // A running walk may hold this node as its next step, so its link must
  // stay intact until that walk is over.
  node->retired = true;
  // Lets end_walk skip the sweep when nothing was retired. The node must be live on entry, or it
  // would be counted twice.
  ++handle->retired_nodes;
}

rce_handle_type* unregister_object(rce_handle_type* handle, uint32_t kind, const void* record) {
  WaiterWords waiter;
  // The waiter words are set only when read_waiter succeeds, so this test has to come before they
  // are used.
  if (handle == nullptr || !read_waiter(kind, record, &waiter)) return nullptr;
  HandleLock lock(handle);
  rce_node_type* node = find_object_node(handle, kind, waiter.object);
  if (node == nullptr) return nullptr;
  remove_node(handle, node);
  return handle;
}

uint32_t count_nodes(rce_handle_type* handle, bool (*counts)(uint32_t kind)) {
  uint32_t count = 0;
  for (const rce_node_type* node = handle->registrations; node != nullptr; node = node->next) {
    // Retired nodes stay linked until the walks end, so they are skipped to give the same count
    // during a walk as after it.
    if (!node->retired && counts(node->kind)) ++count;
  }
  return count;
}

void end_walk(rce_handle_type* handle) {
  // With a nested walk the depth drops from 2 to 1 and nothing is freed, because the outer walk
  // may still hold a retired node as its next step. Only the drop to 0 sweeps.
  if (--handle->walk_depth != 0 || handle->retired_nodes == 0) return;
  for (rce_node_type* node = handle->registrations; node != nullptr;) {
    // Read first, since unlink_and_pool clears the node's link and gives the node away.
    rce_node_type* const next = node->next;
    if (node->retired) unlink_and_pool(handle, node);
    node = next;
  }
  handle->retired_nodes = 0;
}

// The record's layout is chosen by the low nibble of the kind alone, so the caller must pass a
// record that fits it. On failure the output is left untouched.
bool read_waiter(uint32_t kind, const void* record, WaiterWords* out) {
  if (record == nullptr) return false;
  switch (waiter_object(kind)) {
    case WaiterObject::kDalsysEvent: {
      const auto& r = *static_cast<const rcevt_dalsys_record*>(record);
      *out = {reinterpret_cast<uintptr_t>(r.event), 0, false};
      break;
    }
    // The mutex is the object word and the condition the second, so a POSIX waiter is looked up by
    // its mutex.
    case WaiterObject::kPosixCondition: {
      const auto& r = *static_cast<const rcevt_posix_record*>(record);
      *out = {reinterpret_cast<uintptr_t>(r.mutex), reinterpret_cast<uintptr_t>(r.cond), true};
      break;
    }
    case WaiterObject::kVeloSignal: {
      const auto& r = *static_cast<const rcevt_velo_record*>(record);
      *out = {reinterpret_cast<uintptr_t>(r.signal), r.mask, true};
      break;
    }
    case WaiterObject::kPaxSigs: {
      const auto& r = *static_cast<const rcevt_pax_record*>(record);
      *out = {reinterpret_cast<uintptr_t>(r.tcb), r.mask, true};
      break;
    }
    default:
      return false;
  }
  return true;
}

bool can_be_woken(uint32_t kind, const WaiterWords& waiter) {
  if (waiter.object == 0) return false;
  // A zero second word is refused for a POSIX condition only; an event has none, and a zero mask
  // passes.
  return waiter_object(kind) != WaiterObject::kPosixCondition || waiter.second != 0;
}

void wake_object(const rce_node_type& node) {
  const uintptr_t object = node.parameter[0];
  const uintptr_t second = node.parameter[1];
  switch (waiter_object(node.kind)) {
    case WaiterObject::kDalsysEvent:
      DALSYS_EventCtrlEx(as_pointer<void>(object), DALSYS_EVENT_CTRL_TRIGGER, 0, 0, 0);
      break;
    case WaiterObject::kPosixCondition:
      // Signalling under the mutex keeps the wake from falling between the waiter's check of its
      // state and its wait, where it would be lost.
      pthread_mutex_lock(as_pointer<pthread_mutex_t>(object));
      pthread_cond_signal(as_pointer<pthread_cond_t>(second));
      pthread_mutex_unlock(as_pointer<pthread_mutex_t>(object));
      break;
    case WaiterObject::kVeloSignal:
      velo_signal_set(as_pointer<velo_signal>(object), static_cast<uint32_t>(second));
      break;
    case WaiterObject::kPaxSigs:
      pax_set_sigs(as_pointer<pax_tcb_type>(object), static_cast<pax_sigs_type>(second));
      break;
    default:
      break;
  }
}

void set_up_guard_group(timer_group_type* group, const err_fatal_desc_type* deferrable_failed,
                        const err_fatal_desc_type* enable_failed) {
  // The group is made deferrable before it is enabled, and any nonzero result is treated as fatal.
  if (const timer_error_type result = timer_group_set_deferrable(group, true); result != 0) {
    tp::err::fatal(deferrable_failed, result);
  }
  if (const timer_error_type result = timer_group_enable(group); result != 0) {
    tp::err::fatal(enable_failed, result);
  }
}

RuntimeGuard::RuntimeGuard(timer_group_type* group, timer_t1_cb_type expiry,
                           timer_cb_data_type data, uint32_t* limit_ms)
    : limit_ms_(limit_ms) {
  // Leaves the timer undefined, so the destructor has to make the same test before touching it.
  if (limit_ms_ == nullptr) return;
  timer_def_notify(&timer_, group, TIMER_FUNC1_NOTIFY, reinterpret_cast<void*>(expiry), data);
  timer_set(&timer_, *limit_ms_, *limit_ms_, T_MSEC);
}

RuntimeGuard::~RuntimeGuard() {
  if (limit_ms_ == nullptr) return;
  // Stopping returns what was left in one step, so nothing can expire between
  // reading the time left and stopping.  The undefine waits out an expiry
  // the worker is already delivering.
  *limit_ms_ = static_cast<uint32_t>(timer_clear_64(&timer_, T_MSEC));
  // Has to happen here, before the timer's storage goes away with the guard.
  timer_undef(&timer_);
}

}  // namespace tp::rce
