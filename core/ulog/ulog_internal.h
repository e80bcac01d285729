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

#include "base/byte_order.h"
#include "core/osal/core_pool.h"
#include "core/ulog/ulog.h"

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

// Empties both index blocks (what enabling and resizing start a log with);
// the lock-free writers' counts stay.  A lock-free log's writers must be
// held out first (LockFreeWritersOut).
inline void clear_index_blocks(ULogHandle* h) {
  __atomic_store_n(&h->read_block->read, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&h->read_block->flags, 0, __ATOMIC_RELAXED);
  ULogWriteBlock* wb = h->write_block;
  store_index(&wb->write, 0);
  store_index(&wb->tail, 0);
  __atomic_store_n(&wb->status, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&wb->lockfree_pair, 0, __ATOMIC_RELEASE);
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
//
// The reader copies records without the log's lock while writers may be
// overwriting them (it checks afterwards and discards what changed), so every
// access to ring bytes is atomic: stores with release order, loads with
// acquire order.  A reader whose load sees a byte of a newer record thereby
// also sees the tail that its writer moved past the older record first.  On
// x86 these are plain moves.  Records start on 4-byte boundaries of a buffer
// whose size is a multiple of 4, so a word never straddles the buffer's end.

inline uint32_t* header_word(const ULogHandle* h, uint32_t index) {
  return reinterpret_cast<uint32_t*>(h->buffer + (index & h->mask));
}
inline uint32_t load_header(const ULogHandle* h, uint32_t index) {
  return __atomic_load_n(header_word(h, index), __ATOMIC_ACQUIRE);
}
inline void store_header(const ULogHandle* h, uint32_t index, uint32_t header) {
  __atomic_store_n(header_word(h, index), header, __ATOMIC_RELEASE);
}
inline void commit_header(const ULogHandle* h, uint32_t index, uint32_t length) {
  __atomic_fetch_or(header_word(h, index), length << ULOG_HEADER_LENGTH_SHIFT, __ATOMIC_RELEASE);
}
// Stores a whole word at a 4-aligned index.
inline void store_word(const ULogHandle* h, uint32_t index, uint32_t word) {
  __atomic_store_n(header_word(h, index), word, __ATOMIC_RELEASE);
}

// Copies `length` bytes to the ring at the 4-aligned `index`, each word at its
// own masked position (so the copy wraps at the buffer's end).
inline void copy_to_ring(const ULogHandle* h, uint32_t index, const void* source, uint32_t length) {
  const auto* from = static_cast<const uint8_t*>(source);
  uint32_t done = 0;
  for (; done + 4 <= length; done += 4) store_word(h, index + done, tp::load_le32(from + done));
  for (; done < length; ++done) {
    __atomic_store_n(h->buffer + ((index + done) & h->mask), from[done], __ATOMIC_RELEASE);
  }
}

// Copies a record (part 1 starting with its header, length 0) to the ring at
// `index`: the header word first, then the rest.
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

// Reserves `stride` bytes on the lock-free pair and stores the record's
// header (`format`, length 0) there; *start receives the index.  The caller
// then stores the rest and calls commit_lockfree.  On failure the status word
// is replaced by this write's status (bit 3 while the log is being emptied).
[[nodiscard]] bool reserve_lockfree(ULogHandle* h, uint32_t stride, uint32_t format,
                                    uint32_t* start);

// Commits a record reserved with reserve_lockfree: ORs `length` into its
// header and ends the writer's stay inside the log.
void commit_lockfree(ULogHandle* h, uint32_t start, uint32_t length);

// Closes a lock-free log to new reservations and waits until every writer
// inside a record has committed it; reopens the log when the scope ends.
// Whatever empties or moves a lock-free log's indexes or storage holds one,
// with the log's lock taken (one closer at a time).  Does nothing for other
// logs.  Blocks: until the writers inside have committed.
class LockFreeWritersOut {
 public:
  explicit LockFreeWritersOut(ULogHandle* h);
  ~LockFreeWritersOut();
  LockFreeWritersOut(const LockFreeWritersOut&) = delete;
  LockFreeWritersOut& operator=(const LockFreeWritersOut&) = delete;

 private:
  uint32_t* writers_;  // the write block's writers word; null: not a lock-free log
};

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

// ---------------------------------------------------------------- list of logs

// The newest log; each handle's next link leads to the one made before it.
ULogHandle* list_head();
// The list lock, made on first use.
CoreMutex* list_lock();

// Holds the list lock for a scope (nothing while lockless mode is on).
class ListLock {
 public:
  ListLock() : taken_(tp::core::lock_unless_lockless(list_lock())) {}
  ~ListLock() { tp::core::unlock_if_taken(list_lock(), taken_); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  bool taken_;
};

// ---------------------------------------------------------------- tees

// ULogCore_GetInterface for a tee: the tee table into *out (may be null),
// the first enabled member made the cursor.  1 when a member is enabled.
int32_t tee_get_interface(ULogHandle* tee, const ULogInterface** out);

// Takes the lock of every member of `tee` that has a log and an owner, in
// list order (ascending address, so two tees sharing logs cannot deadlock);
// unlock_tee_members releases them last first.  Writers that must put one
// record into every member without another record in between hold them.
void lock_tee_members(ULogHandle* tee);
void unlock_tee_members(ULogHandle* tee);

// The pools of tee objects and of member nodes, made on first use.
CorePool* tee_object_pool();
CorePool* tee_node_pool();

}  // namespace tp::ulog
