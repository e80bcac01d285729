// The ring write engine: making room, the two-part locked write, the
// reservation, the lock-free write, multipart records, the interface table
// and the time stamps.
//
// Locked paths run with the log's lock held and keep their indexes in words 0
// and 4 of the write block.  Lock-free logs (lock type 4) keep theirs in the
// 64-bit pair: a writer takes a snapshot, drops records on local copies,
// and publishes {tail, write + stride} with one compare-and-swap; it then
// stores the header (length 0) before any other byte and ORs the length in
// last, so a record is never taken before it is whole.
#include <cstring>

#include "core/ulog/ulog.h"
#include "core/ulog/ulog_internal.h"
#include "platform/platform.h"

using namespace tp::ulog;

namespace {

constexpr ULogInterface kRingInterface{ULogRing_Write, ULogRing_MultipartBegin,
                                       ULogRing_MultipartEnd, ULogRing_WriteLockFree};
constexpr uint32_t kMultipartHeaderBytes = 12;  // header and time stamp
constexpr uint32_t kStampedHeaderBytes = 12;

// A record nested in an open multipart record must keep the multipart
// record within the longest record a drop accepts.
bool fits_open_multipart(const ULogHandle* h, uint32_t stride) {
  if ((load_state(h) & ULOG_STATE_MULTIPART) == 0) return true;
  const uint32_t write = load_index(&h->write_block->write);
  return uint64_t{write - h->multipart_start} + stride <= ULOG_MAX_RECORD_LOCKED;
}

// Header (format, length 0) and time stamp at `start`.
void store_stamped_header(const ULogHandle* h, uint32_t start, uint32_t format, uint64_t stamp) {
  store_header(h, start, format & ULOG_HEADER_FORMAT_MASK);
  store_word(h, start + 4, static_cast<uint32_t>(stamp));
  store_word(h, start + 8, static_cast<uint32_t>(stamp >> 32));
}

// Arguments every locked two-part write must meet before it takes the lock.
bool two_part_arguments_ok(uint64_t total, uint32_t length1, const void* part1, uint32_t length2,
                           const void* part2, uint32_t limit) {
  if (part1 == nullptr || length1 < 4 || total <= 4 || total > limit) return false;
  // Part 2 starts on the next 4-byte boundary, which the header's length
  // (the plain sum) only describes when part 1 ends on one.
  return length2 == 0 || (part2 != nullptr && length1 % 4 == 0);
}

}  // namespace

uint64_t tp::ulog::record_timestamp(const ULogHandle* h, StampKind kind) {
  if (kind == StampKind::kWithDiagTime && h->timestamp_source == ULOG_TIMESTAMP_SOURCE_DIAG) {
    uint64_t stamp = 0;
    (void)ULogCore_GetDiagTimestamp(&stamp);
    return stamp;
  }
  // A buffer log's handle lives in memory the root domain writes: the domain
  // calls no function pointer found there.
  if (h->timestamp_fn != nullptr && !is_tee(h) && (h->attributes & ULOG_ATTR_DIAG_BUFFER) == 0) {
    return h->timestamp_fn();
  }
  return velo_timer_get_ticks();
}

bool tp::ulog::make_room_locked(ULogHandle* h, uint32_t stride) {
  ULogWriteBlock* wb = h->write_block;
  uint32_t write = load_index(&wb->write);
  uint32_t tail = load_index(&wb->tail);
  uint32_t needed = used_bytes(write, tail, h->size) + stride;
  uint32_t drops = 0;
  while (needed > h->size) {
    ++drops;
    if (tail == load_index(&h->read_block->read)) add_status(wb, ULOG_STATUS_READER_DROPPED);
    const uint32_t header = load_header(h, tail);
    if (!ulog_header_committed(header)) {
      add_status(wb, ULOG_STATUS_TAIL_UNCOMMITTED);
      return false;
    }
    const uint32_t dropped = ulog_header_stride(header);
    tail += dropped;
    store_index(&wb->tail, tail);
    needed = needed > dropped ? needed - dropped : 0;
    if (indexes_corrupt(write, tail, h->size) || drops > ULOG_MAX_DROPS_LOCKED ||
        dropped > ULOG_MAX_RECORD_LOCKED || dropped < ULOG_MIN_DROP_STRIDE) {
      (void)ULogCore_Reset(h);
      write = tail = 0;
      needed = stride;
    }
  }
  return true;
}

namespace {

enum class Attempt { kReserved, kRefused, kDamaged };

// A refused lock-free write replaces the status word with its own status.
Attempt refuse(ULogWriteBlock* wb, uint32_t status) {
  __atomic_store_n(&wb->status, status, __ATOMIC_RELAXED);
  return Attempt::kRefused;
}

// The compare-and-swap loop of a lock-free reservation: kReserved with
// *start set; kRefused with the status word replaced by *status; kDamaged
// when the indexes or the records to drop cannot be right and the log needs
// a reset.  *status is kept across attempts.
Attempt swap_in_reservation(ULogHandle* h, uint32_t stride, uint32_t* status, uint32_t* start) {
  ULogWriteBlock* wb = h->write_block;
  for (;;) {
    const IndexPair snapshot = load_pair(wb);
    if (!accepts_writes(h)) return refuse(wb, *status);
    if (stride > h->size) return refuse(wb, *status | ULOG_STATUS_OVERSIZE);
    IndexPair local = snapshot;
    uint32_t needed = used_bytes(local.write, local.tail, h->size) + stride;
    uint32_t drops = 0;
    bool pair_moved = false;
    while (needed > h->size) {
      ++drops;
      if (local.tail == load_index(&h->read_block->read)) *status |= ULOG_STATUS_READER_DROPPED;
      const uint32_t header = load_header(h, local.tail);
      // Another writer moved the pair: what was read may be its record, and
      // the swap below would fail anyway; start a new attempt from scratch.
      if (load_pair(wb) != snapshot) {
        pair_moved = true;
        break;
      }
      if (!ulog_header_committed(header)) {
        __atomic_fetch_add(&h->lockfree_refusals, 1, __ATOMIC_RELAXED);
        return refuse(wb, *status | ULOG_STATUS_TAIL_UNCOMMITTED);
      }
      const uint32_t dropped = ulog_header_stride(header);
      local.tail += dropped;
      needed = needed > dropped ? needed - dropped : 0;
      if (indexes_corrupt(local.write, local.tail, h->size) || drops > ULOG_MAX_DROPS_LOCKFREE ||
          dropped > ULOG_MAX_RECORD_LOCKFREE || dropped < ULOG_MIN_DROP_STRIDE) {
        return Attempt::kDamaged;
      }
    }
    if (pair_moved) continue;
    uint64_t expected = pack_pair(snapshot);
    const uint64_t desired = pack_pair({local.tail, local.write + stride});
    if (__atomic_compare_exchange_n(&wb->lockfree_pair, &expected, desired, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      *start = local.write;
      return Attempt::kReserved;
    }
  }
}

// A lock-free writer counts itself in the write block's writers word from
// before its swap: once as inside a record (until its commit) and once as
// without its header (until the header store), with one increment.  The
// counts and the closed bit share the word, so the writer's increment and a
// closer's OR are ordered: either the writer sees the bit and leaves, or the
// closer sees the writer and waits for it.  The acquire makes a writer that
// finds the log open again see the emptied pair.
bool enter_lockfree_write(uint32_t* writers) {
  const uint32_t before = __atomic_fetch_add(writers, ULOG_LOCKFREE_WRITER | ULOG_LOCKFREE_UNSTAMPED,
                                             __ATOMIC_ACQ_REL);
  return (before & ULOG_LOCKFREE_CLOSED) == 0;
}

// Takes `counts` off the word.  The release carries the writer's header or
// record to a reader or closer that sees the count fall.
void leave_lockfree_counts(uint32_t* writers, uint32_t counts) {
  const uint32_t before = __atomic_fetch_sub(writers, counts, __ATOMIC_RELEASE);
  if ((before & ULOG_LOCKFREE_CLOSED) != 0) velo_futex_wake(writers, 1);
}

}  // namespace

tp::ulog::LockFreeWritersOut::LockFreeWritersOut(ULogHandle* h)
    : writers_(uses_lockfree_indexes(h) ? &h->write_block->lockfree_writers : nullptr) {
  if (writers_ == nullptr) return;
  uint32_t word = __atomic_or_fetch(writers_, ULOG_LOCKFREE_CLOSED, __ATOMIC_ACQ_REL);
  while (word != ULOG_LOCKFREE_CLOSED) {
    velo_futex_wait(writers_, word);
    word = __atomic_load_n(writers_, __ATOMIC_ACQUIRE);
  }
}

tp::ulog::LockFreeWritersOut::~LockFreeWritersOut() {
  if (writers_ == nullptr) return;
  __atomic_fetch_and(writers_, ~ULOG_LOCKFREE_CLOSED, __ATOMIC_RELEASE);
}

// Between the swap and the header store the reserved slot still holds bytes
// of records dropped a lap ago, which may look like a committed header.  The
// count of writers inside that window lets the reader keep out of it:
//   (W1) the increment is sequenced before the swap, whose release carries
//        it to a reader that acquires the pair (R1 in ulog_read.cpp);
//   (W2) the decrement is a release after the header store, so a reader that
//        loads 0 (R2) sees every header below the pair it acquired.
// A damaged log is reset outside the writers' count, as the reset waits for
// every writer inside.
bool tp::ulog::reserve_lockfree(ULogHandle* h, uint32_t stride, uint32_t format,
                                uint32_t* start) {
  uint32_t* writers = &h->write_block->lockfree_writers;
  uint32_t status = 0;
  for (;;) {
    if (!enter_lockfree_write(writers)) {  // (W1) being emptied: this record would be lost anyway
      leave_lockfree_counts(writers, ULOG_LOCKFREE_WRITER | ULOG_LOCKFREE_UNSTAMPED);
      (void)refuse(h->write_block, status | ULOG_STATUS_RESET);
      return false;
    }
    const Attempt attempt = swap_in_reservation(h, stride, &status, start);
    if (attempt == Attempt::kReserved) {
      store_header(h, *start, format & ULOG_HEADER_FORMAT_MASK);
      leave_lockfree_counts(writers, ULOG_LOCKFREE_UNSTAMPED);  // (W2)
      return true;
    }
    leave_lockfree_counts(writers, ULOG_LOCKFREE_WRITER | ULOG_LOCKFREE_UNSTAMPED);
    if (attempt == Attempt::kRefused) return false;
    (void)ULogCore_Reset(h);
    status = load_status(h->write_block);
  }
}

void tp::ulog::commit_lockfree(ULogHandle* h, uint32_t start, uint32_t length) {
  commit_header(h, start, length);
  leave_lockfree_counts(&h->write_block->lockfree_writers, ULOG_LOCKFREE_WRITER);
}

int32_t ULogCore_GetInterface(ULogHandle* h, const ULogInterface** out) {
  if (h == nullptr) return 0;
  if (is_tee(h)) return tee_get_interface(h, out);
  const ULogInterface* table = &kRingInterface;
  if (h->interface_kind == 1) {
    table = nullptr;  // a kind without a table: nothing a writer could call
  } else if (h->interface_kind == 2) {
    // Never a table found in a buffer log's root-writable handle.
    table = (h->attributes & ULOG_ATTR_DIAG_BUFFER) != 0 ? nullptr : h->interface_table;
  }
  if (table == nullptr) return 0;
  if (out != nullptr) *out = table;
  return owner_enabled(h) ? 1 : 0;
}

int32_t ULogCore_ReserveRecord(ULogHandle* h, uint32_t length, uint32_t format) {
  return ULogCore_ReserveRecordEx(h, length, format, nullptr);
}

int32_t ULogCore_ReserveRecordEx(ULogHandle* h, uint32_t length, uint32_t format, uint32_t* start) {
  constexpr int32_t kReserved = 0, kNotRing = 1, kRefused = 2;
  if (h == nullptr) return kRefused;
  if (is_tee(h) || h->interface_kind != 0) return kNotRing;
  // Lock-free logs reserve only through the pair (their writers' own route).
  if (uses_lockfree_indexes(h)) return kRefused;
  const uint64_t stride = ulog_stride(length);
  ULogCore_Lock(h);
  if (!accepts_writes(h) || stride > ULOG_MAX_RECORD_LOCKED || length < kStampedHeaderBytes) {
    ULogCore_Unlock(h);
    return kRefused;
  }
  if (stride > h->size) {
    add_status(h->write_block, ULOG_STATUS_OVERSIZE);
    ULogCore_Unlock(h);
    return kRefused;
  }
  if (!fits_open_multipart(h, stride) || !make_room_locked(h, stride)) {
    ULogCore_Unlock(h);
    return kRefused;
  }
  ULogWriteBlock* wb = h->write_block;
  const uint32_t write = load_index(&wb->write);
  if (start != nullptr) *start = write;
  h->record_start = write;
  h->record_length = length;
  store_stamped_header(h, write, format, record_timestamp(h, StampKind::kWithDiagTime));
  store_index(&wb->write, write + kStampedHeaderBytes);
  return kReserved;
}

void ULogCore_StoreReservedWord(ULogHandle* h, uint32_t word) {
  uint32_t* write = &h->write_block->write;
  const uint32_t at = load_index(write);
  store_word(h, at, word);
  store_index(write, at + 4);
}

void ULogCore_CommitReservation(ULogHandle* h) {
  commit_header(h, h->record_start, h->record_length);
}

int32_t ULogRing_Write(ULogHandle* h, uint32_t length1, const void* part1, uint32_t length2,
                       const void* part2) {
  if (h == nullptr) return ULOG_ERROR;
  // The locked indexes of a lock-free log are never read: its records go
  // through its own write (a tee writes every member through this slot).
  if (uses_lockfree_indexes(h)) return ULogRing_WriteLockFree(h, length1, part1, length2, part2);
  const uint64_t total = uint64_t{length1} + length2;
  if (!accepts_writes(h) ||
      !two_part_arguments_ok(total, length1, part1, length2, part2, ULOG_MAX_RECORD_LOCKED)) {
    return ULOG_ERROR;
  }
  const uint32_t stride = ulog_stride(static_cast<uint32_t>(total));
  LogLock lock(h);
  // Checked again under the lock: a disable or resize may have come between.
  if (!accepts_writes(h)) return ULOG_ERROR;
  ULogWriteBlock* wb = h->write_block;
  if (stride >= h->size) {
    add_status(wb, ULOG_STATUS_OVERSIZE);
    return ULOG_ERROR;
  }
  h->record_length = 0;
  if (!fits_open_multipart(h, stride) || !make_room_locked(h, stride)) return ULOG_ERROR;
  uint32_t write = load_index(&wb->write);
  h->record_start = write;
  h->record_length = length1;
  copy_record_part1(h, write, static_cast<const uint8_t*>(part1), length1);
  write += ulog_stride(length1);
  if (length2 != 0) {
    h->record_length += length2;
    copy_to_ring(h, write, part2, length2);
    write += ulog_stride(length2);
  }
  store_index(&wb->write, write);
  commit_header(h, h->record_start, h->record_length);
  return 0;
}

int32_t ULogRing_MultipartBegin(ULogHandle* h) {
  if (h == nullptr || uses_lockfree_indexes(h)) return 0;
  ULogCore_Lock(h);
  // A multipart record open on this thread (the lock is recursive) is not
  // nested: its header would be lost and a lock level leaked.
  if (!accepts_writes(h) || (load_state(h) & ULOG_STATE_MULTIPART) != 0) {
    ULogCore_Unlock(h);
    return 0;
  }
  if (h->size <= kMultipartHeaderBytes) {
    add_status(h->write_block, ULOG_STATUS_OVERSIZE);
    ULogCore_Unlock(h);
    return 0;
  }
  h->record_length = 0;
  if (!make_room_locked(h, kMultipartHeaderBytes)) {
    ULogCore_Unlock(h);
    return 0;
  }
  ULogWriteBlock* wb = h->write_block;
  const uint32_t write = load_index(&wb->write);
  h->record_start = write;
  h->multipart_start = write;
  set_state(h, ULOG_STATE_MULTIPART);
  store_stamped_header(h, write, 7, record_timestamp(h, StampKind::kWithoutDiagTime));
  store_index(&wb->write, write + kMultipartHeaderBytes);
  h->record_length += kMultipartHeaderBytes;
  return 1;
}

void ULogRing_MultipartEnd(ULogHandle* h) {
  if (h == nullptr || (load_state(h) & ULOG_STATE_MULTIPART) == 0) return;
  const uint32_t write = load_index(&h->write_block->write);
  commit_header(h, h->multipart_start, (write - h->multipart_start) & ULOG_HEADER_FORMAT_MASK);
  clear_state(h, ULOG_STATE_MULTIPART);
  ULogCore_Unlock(h);
}

int32_t ULogRing_WriteLockFree(ULogHandle* h, uint32_t length1, const void* part1, uint32_t length2,
                               const void* part2) {
  if (h == nullptr || !uses_lockfree_indexes(h)) return ULOG_ERROR;
  const uint64_t total = uint64_t{length1} + length2;
  if (!accepts_writes(h) || part1 == nullptr || length1 < 4 || total <= 4 ||
      total > ULOG_MAX_RECORD_LOCKFREE || (length2 != 0 && part2 == nullptr)) {
    return ULOG_ERROR;
  }
  // Built whole first, so that the reservation is the only shared step.
  uint8_t record[ULOG_MAX_RECORD_LOCKFREE];
  std::memcpy(record, part1, length1);
  if (length2 != 0) std::memcpy(record + length1, part2, length2);
  const auto length = static_cast<uint32_t>(total);
  uint32_t start = 0;
  if (!reserve_lockfree(h, ulog_stride(length), tp::load_le32(record), &start)) return ULOG_ERROR;
  copy_to_ring(h, start + 4, record + 4, length - 4);
  commit_lockfree(h, start, length);
  return 0;
}

namespace {
std::atomic<ULogDiagTimeSource> g_diag_time_source{nullptr};
}  // namespace

void ULogCore_SetDiagTimeSource(ULogDiagTimeSource source) {
  g_diag_time_source.store(source, std::memory_order_release);
}

int32_t ULogCore_GetDiagTimestamp(uint64_t* time_stamp) {
  if (time_stamp == nullptr) return ULOG_ERROR;
  *time_stamp = 0;
  const ULogDiagTimeSource source = g_diag_time_source.load(std::memory_order_acquire);
  if (source == nullptr || source(time_stamp) != 0) {
    *time_stamp = 0;
    return ULOG_ERROR;
  }
  return 0;
}
