// Ring-log handles: the list of logs and its lock, creation with its
// storage, lookup, enabling, the reset and the log locks.
//
// The list only grows (logs are never freed); its head is published with
// release order so that a walk without the list lock sees whole handles.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/fatal.h"
#include "core/ulog/ulog.h"
#include "core/ulog/ulog_internal.h"
#include "devaccess/devaccess.h"

ERR_FATAL_SOURCE("ULogCore")

using namespace tp::ulog;

namespace {

std::atomic<ULogHandle*> g_list_head{nullptr};
std::atomic<ULogBufferLogProvider> g_buffer_log_provider{nullptr};

// ---------------------------------------------------------------- lock holds

// The log locks this thread holds, with their depth, so that an unlock
// releases only holds its lock took even when the lockless flag flips in
// between (a reservation or a multipart record spans several calls).
struct LockHold {
  CoreMutex* lock;
  uint32_t depth;
};
constexpr int kMaxHeldLogLocks = 16;  // distinct logs one thread holds at once
thread_local LockHold tl_holds[kMaxHeldLogLocks] __attribute__((tls_model("initial-exec")));
thread_local int tl_hold_count __attribute__((tls_model("initial-exec"))) = 0;

LockHold* find_hold(const CoreMutex* lock) {
  for (int i = 0; i < tl_hold_count; ++i) {
    if (tl_holds[i].lock == lock) return &tl_holds[i];
  }
  return nullptr;
}

void record_hold(CoreMutex* lock) {
  if (LockHold* hold = find_hold(lock)) {
    hold->depth += 1;
    return;
  }
  if (tl_hold_count == kMaxHeldLogLocks) ERR_FATAL("too many ring-log locks held by one thread");
  tl_holds[tl_hold_count++] = {lock, 1};
}

// Forgets one hold of `lock`; false when this thread holds none.
bool drop_hold(const CoreMutex* lock) {
  LockHold* hold = find_hold(lock);
  if (hold == nullptr) return false;
  if (--hold->depth == 0) *hold = tl_holds[--tl_hold_count];
  return true;
}

CoreMutex* lockable(const ULogHandle* h) {
  if (h == nullptr || h->lock == nullptr) return nullptr;
  const uint32_t type = h->lock_type;
  return type == ULOG_LOCK_MUTEX || type == ULOG_LOCK_MUTEX_TYPE2 || type == ULOG_LOCK_FREE
             ? h->lock
             : nullptr;
}

// ---------------------------------------------------------------- creation

bool valid_name(const char* name) {
  if (name == nullptr) return false;
  const size_t length = strnlen(name, ULOG_MAX_NAME_LEN + 1);
  return length >= 1 && length <= ULOG_MAX_NAME_LEN;
}

ULogHandle* find_listed(const char* name) {
  for (ULogHandle* h = g_list_head.load(std::memory_order_acquire); h != nullptr; h = h->next) {
    if (strncasecmp(h->name, name, sizeof h->name) == 0) return h->self;
  }
  return nullptr;
}

uint32_t floor_power_of_two(uint32_t value) {
  return std::bit_floor(std::max(value, ULOG_MIN_BUFFER_SIZE));
}

// Storage is attached only to a made, non-tee handle at a 4-aligned address,
// into a place that holds nothing yet.
bool attachable(const ULogHandle* h, const void* place_value) {
  return h->self == h && !is_tee(h) && reinterpret_cast<uintptr_t>(h) % 4 == 0 &&
         place_value == nullptr;
}

// What one creation allocated, so that a failure frees exactly that.
struct NewStorage {
  void* buffer = nullptr;
  void* read_block = nullptr;
  void* write_block = nullptr;
};

int32_t fail_storage(ULogHandle* h, const NewStorage& made, uint32_t state, int32_t result) {
  if (made.buffer != nullptr && h->buffer == made.buffer) {
    h->buffer = nullptr;
    h->size = 0;
    h->mask = 0;
  }
  if (made.read_block != nullptr && h->read_block == made.read_block) h->read_block = nullptr;
  if (made.write_block != nullptr && h->write_block == made.write_block) h->write_block = nullptr;
  for (void* memory : {made.buffer, made.read_block, made.write_block}) {
    if (memory != nullptr) DALSYS_Free(memory);
  }
  store_state(h, state);
  return result;
}

// Allocates a zeroed index block and attaches it at `field`.  0, 10 or 11.
template <typename Block>
int32_t attach_block(ULogHandle* h, NewStorage& made, void*& made_block, Block*& field) {
  if (DALSYS_Malloc(sizeof(Block), &made_block) != DAL_SUCCESS) {
    return fail_storage(h, made, ULOG_STATE_ALLOC_FAILED, ULOG_ERR_MALLOC);
  }
  if (!attachable(h, field))
    return fail_storage(h, made, ULOG_STATE_ATTACH_FAILED, ULOG_ERR_ATTACH);
  field = static_cast<Block*>(made_block);
  std::memset(field, 0, sizeof(Block));
  return 0;
}

// Allocates and attaches the buffer and both index blocks.  0, 10 or 11.
int32_t attach_local_storage(ULogHandle* h) {
  NewStorage made;
  const uint32_t requested = std::max(h->requested_size, h->pending_size);
  if (requested != 0) {
    const uint32_t size = floor_power_of_two(requested);
    if ((h->attributes & ULOG_ATTR_MEMORY_SOURCE_MASK) != ULOG_ATTR_MEMORY_DALSYS ||
        DALSYS_Malloc(size, &made.buffer) != DAL_SUCCESS) {
      return fail_storage(h, made, ULOG_STATE_ALLOC_FAILED, ULOG_ERR_MALLOC);
    }
    if (!attachable(h, h->buffer) || (h->size != 0 && h->size != size)) {
      return fail_storage(h, made, ULOG_STATE_ATTACH_FAILED, ULOG_ERR_ATTACH);
    }
    h->buffer = static_cast<uint8_t*>(made.buffer);
    h->size = size;
    h->mask = size - 1;
  }
  if (const int32_t result = attach_block(h, made, made.read_block, h->read_block); result != 0) {
    return result;
  }
  return attach_block(h, made, made.write_block, h->write_block);
}

int32_t attach_owner(ULogHandle* h) {
  if (!attachable(h, h->owner)) {
    return fail_storage(h, NewStorage{}, ULOG_STATE_ATTACH_FAILED, ULOG_ERR_ATTACH);
  }
  h->owner = h;
  return 0;
}

void initialise_fields(ULogHandle* h, uint32_t size, uint32_t attributes, ULogLockType lock_type) {
  h->kind = 4;
  h->reserved58 = 0xFFFFFFFFu;
  h->attributes = attributes;
  h->lock_type = lock_type;
  h->requested_size = size;
  h->reserved6C = 0;
  h->interface_kind = 0;
  h->in_use |= 1;
}

// 0, or 14 when the lock cannot be made.  A lock made by an earlier failed
// creation of the name is kept.
int32_t create_lock(ULogHandle* h, ULogLockType lock_type) {
  if (lock_type == ULOG_LOCK_NONE || h->lock != nullptr) return 0;
  h->lock = CoreMutex_Create(lock_type == ULOG_LOCK_MUTEX_TYPE2 ? 2 : 0, 0);
  if (h->lock != nullptr) return 0;
  store_state(h, ULOG_STATE_ALLOC_FAILED | ULOG_STATE_ATTACH_FAILED);
  return ULOG_ERR_LOCK;
}

void write_drain_defaults(ULogHandle* h) {
  constexpr uint8_t kImageTransportMode = 0;  // the image's configuration byte
  h->default_transport_mode = kImageTransportMode;
  h->transport_mode = kImageTransportMode;
  h->drain_percentage = ULOG_DRAIN_PERCENTAGE_DEFAULT;
  h->drain_parameter = ULOG_DRAIN_PARAMETER_DEFAULT;
  h->drain_mode = ULOG_DRAIN_MODE_DEFAULT;
  h->timestamp_source = 0;
  h->drain_threshold = static_cast<uint32_t>(uint64_t{h->size} * 20 / 100);
  h->timestamp_fn = nullptr;
}

// Makes or finds the handle that creation completes.  0 or a result code.
int32_t handle_for_creation(ULogHandle** h, const char* name, uint32_t size, uint32_t attributes) {
  if ((attributes & ULOG_ATTR_DIAG_BUFFER) != 0) {
    const ULogBufferLogProvider provider = g_buffer_log_provider.load(std::memory_order_acquire);
    return provider != nullptr ? provider(h, name, size) : ULOG_ERR_BADARG;
  }
  if ((attributes & ULOG_ATTR_LOCAL) == 0) return ULOG_ERR_BADARG;
  return ULogCore_HandleGet(h, name, attributes);
}

}  // namespace

ULogHandle* tp::ulog::list_head() {
  return g_list_head.load(std::memory_order_acquire);
}

// Made on first use, by whichever operation comes first.
CoreMutex* tp::ulog::list_lock() {
  static CoreMutex* const lock = CoreMutex_Create(0, 0);
  return lock;
}

int32_t ULogCore_Create(ULogHandle** out, const char* name, uint32_t size, uint32_t attributes,
                        ULogLockType lock_type, uint32_t /*unused*/) {
  if (out == nullptr) return ULOG_ERR_BADARG;
  if (name == nullptr) return ULOG_ERR_BADNAME;
  if (lock_type == ULOG_LOCK_UNSUPPORTED) return ULOG_ERR_NOTSUPPORTED;
  if ((attributes & (ULOG_ATTR_NEVER_ENABLED | ULOG_ATTR_WRITABLE)) == 0) return ULOG_ERR_BADARG;
  const uint32_t stored =
      (attributes & ULOG_ATTR_FIND_ONLY) != 0 ? attributes : attributes | ULOG_ATTR_CREATE;

  ULogHandle* h = nullptr;  // the provider may answer 0 and leave it unset
  const int32_t found = handle_for_creation(&h, name, size, stored);
  if (found != 0) return found;
  if (h == nullptr) return ULOG_ERROR;

  ListLock list;
  if ((load_state(h) & ULOG_STATE_INITIALIZED) != 0) {
    *out = h;
    return ULOG_ERR_ALREADYCREATED;
  }
  initialise_fields(h, size, stored, lock_type);
  if (const int32_t result = create_lock(h, lock_type); result != 0) return result;
  if ((stored & ULOG_ATTR_LOCAL) != 0) {
    if ((stored & ULOG_ATTR_MEMORY_DALSYS) != 0) {
      if (const int32_t result = attach_local_storage(h); result != 0) return result;
    }
    if (const int32_t result = attach_owner(h); result != 0) return result;
  }
  set_state(h, ULOG_STATE_INITIALIZED);
  const int32_t enabled = ULogCore_Enable(h);
  write_drain_defaults(h);
  *out = h->self;
  return enabled;
}

int32_t ULogCore_HandleGet(ULogHandle** out, const char* name, uint32_t attributes) {
  if (out == nullptr) return ULOG_ERROR;
  if (!valid_name(name)) return ULOG_ERR_BADNAME;
  ListLock list;
  if (ULogHandle* found = find_listed(name)) {
    *out = found;
    return 0;
  }
  if ((attributes & ULOG_ATTR_CREATE) == 0) return ULOG_ERR_BADARG;
  void* memory = nullptr;
  if (DALSYS_Malloc(sizeof(ULogHandle), &memory) != DAL_SUCCESS) return ULOG_ERROR;
  auto* h = static_cast<ULogHandle*>(memory);
  std::memset(h, 0, sizeof *h);
  h->self = h;
  strlcpy(h->name, name, sizeof h->name);
  h->next = g_list_head.load(std::memory_order_relaxed);
  g_list_head.store(h, std::memory_order_release);
  *out = h;
  return 0;
}

int32_t ULogCore_FindOrCreateHandle(ULogHandle** out, const char* name) {
  return ULogCore_HandleGet(out, name, ULOG_ATTR_CREATE);
}

int32_t ULogCore_ListProvidedHandle(ULogHandle** out, const char* name, uint32_t size,
                                    ULogProvidedHandleSource source) {
  if (out == nullptr || source == nullptr || !valid_name(name)) return ULOG_ERR_BADARG;
  ListLock list;
  if (ULogHandle* found = find_listed(name)) {
    *out = found;
    return 0;
  }
  ULogHandle* h = nullptr;
  const int32_t result = source(&h, size);
  if (result < 0) return result;
  if (h == nullptr) return ULOG_ERR_INCOMPLETE;
  h->self = h;
  strlcpy(h->name, name, sizeof h->name);
  h->next = g_list_head.load(std::memory_order_relaxed);
  g_list_head.store(h, std::memory_order_release);
  *out = h;
  return result;
}

ULogHandle* ULogCore_FindByName(const char* name) {
  if (!valid_name(name)) return nullptr;
  ListLock list;
  return find_listed(name);
}

int32_t ULogCore_NameFromHandle(ULogHandle* handle, char* name) {
  ListLock list;
  for (ULogHandle* h = g_list_head.load(std::memory_order_acquire); h != nullptr; h = h->next) {
    if (h->self == handle && handle != nullptr) {
      strlcpy(name, h->name, sizeof h->name);
      return 0;
    }
  }
  return ULOG_ERR_BADARG;
}

int32_t ULogCore_Enable(ULogHandle* h) {
  if (h == nullptr || is_tee(h)) return ULOG_ERROR;
  ListLock list;
  if (h->owner == nullptr || (load_state(h) & ULOG_STATE_INITIALIZED) == 0 ||
      h->read_block == nullptr || h->write_block == nullptr || h->buffer == nullptr) {
    return ULOG_ERR_INCOMPLETE;
  }
  if ((load_state(h->owner) & ULOG_STATE_ENABLED) != 0) return ULOG_ERR_ALREADYENABLED;
  if ((h->attributes & ULOG_ATTR_WRITABLE) == 0) return ULOG_ERR_NOTWRITABLE;
  LogLock lock(h);
  const LockFreeWritersOut writers_out(h);  // some may still be inside from before a disable
  clear_index_blocks(h);
  set_state(h->owner, ULOG_STATE_ENABLED);
  return 0;
}

int32_t ULogCore_Reset(ULogHandle* h) {
  // A handle still without index blocks has nothing to reset.
  if (h == nullptr || is_tee(h) || h->write_block == nullptr || h->read_block == nullptr) {
    return ULOG_ERROR;
  }
  LogLock lock(h);
  const LockFreeWritersOut writers_out(h);
  ULogWriteBlock* wb = h->write_block;
  if (uses_lockfree_indexes(h)) {
    __atomic_store_n(&wb->lockfree_pair, 0, __ATOMIC_RELEASE);
  } else {
    store_index(&wb->write, 0);
    store_index(&wb->tail, 0);
  }
  add_status(wb, ULOG_STATUS_RESET);
  __atomic_store_n(&h->read_block->read, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&h->read_block->flags, 0, __ATOMIC_RELAXED);
  __atomic_fetch_add(&h->reset_count, 1, __ATOMIC_RELEASE);  // after the zeroed read index
  return 0;
}

void ULogCore_Lock(ULogHandle* handle) {
  CoreMutex* lock = lockable(handle);
  if (lock != nullptr && tp::core::lock_unless_lockless(lock)) record_hold(lock);
}

void ULogCore_Unlock(ULogHandle* handle) {
  CoreMutex* lock = lockable(handle);
  if (lock != nullptr) tp::core::unlock_if_taken(lock, drop_hold(lock));
}

void ULogCore_SetBufferLogProvider(ULogBufferLogProvider provider) {
  g_buffer_log_provider.store(provider, std::memory_order_release);
}
