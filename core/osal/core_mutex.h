// The core services' lock object, the lockless mode, and three small
// allocation and atomic helpers they share.
//
// A CoreMutex is an impl word plus a table of four operations: either a real
// recursive kernel mutex, or the one shared null lock (type 1) whose
// operations do nothing.  While the global lockless flag is 1, the ring logs,
// the pools and the resource graph take none of their locks; whoever drives
// the "/core/mutex/lockless_mode" resource decides when the flag may change.
//
// A lock and its unlock always pair: lock_unless_lockless reads the flag once,
// when it locks, and unlock_if_taken releases exactly when that lock was
// taken (CoreLockScope does both for a scope), so a flag that flips in
// between leaves no lock held and releases no lock it did not take.
//
// Context: any thread.  Blocks: Lock waits while another thread holds the
// mutex; the other operations never block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Lock operations, each on the lock's impl word.
struct CoreMutexVtbl {
  int (*Lock)(uintptr_t impl);     // 0
  int (*TryLock)(uintptr_t impl);  // 0, or -1 when another thread holds it
  int (*Unlock)(uintptr_t impl);   // 0
  int (*Destroy)(uintptr_t impl);  // releases the kernel mutex and its memory
};

struct CoreMutex {
  uintptr_t impl;  // the kernel mutex, 0 for the null lock
  const CoreMutexVtbl* ops;
  uint8_t attribute;  // from creation; stored, not interpreted
};

// The table of every lock over a kernel mutex; the scope helpers below call
// the kernel mutex directly for it, without the indirect call.
extern const CoreMutexVtbl coremutex_real_ops;

// The type whose locks are the shared null lock.
inline constexpr uint32_t CORE_MUTEX_TYPE_NULL = 1;

// Returns the shared null lock for type 1; otherwise a new lock over a
// recursive kernel mutex, or null when its kernel mutex cannot be set up.
// Running out of memory is fatal.
CoreMutex* CoreMutex_Create(uint32_t type, uint8_t attribute);

// Gives `lock` its kernel mutex (from DALSYS_Malloc) and the real table.
// Returns 0; running out of memory is fatal.
int CoreMutexImpl_Init(CoreMutex* lock);

// Destroys a lock made by CoreMutex_Create.  Null and the null lock are left
// alone; a table without Destroy is fatal.
void CoreMutex_Delete(CoreMutex* lock);

// The lockless flag: 1 while lockless mode is on, 0 at start.  Read with
// relaxed order: it orders nothing, it only says whether to lock.
inline std::atomic<uint32_t> coremutex_lockless_mode{0};

struct npa_resource;
struct npa_client;

struct ULogHandle;

// Driver of the resource "/core/mutex/lockless_mode": a non-zero state turns
// lockless mode on and writes "coremutex_lockless_mode_toggle: locks
// disabled", 0 turns it off and writes "... locks enabled", each to the
// resource's own log.  Returns the state.
uint32_t coremutex_lockless_mode_toggle(npa_resource* resource, npa_client* client, uint32_t state);

// The resource graph sits above core/: at its start-up it installs how the
// driver finds a resource's log.  Until then the records go nowhere.
using CoreMutexResourceLog = ULogHandle* (*)(const npa_resource* resource);
void coremutex_set_resource_log_source(CoreMutexResourceLog source);

// NULL for 0 bytes, else memory from the default heap.
void* Core_Malloc(size_t size);
// Frees memory from Core_Malloc; null is ignored.
void Core_Free(void* memory);
// Adds 1 atomically; returns the new value.
uint32_t Core_AtomicIncrement(uint32_t* word);

namespace tp::core {

// Takes `lock` unless lockless mode is on; returns whether it took it.  The
// result goes to the matching unlock_if_taken, which releases exactly what
// this call took whatever the flag says by then.
[[nodiscard]] inline bool lock_unless_lockless(CoreMutex* lock) {
  if (coremutex_lockless_mode.load(std::memory_order_relaxed) != 0) return false;
  if (lock->ops == &coremutex_real_ops) {
    velo_rmutex_lock(reinterpret_cast<velo_mutex*>(lock->impl));
  } else {
    lock->ops->Lock(lock->impl);
  }
  return true;
}

inline void unlock_if_taken(CoreMutex* lock, bool taken) {
  if (!taken) return;
  if (lock->ops == &coremutex_real_ops) {
    velo_rmutex_unlock(reinterpret_cast<velo_mutex*>(lock->impl));
  } else {
    lock->ops->Unlock(lock->impl);
  }
}

// Holds `lock` for a scope unless lockless mode is on when the scope starts.
class CoreLockScope {
 public:
  explicit CoreLockScope(CoreMutex* lock) : lock_(lock), taken_(lock_unless_lockless(lock)) {}
  ~CoreLockScope() { unlock_if_taken(lock_, taken_); }
  CoreLockScope(const CoreLockScope&) = delete;
  CoreLockScope& operator=(const CoreLockScope&) = delete;

 private:
  CoreMutex* lock_;
  bool taken_;
};

}  // namespace tp::core
