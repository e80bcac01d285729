// Run-control events: a named count that signals raise and waiters wait on.
//
// A waiter registers its own object (a device-layer event, a POSIX mutex and
// condition, a kernel signal object, a task's signals) with a threshold; a
// signal wakes, under the handle's lock, every waiter whose threshold the new
// count has reached.  A blocked waiter checks the count again after every
// wake and blocks again while it is short, so a spurious or stale wake-up
// cannot end a wait early.
#include <pthread.h>

#include <cstdint>

#include "runcontrol/rce_registry.h"
#include "runcontrol/rce_table.h"

namespace {

using tp::rce::HandleLock;
using tp::rce::WaiterWords;

bool is_waiter_kind(uint32_t kind) {
  return kind == RCEVT_KIND_DALSYS_EVENT || kind == RCEVT_KIND_POSIX_COND ||
         kind == RCEVT_KIND_VELO_SIGNAL || kind == RCEVT_KIND_PAX_SIGS;
}

// What rcevt_count_waiters_name counts: kinds 0x20-0x23 and 0x25.
bool is_counted_waiter(uint32_t kind) {
  return (kind >= 0x20 && kind <= 0x23) || kind == 0x25;
}

bool read_registrable(uint32_t kind, const void* record, WaiterWords* waiter) {
  return is_waiter_kind(kind) && tp::rce::read_waiter(kind, record, waiter) &&
         tp::rce::can_be_woken(kind, *waiter);
}

// Registers the waiter or updates the one of the same kind and object.
// Handle lock held.
void register_waiter(rce_handle_type* handle, uint32_t kind, const WaiterWords& waiter,
                     uint32_t threshold) {
  rce_node_type* node = tp::rce::find_object_node(handle, kind, waiter.object);
  if (node == nullptr) {
    node = tp::rce::push_node(handle, kind);
    node->parameter[0] = waiter.object;
  }
  node->threshold = threshold;
  if (waiter.has_second) node->parameter[1] = waiter.second;
}

template <typename T>
T* as_pointer(uintptr_t word) {
  return reinterpret_cast<T*>(word);
}

// Blocks once on the waiter's object and consumes the wake.  False when the
// object cannot be waited on by the caller.
bool block_once(uint32_t kind, const WaiterWords& waiter) {
  switch (kind) {
    case RCEVT_KIND_DALSYS_EVENT: {
      void* event = as_pointer<void>(waiter.object);
      if (DALSYS_EventWait(event) != DAL_SUCCESS) return false;
      DALSYS_EventCtrlEx(event, DALSYS_EVENT_CTRL_RESET, 0, 0, 0);
      return true;
    }
    case RCEVT_KIND_POSIX_COND:
      return pthread_cond_wait(as_pointer<pthread_cond_t>(waiter.second),
                               as_pointer<pthread_mutex_t>(waiter.object)) == 0;
    case RCEVT_KIND_VELO_SIGNAL: {
      auto* signal = as_pointer<velo_signal>(waiter.object);
      const auto mask = static_cast<uint32_t>(waiter.second);
      velo_signal_wait(signal, mask, VELO_SIGNAL_ANY);
      velo_signal_clear(signal, mask);
      return true;
    }
    default: {
      const auto mask = static_cast<pax_sigs_type>(waiter.second);
      pax_wait(mask);
      pax_clear_sigs(as_pointer<pax_tcb_type>(waiter.object), mask);
      return true;
    }
  }
}

// Blocks until the count reaches the threshold.  A signal that lands before
// the first block leaves its wake in the object (or, for a POSIX condition,
// waits for the mutex the caller took under the handle's lock), so none is
// lost.  The count is raised before the wakes that follow it, so a wake
// that is consumed always finds its count.
bool block_until(rce_handle_type* handle, uint32_t threshold, uint32_t kind,
                 const WaiterWords& waiter) {
  bool woken = true;
  while (woken && handle->count.load(std::memory_order_acquire) < threshold) {
    woken = block_once(kind, waiter);
  }
  if (kind == RCEVT_KIND_POSIX_COND)
    pthread_mutex_unlock(as_pointer<pthread_mutex_t>(waiter.object));
  return woken;
}

}  // namespace

rce_handle_type* rcevt_register_handle(rce_handle_type* handle, uint32_t kind, const void* record) {
  WaiterWords waiter;
  if (handle == nullptr || !read_registrable(kind, record, &waiter)) return nullptr;
  HandleLock lock(handle);
  register_waiter(handle, kind, waiter, 1);
  return handle;
}

rce_handle_type* rcevt_register_name(const char* name, uint32_t kind, const void* record) {
  return rcevt_register_handle(rce_create_name(name), kind, record);
}

rce_handle_type* rcevt_unregister_handle(rce_handle_type* handle, uint32_t kind,
                                         const void* record) {
  if (!is_waiter_kind(kind)) return nullptr;
  return tp::rce::unregister_object(handle, kind, record);
}

rce_handle_type* rcevt_signal_handle(rce_handle_type* handle) {
  if (rcecb_signal_handle(handle) == nullptr) return nullptr;
  HandleLock lock(handle);
  // Raised before the wakes: a woken waiter that reads the count sees it.
  const uint32_t count = handle->count.fetch_add(1, std::memory_order_release) + 1;
  tp::rce::for_each_node(handle, [count](rce_node_type& node) {
    if (is_waiter_kind(node.kind) && node.threshold <= count) tp::rce::wake_object(node);
  });
  return handle;
}

rce_handle_type* rcevt_signal_name(const char* name) {
  return rcevt_signal_handle(rce_create_name(name));
}

rce_handle_type* rcevt_wait_handle_obj(rce_handle_type* handle, uint32_t threshold, uint32_t kind,
                                       const void* record) {
  WaiterWords waiter;
  if (handle == nullptr || !read_registrable(kind, record, &waiter)) return nullptr;
  // pax_wait waits on the caller's own signals, whatever task the record
  // names: a waiter on another task's signals would never see its wake.
  if (kind == RCEVT_KIND_PAX_SIGS && as_pointer<pax_tcb_type>(waiter.object) != pax_self()) {
    return nullptr;
  }
  {
    HandleLock lock(handle);
    if (handle->count.load(std::memory_order_relaxed) >= threshold) return handle;
    register_waiter(handle, kind, waiter, threshold);
    // Taken before the handle's lock goes, so a signal's wake (which takes
    // the mutex under the handle's lock) cannot pass before the wait.
    if (kind == RCEVT_KIND_POSIX_COND)
      pthread_mutex_lock(as_pointer<pthread_mutex_t>(waiter.object));
  }
  return block_until(handle, threshold, kind, waiter) ? handle : nullptr;
}

rce_handle_type* rcevt_wait_count_handle(rce_handle_type* handle, uint32_t threshold) {
  if (handle == nullptr) return nullptr;
  DALSYSEventObj storage;
  rcevt_dalsys_record record{};
  if (DALSYS_EventCreate(0, &record.event, &storage) != DAL_SUCCESS) return nullptr;
  rce_handle_type* result =
      rcevt_wait_handle_obj(handle, threshold, RCEVT_KIND_DALSYS_EVENT, &record);
  // The event lives in this frame: it must leave the list before the frame.
  rcevt_unregister_handle(handle, RCEVT_KIND_DALSYS_EVENT, &record);
  DALSYS_DestroyObject(record.event);
  return result;
}

rce_handle_type* rcevt_wait_count_name(const char* name, uint32_t threshold) {
  return rcevt_wait_count_handle(rce_create_name(name), threshold);
}

uint32_t rcevt_get_count_name(const char* name) {
  rce_handle_type* handle = rce_create_name(name);
  if (handle == nullptr) return 0;
  return handle->count.load(std::memory_order_acquire);
}

uint32_t rcevt_count_waiters_name(const char* name) {
  rce_handle_type* handle = rce_create_name(name);
  if (handle == nullptr) return 0;
  HandleLock lock(handle);
  return tp::rce::count_nodes(handle, is_counted_waiter);
}
