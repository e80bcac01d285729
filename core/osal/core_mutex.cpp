// Lock objects over recursive kernel mutexes, the shared null lock, the
// lockless-mode driver and the core allocation and atomic helpers.
#include "core/osal/core_mutex.h"

#include <cstdlib>

#include "base/fatal.h"
#include "core/ulog/ulog_writers.h"
#include "devaccess/devaccess.h"
#include "platform/platform.h"

// The name under which fatal errors raised here are reported; the death test for a missing Destroy
// matches on it.
ERR_FATAL_SOURCE("core_mutex")

namespace {

// Reverses the cast in CoreMutexImpl_Init; valid only for an impl word set there, not for the null
// lock's 0.
velo_mutex* kernel_mutex(uintptr_t impl) {
  return reinterpret_cast<velo_mutex*>(impl);
}

int real_lock(uintptr_t impl) {
  velo_rmutex_lock(kernel_mutex(impl));
  return 0;
}

int real_try_lock(uintptr_t impl) {
  return velo_rmutex_try_lock(kernel_mutex(impl));
}

int real_unlock(uintptr_t impl) {
  velo_rmutex_unlock(kernel_mutex(impl));
  return 0;
}

// Undoes CoreMutexImpl_Init: the mutex goes before the memory it lives in. The CoreMutex object
// itself is left for CoreMutex_Delete to free.
int real_destroy(uintptr_t impl) {
  velo_mutex_destroy(kernel_mutex(impl));
  DALSYS_Free(kernel_mutex(impl));
  return 0;
}

// Fills all four slots. As TryLock, its 0 reads as "taken", so every caller succeeds, even several
// at once.
int null_op(uintptr_t) {
  return 0;
}

constexpr CoreMutexVtbl kNullOps{null_op, null_op, null_op, null_op};

CoreMutex null_lock{0, &kNullOps, 0};

}  // namespace

// Entries follow the member order Lock, TryLock, Unlock, Destroy. The scope helpers recognise a
// real lock by this table's address, so a copy of it would lose them the direct call.
const CoreMutexVtbl coremutex_real_ops{real_lock, real_try_lock, real_unlock, real_destroy};

CoreMutex* CoreMutex_Create(uint32_t type, uint8_t attribute) {
  if (type == CORE_MUTEX_TYPE_NULL) return &null_lock;
  auto* lock = static_cast<CoreMutex*>(Core_Malloc(sizeof(CoreMutex)));
  if (lock == nullptr) ERR_FATAL(nullptr);
  lock->attribute = attribute;
  if (CoreMutexImpl_Init(lock) != 0) {
    Core_Free(lock);
    return nullptr;
  }
  return lock;
}

// Core_Malloc leaves the object uninitialised, so impl and ops must both be set here before any
// use; the attribute is the caller's to set.
int CoreMutexImpl_Init(CoreMutex* lock) {
  void* memory = nullptr;
  if (DALSYS_Malloc(sizeof(velo_mutex), &memory) != DAL_SUCCESS) ERR_FATAL(nullptr);
  auto* mutex = static_cast<velo_mutex*>(memory);
  velo_mutex_init(mutex);
  lock->impl = reinterpret_cast<uintptr_t>(mutex);
  lock->ops = &coremutex_real_ops;
  return 0;
}

void CoreMutex_Delete(CoreMutex* lock) {
  // The null lock has static storage and is shared by its users, so it must not reach Core_Free.
  if (lock == nullptr || lock == &null_lock) return;
  if (lock->ops->Destroy == nullptr) ERR_FATAL(nullptr);
  lock->ops->Destroy(lock->impl);
  Core_Free(lock);
}

namespace {

// Written once at the graph's start-up, before the resource exists.
std::atomic<CoreMutexResourceLog> resource_log_source{nullptr};

}  // namespace

// The release store pairs with the acquire load in the toggle, so whatever the installer wrote
// beforehand is visible to the source when it runs.
void coremutex_set_resource_log_source(CoreMutexResourceLog source) {
  resource_log_source.store(source, std::memory_order_release);
}

uint32_t coremutex_lockless_mode_toggle(npa_resource* resource, npa_client*, uint32_t state) {
  // Any non-zero state becomes 1: a state of 5 stores 1, yet 5 is returned.
  coremutex_lockless_mode.store(state != 0 ? 1 : 0, std::memory_order_relaxed);
  const CoreMutexResourceLog source = resource_log_source.load(std::memory_order_acquire);
  ULogHandle* log = source != nullptr && resource != nullptr ? source(resource) : nullptr;
  if (state != 0) {
    (void)ULog_RealTimePrintf(log, "coremutex_lockless_mode_toggle: locks disabled");
  } else {
    (void)ULog_RealTimePrintf(log, "coremutex_lockless_mode_toggle: locks enabled");
  }
  return state;
}

void* Core_Malloc(size_t size) {
  // The explicit test gives null for 0 bytes whatever the linked malloc does, including a
  // sanitizer's.
  return size == 0 ? nullptr : malloc(size);
}

void Core_Free(void* memory) {
  if (memory != nullptr) free(memory);
}

// Returns the value after the addition, so a word of 0 yields 1; 0xFFFFFFFF wraps to 0.
uint32_t Core_AtomicIncrement(uint32_t* word) {
  return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST);
}
