// Internal to runcontrol/: what the three run-control interfaces do alike with a
// handle's registrations: lock the handle, find, add and remove nodes, walk
// them while callbacks run, wake a waiter's object, and guard a run with a
// timer.
//
// Every call below that takes a handle, except HandleLock and
// unregister_object, expects the caller to hold the handle's lock.
#pragma once

#include <cstdint>

#include "base/fatal.h"
#include "runcontrol/rce_table.h"

namespace tp::rce {

// Holds a handle's lock for a scope.
class HandleLock {
 public:
  explicit HandleLock(rce_handle_type* handle) : handle_(handle) { rce_handle_lock(handle_); }
  ~HandleLock() { rce_handle_unlock(handle_); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

 private:
  rce_handle_type* handle_;
};

// The live node (not retired) that `matches`, or null.
template <typename Match>
rce_node_type* find_node(rce_handle_type* handle, Match matches) {
  for (rce_node_type* node = handle->registrations; node != nullptr; node = node->next) {
    if (!node->retired && matches(*node)) return node;
  }
  return nullptr;
}

// The live node of `kind` whose first parameter is `object`, or null.
rce_node_type* find_object_node(rce_handle_type* handle, uint32_t kind, uintptr_t object);

// Takes a node and pushes it at the head of the registrations.
rce_node_type* push_node(rce_handle_type* handle, uint32_t kind);

// Unregisters a live node: unlinked, cleared and pooled at once, or retired
// until the walks running on the handle end.
void remove_node(rce_handle_type* handle, rce_node_type* node);

// Unregisters the waiter or observer of `kind` whose object is the first
// field of `record` (read as read_waiter reads it).  Takes the handle's lock.
// Returns the handle, or null for a null handle or record or when none
// matched.
rce_handle_type* unregister_object(rce_handle_type* handle, uint32_t kind, const void* record);

// Number of live nodes whose kind `counts`.
uint32_t count_nodes(rce_handle_type* handle, bool (*counts)(uint32_t kind));

// Ends one walk; the outermost pools the nodes retired meanwhile.
void end_walk(rce_handle_type* handle);

// Calls visit(node) for each live node, newest first.  `visit` may register
// (new nodes are seen by the next walk), unregister any node, and walk the
// handle again; a node unregistered during the walk is not visited after.
template <typename Visit>
void for_each_node(rce_handle_type* handle, Visit visit) {
  ++handle->walk_depth;
  for (rce_node_type* node = handle->registrations; node != nullptr;) {
    rce_node_type* const next = node->next;  // read before the call
    if (!node->retired) visit(*node);
    node = next;
  }
  end_walk(handle);
}

// What a waiter or observer wakes: the low nibble of its kind, which the
// event waiters' and the state observers' kinds share.
enum class WaiterObject : uint32_t {
  kDalsysEvent = 0x1,     // device-layer event: trigger
  kPosixCondition = 0x2,  // POSIX mutex and condition: signal
  kVeloSignal = 0x3,      // kernel signal object: set mask bits
  kPaxSigs = 0x5,         // task signals: pax_set_sigs
};

// The waiter object `kind` names; another nibble gives a value none of the
// enumerators has, which callers refuse.
constexpr WaiterObject waiter_object(uint32_t kind) {
  return static_cast<WaiterObject>(kind & 0x0F);
}
static_assert(waiter_object(RCEVT_KIND_DALSYS_EVENT) == WaiterObject::kDalsysEvent &&
              waiter_object(RCESN_KIND_DALSYS_EVENT) == WaiterObject::kDalsysEvent);
static_assert(waiter_object(RCEVT_KIND_POSIX_COND) == WaiterObject::kPosixCondition &&
              waiter_object(RCESN_KIND_POSIX_COND) == WaiterObject::kPosixCondition);
static_assert(waiter_object(RCEVT_KIND_VELO_SIGNAL) == WaiterObject::kVeloSignal &&
              waiter_object(RCESN_KIND_VELO_SIGNAL) == WaiterObject::kVeloSignal);
static_assert(waiter_object(RCEVT_KIND_PAX_SIGS) == WaiterObject::kPaxSigs &&
              waiter_object(RCESN_KIND_PAX_SIGS) == WaiterObject::kPaxSigs);

// A waiter's object record as node words: parameter 0 the object, parameter
// 1 the second word (a device-layer event has none).
struct WaiterWords {
  uintptr_t object;
  uintptr_t second;
  bool has_second;
};

// Reads the rcevt_*_record of the waiter object that `kind` names.  False for
// another kind or a null record.
bool read_waiter(uint32_t kind, const void* record, WaiterWords* out);
// Whether a waiter names what its wake needs: an object, and for a POSIX
// condition the condition.  One that does not would only fail later, on the
// signalling thread, so it is refused when it registers.
bool can_be_woken(uint32_t kind, const WaiterWords& waiter);

// Wakes the object of an event waiter or state observer as its kind says
// (waiter_object).
void wake_object(const rce_node_type& node);

// Makes a guard's timer group deferrable and enables it; a failure ends the
// domain with the caller's descriptor and the driver's result.
void set_up_guard_group(timer_group_type* group, const err_fatal_desc_type* deferrable_failed,
                        const err_fatal_desc_type* enable_failed);

// Times a run of callbacks or observers: a timer of `group` that calls
// expiry(data) once `*limit_ms` milliseconds pass.  When it ends, the
// milliseconds left are written back to *limit_ms.  A null limit arms
// nothing.  The timer word lives in the guard, so nested runs on one handle
// each have their own guard.
class RuntimeGuard {
 public:
  RuntimeGuard(timer_group_type* group, timer_t1_cb_type expiry, timer_cb_data_type data,
               uint32_t* limit_ms);
  ~RuntimeGuard();
  RuntimeGuard(const RuntimeGuard&) = delete;
  RuntimeGuard& operator=(const RuntimeGuard&) = delete;

 private:
  timer_type timer_{};
  uint32_t* limit_ms_;
};

}  // namespace tp::rce
