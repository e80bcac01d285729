// Ring-log control and queries.
#include "core/ulog/ulog_control.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "core/ulog/ulog_internal.h"
#include "core/ulog/ulog_record_walker.h"
#include "devaccess/devaccess.h"
#include "platform/platform.h"

using namespace tp::ulog;

namespace {

// Control calls work under two locks: the list lock guards the list of logs and the notify
// entries, and a log's own lock keeps locked writers out while its state, buffer or index blocks
// change. Where both are needed the list lock is taken first. A resize allocates the new buffer,
// disables the log, swaps the buffer under the log's lock and enables it again. It calls disable
// while it holds the list lock, so that lock must allow nesting on one thread.
constexpr uint32_t kResizableMask =
    ULOG_ATTR_DIAG_BUFFER | ULOG_ATTR_WRITABLE | ULOG_ATTR_NEVER_ENABLED;
constexpr uint8_t kFirstUnknownSetting = 128;

// What a resize may not touch, whatever the size; checked before any lock.
bool resizable(const ULogHandle* h, uint32_t size) {
  // One comparison covers three bits: writable must be set, and the other two in the mask must be
  // clear.
  return (h->attributes & kResizableMask) == ULOG_ATTR_WRITABLE && h->lock_type != ULOG_LOCK_FREE &&
         size <= ULOG_MAX_RESIZE_BYTES;
}

// A new zeroed buffer of `size` bytes, or null when the log's memory source
// gives none.
uint8_t* new_buffer(const ULogHandle* h, uint32_t size) {
  // Another memory source ends here with the same null as a failed allocation, so the caller
  // reports ULOG_ERR_MALLOC for both.
  if ((h->attributes & ULOG_ATTR_MEMORY_SOURCE_MASK) != ULOG_ATTR_MEMORY_DALSYS) return nullptr;
  void* memory = nullptr;
  if (DALSYS_Malloc(size, &memory) != DAL_SUCCESS) return nullptr;
  std::memset(memory, 0, size);
  return static_cast<uint8_t*>(memory);
}

// The notify callbacks, kept in the domain's memory; entries are never freed
// (one per log at most).  Guarded by the list lock.
struct NotifyEntry {
  NotifyEntry* next;
  const ULogHandle* log;
  ULogNotifyCallback callback;
};
NotifyEntry* g_notify_entries = nullptr;

// Writers read a buffer log's transport mode on every write while the
// diagnostics receive thread sets it ((M2) in diagbuffer_set_stream_mode).
// Relaxed on both sides: the value alone matters, nothing is published with it.
uint8_t transport_mode_of(ULogHandle* h) {
  return std::atomic_ref<uint8_t>(h->transport_mode).load(std::memory_order_relaxed);
}

// The caller must hold the list lock. Null means no callback was ever stored for this log; an
// entry whose callback is null means it was stored and then removed.
NotifyEntry* notify_entry(const ULogHandle* h) {
  for (NotifyEntry* e = g_notify_entries; e != nullptr; e = e->next) {
    if (e->log == h) return e;
  }
  return nullptr;
}

}  // namespace

int32_t ULogCore_Disable(ULogHandle* h) {
  if (h == nullptr) return ULOG_ERROR;
  if (is_tee(h)) return ULOG_ERR_TEE;
  ListLock list;
  // The enabled and writable bits are those of the owner, while the lock taken below is that of
  // the handle passed in. The list lock spans the test and the clear, so two callers cannot both
  // find the bit set.
  ULogHandle* owner = h->owner;
  if (owner == nullptr || (load_state(owner) & ULOG_STATE_ENABLED) == 0 ||
      (owner->attributes & ULOG_ATTR_WRITABLE) == 0) {
    return ULOG_ERROR;
  }
  LogLock lock(h);
  clear_state(owner, ULOG_STATE_ENABLED);
  return 0;
}

int32_t ULogCore_Resize(ULogHandle* h, uint32_t size) {
  if (h == nullptr) return ULOG_ERROR;
  if (is_tee(h)) return ULOG_ERR_TEE;
  if (!resizable(h, size)) return ULOG_ERROR;
  ListLock list;
  // 5000 becomes 4096, and 100 becomes 64. Raising to the minimum comes first, because a size of 0
  // would stay 0 and give a mask of all ones.
  const uint32_t new_size = std::bit_floor(std::max(size, ULOG_MIN_BUFFER_SIZE));
  // Stored before the refusals below, so a handle that is listed but not initialised keeps the
  // size although this call returns ULOG_ERROR.
  h->pending_size = new_size;
  // A log with a buffer and no lock is turned away because nothing could hold its writers off
  // during the swap.
  if ((h->lock == nullptr && h->buffer != nullptr) || new_size == h->size ||
      (load_state(h) & ULOG_STATE_INITIALIZED) == 0 || h->read_block == nullptr ||
      h->write_block == nullptr) {
    return ULOG_ERROR;
  }
  // Allocated before anything is given up, so that a failure loses nothing.
  uint8_t* fresh = new_buffer(h, new_size);
  if (fresh == nullptr) {
    set_state(h, ULOG_STATE_ALLOC_FAILED);
    return ULOG_ERR_MALLOC;
  }
  // Remembered now because disabling clears the bit. Disable takes the log's lock itself, so it is
  // called before the block that takes it here.
  const bool was_enabled = owner_enabled(h);
  if (was_enabled) (void)ULogCore_Disable(h);
  {
    LogLock lock(h);
    uint8_t* old = h->buffer;
    h->buffer = fresh;
    h->size = new_size;
    h->mask = new_size - 1;
    // The old indexes describe positions in the old buffer, so they are cleared under the same
    // lock as the new buffer, size and mask. The old buffer is freed only once the handle no
    // longer points to it.
    clear_index_blocks(h);
    if (old != nullptr) DALSYS_Free(old);
  }
  if (was_enabled) (void)ULogCore_Enable(h);
  return 0;
}

int32_t ULogCore_ResetReader(ULogHandle* h) {
  if (h == nullptr) return ULOG_ERR_BADARG;
  if (is_tee(h)) return ULOG_ERR_TEE;
  if ((load_state(h) & ULOG_STATE_INITIALIZED) == 0 || h->read_block == nullptr) return 0;
  LogLock lock(h);
  clear_state(h, ULOG_STATE_READER_SYNCED | ULOG_STATE_OVERRUN_REPORTED);
  if ((__atomic_load_n(&h->hold, __ATOMIC_RELAXED) & ULOG_HOLD_READER_REWIND) != 0 &&
      h->write_block != nullptr) {
    __atomic_store_n(&h->read_block->read, ring_span(h).tail, __ATOMIC_RELAXED);
  }
  return 0;
}

int32_t ULogCore_QueryValue(ULogHandle* h, uint32_t id, uint32_t* out) {
  if (out == nullptr) return ULOG_ERROR;
  switch (id) {
    case ULOG_VALUE_READ_FLAGS:
      // Reading and clearing are one atomic step, so a flag set by another thread in between is
      // not lost.
      if (h == nullptr || h->read_block == nullptr) return ULOG_ERROR;
      *out = __atomic_exchange_n(&h->read_block->flags, 0, __ATOMIC_ACQ_REL);
      return 0;
    case ULOG_VALUE_HANDLE_SIZE:
      *out = sizeof(ULogHandle);
      return 0;
    case ULOG_VALUE_READ_BLOCK_SIZE:
      *out = sizeof(ULogReadBlock);
      return 0;
    case ULOG_VALUE_WRITE_BLOCK_SIZE:
      *out = sizeof(ULogWriteBlock);
      return 0;
    case ULOG_VALUE_RESERVED:
      *out = 0;
      return 0;
    case 0:
      *out = 0;
      return ULOG_ERROR;
    default:
      return ULOG_ERROR;
  }
}

int32_t ULogCore_ListLogs(uint32_t start, uint32_t* total, uint32_t size, uint32_t* count,
                          char* buffer) {
  if (size == 0 || total == nullptr || count == nullptr || buffer == nullptr) {
    return ULOG_ERR_BADARG;
  }
  *total = 0;
  *count = 0;
  buffer[0] = '\0';
  ListLock list;
  const ULogHandle* h = list_head();
  for (; h != nullptr && *total < start; h = h->next) *total += 1;
  uint32_t used = 0;
  bool full = false;
  for (; h != nullptr; h = h->next) {
    *total += 1;
    if (full) continue;
    // The name may fill its array without a NUL, so the search is bounded and the terminator is
    // counted separately.
    const uint32_t bytes = static_cast<uint32_t>(strnlen(h->name, sizeof h->name)) + 1;
    // The subtraction cannot wrap, because used never exceeds size. With 9 bytes, "three" takes 6
    // and leaves 3, too few for the 4 of "two".
    if (bytes > size - used) {
      if (*count == 0) return ULOG_ERR_NAMELIST;
      // Later names are not copied even if they would fit, so the copied ones are consecutive and
      // a caller can go on from start + *count.
      full = true;
      continue;
    }
    std::memcpy(buffer + used, h->name, bytes - 1);
    buffer[used + bytes - 1] = '\0';
    used += bytes;
    *count += 1;
  }
  return 0;
}

int32_t ULogCore_GetHeaderText(ULogHandle* h, uint32_t offset, char* buffer, uint32_t size,
                               uint32_t* length) {
  if (h == nullptr || buffer == nullptr || size == 0 || length == nullptr) return ULOG_ERROR;
  if (is_tee(h)) return ULOG_ERR_TEE;
  const char* text = h->header_text;
  buffer[0] = '\0';
  // The offset is tested before it is added, so the pointer stays inside the text.
  if (text != nullptr && offset < strlen(text)) strlcpy(buffer, text + offset, size);
  *length = static_cast<uint32_t>(strlen(buffer));
  return 0;
}

int32_t ULogCore_SetNotifyCallback(ULogHandle* h, ULogNotifyCallback callback) {
  if (h == nullptr) return ULOG_ERR_TEE;
  ListLock list;
  NotifyEntry* entry = notify_entry(h);
  if (entry == nullptr) {
    entry = static_cast<NotifyEntry*>(Core_Malloc(sizeof(NotifyEntry)));
    if (entry == nullptr) return ULOG_ERR_MALLOC;
    *entry = {g_notify_entries, h, nullptr};
    g_notify_entries = entry;
  }
  entry->callback = callback;
  h->notify_callback = callback;
  return 0;
}

void ULogCore_NotifyTransportMode(ULogHandle* h, uint8_t mode) {
  ULogNotifyCallback callback = nullptr;
  {
    ListLock list;
    if (const NotifyEntry* entry = notify_entry(h)) callback = entry->callback;
  }
  // Called after the list lock is released, so a slow callback does not hold up the list. It may
  // therefore still run just after another thread has replaced it.
  if (callback != nullptr) callback(h, mode);
}

int32_t ULogCore_GetTransportMode(ULogHandle* h, uint8_t* mode) {
  if (h == nullptr || mode == nullptr) return ULOG_ERROR;
  *mode = transport_mode_of(h);
  return 0;
}

int32_t ULogCore_IsTransportHeld(ULogHandle* h) {
  // The whole chain of conditions selects 1 or 0, and the null test comes first because the other
  // two read the handle.
  return h == nullptr || writes_held(h) || transport_mode_of(h) == 1 ? 1 : 0;
}

int32_t ULogCore_RestoreRingInterface(ULogHandle* h) {
  if (h == nullptr) return ULOG_ERR_TEE;
  LogLock lock(h);
  h->interface_kind = 0;
  return 0;
}

int32_t ULogCore_RefuseSetting(ULogHandle* h, uint8_t setting) {
  if (h == nullptr) return ULOG_ERR_TEE;
  return setting < kFirstUnknownSetting ? ULOG_ERR_NOTSUPPORTED : ULOG_ERR_BADARG;
}
