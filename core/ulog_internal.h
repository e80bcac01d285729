// Ring-log internals shared by core/ulog*.cpp: the atomic accessors of the
// words other threads touch without the log's lock, ring positions and
// copies, the index arithmetic and the time stamps.  Not for other folders.
//
// Memory order: a record's header is stored (length 0) before any other byte
// of it and its length is OR-ed in with release order last; whoever loads a
// header with acquire order and sees a length sees the whole record.  Index
// words are published with release order after the header store, so a reader
// that acquires an index finds at least an uncommitted header below it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/byte_order.h"
#include "core/ulog.h"

static_assert(std::endian::native == std::endian::little,
              "ring words are stored natively and read as little-endian");

namespace tp::ulog {

// ---------------------------------------------------------------- handle words

inline uint32_t load_state(const ULogHandle* h) {
  return __atomic_load_n(&h->state, __ATOMIC_ACQUIRE);
}
inline void set_state(ULogHandle* h, uint32_t bits) {
  __atomic_fetch_or(&h->state, bits, __ATOMIC_ACQ_REL);
}
inline void clear_state(ULogHandle* h, uint32_t bits) {
  __atomic_fetch_and(&h->state, ~bits, __ATOMIC_ACQ_REL);
}
inline void store_state(ULogHandle* h, uint32_t state) {
  __atomic_store_n(&h->state, state, __ATOMIC_RELEASE);
}

// The owner exists and carries the enabled bit.
inline bool owner_enabled(const ULogHandle* h) {
  return h->owner != nullptr && (load_state(h->owner) & ULOG_STATE_ENABLED) != 0;
}
inline bool writes_held(const ULogHandle* h) {
  return (__atomic_load_n(&h->hold, __ATOMIC_RELAXED) & ULOG_HOLD_WRITES) != 0;
}
inline bool is_tee(const ULogHandle* h) {
  return h->kind < 0;
}
// What every write checks first: enabled, writable and not held.
inline bool accepts_writes(const ULogHandle* h) {
  return owner_enabled(h) && (h->attributes & ULOG_ATTR_WRITABLE) != 0 && !writes_held(h);
}
// Logs of lock type 4 keep their indexes in the lock-free pair.
inline bool uses_lockfree_indexes(const ULogHandle* h) {
  return h->lock_type == ULOG_LOCK_FREE && h->lock != nullptr;
}

// ---------------------------------------------------------------- write block

inline uint32_t load_index(const uint32_t* word) {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
inline void store_index(uint32_t* word, uint32_t value) {
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
}
inline void add_status(ULogWriteBlock* wb, uint32_t bits) {
  __atomic_fetch_or(&wb->status, bits, __ATOMIC_RELAXED);
}
inline uint32_t load_status(const ULogWriteBlock* wb) {
  return __atomic_load_n(&wb->status, __ATOMIC_RELAXED);
}

// The lock-free pair: tail in the low word, write in the high word.
struct IndexPair {
  uint32_t tail;
  uint32_t write;
  bool operator==(const IndexPair&) const = default;
};
inline IndexPair unpack_pair(uint64_t raw) {
  return {static_cast<uint32_t>(raw), static_cast<uint32_t>(raw >> 32)};
}
inline uint64_t pack_pair(IndexPair pair) {
  return (uint64_t{pair.write} << 32) | pair.tail;
}
inline IndexPair load_pair(const ULogWriteBlock* wb) {
  return unpack_pair(__atomic_load_n(&wb->lockfree_pair, __ATOMIC_ACQUIRE));
}

// ---------------------------------------------------------------- index arithmetic

// Bytes between tail and write; a tail numerically above the write index
// means the counters have passed 2^32.
inline uint32_t used_bytes(uint32_t write, uint32_t tail, uint32_t size) {
  return tail <= write ? write - tail : size - (tail & (size - 1)) + write;
}
// Index state that no sequence of writes can produce.
inline bool indexes_corrupt(uint32_t write, uint32_t tail, uint32_t size) {
  return tail <= write ? write - tail > size : (tail & (size - 1)) - write > size;
}

// ---------------------------------------------------------------- ring bytes

// Header words sit on 4-byte boundaries of a buffer of at least 64 bytes, so
// they never straddle its end and can be accessed atomically.
inline uint32_t* header_word(const ULogHandle* h, uint32_t index) {
  return reinterpret_cast<uint32_t*>(h->buffer + (index & h->mask));
}
inline uint32_t load_header(const ULogHandle* h, uint32_t index) {
  return __atomic_load_n(header_word(h, index), __ATOMIC_ACQUIRE);
}
inline void store_header(const ULogHandle* h, uint32_t index, uint32_t header) {
  __atomic_store_n(header_word(h, index), header, __ATOMIC_RELAXED);
}
inline void commit_header(const ULogHandle* h, uint32_t index, uint32_t length) {
  __atomic_fetch_or(header_word(h, index), length << ULOG_HEADER_LENGTH_SHIFT, __ATOMIC_RELEASE);
}
// Stores a whole word at a 4-aligned index.
inline void store_word(const ULogHandle* h, uint32_t index, uint32_t word) {
  tp::store_le32(h->buffer + (index & h->mask), word);
}

// Copies `length` bytes to the ring at `index`, split at the buffer's end.
inline void copy_to_ring(const ULogHandle* h, uint32_t index, const void* source, uint32_t length) {
  const uint32_t at = index & h->mask;
  const uint32_t first = length < h->size - at ? length : h->size - at;
  std::memcpy(h->buffer + at, source, first);
  std::memcpy(h->buffer, static_cast<const uint8_t*>(source) + first, length - first);
}

// Copies a record (part 1 starting with its header, length 0) to the ring at
// `index`: the header word atomically, the rest as bytes.
inline void copy_record_part1(const ULogHandle* h, uint32_t index, const uint8_t* part1,
                              uint32_t length1) {
  store_header(h, index, tp::load_le32(part1) & ULOG_HEADER_FORMAT_MASK);
  copy_to_ring(h, index + 4, part1 + 4, length1 - 4);
}

// ---------------------------------------------------------------- time stamps

// Which time a record may carry: only the reservation and the lock-free
// printf and word records honour the diagnostics time source.
enum class StampKind { kWithDiagTime, kWithoutDiagTime };
uint64_t record_timestamp(const ULogHandle* h, StampKind kind);

// ---------------------------------------------------------------- engine steps

// Makes room for a record of `stride` bytes on the locked indexes, the log's
// lock held: drops the oldest records, resets damaged index state.  False
// when the oldest record is uncommitted (status bit 4 set).
[[nodiscard]] bool make_room_locked(ULogHandle* h, uint32_t stride);

// Reserves `stride` bytes on the lock-free pair; *start receives the index.
// On failure the status word is replaced by this write's status.
[[nodiscard]] bool reserve_lockfree(ULogHandle* h, uint32_t stride, uint32_t* start);

// Holds the log's lock for a scope, through ULogCore_Lock and ULogCore_Unlock.
class LogLock {
 public:
  explicit LogLock(ULogHandle* h) : h_(h) { ULogCore_Lock(h_); }
  ~LogLock() { ULogCore_Unlock(h_); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

 private:
  ULogHandle* h_;
};

}  // namespace tp::ulog
