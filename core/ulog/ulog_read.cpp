// The ring-log reader.
//
// A record is taken in four steps: its header (acquire: committed means the
// whole record is there), a copy of its bytes (acquire loads), then the
// checks that nothing changed meanwhile: the tail has not passed it, its
// header is the same, and the log was not reset.  Writers move the tail past
// a record before they store over any of its bytes (release), so a copy that
// saw a newer byte also sees the newer tail.
//
// A lock-free log's slot briefly holds stale bytes between its writer's
// compare-and-swap and header store; the reader reads only up to a pair it
// took while no writer was in that window ((R1), (R2) below, matching (W1),
// (W2) in ulog_write_engine.cpp).
#include "core/ulog/ulog_read.h"

#include "base/byte_order.h"
#include "core/ulog/ulog_internal.h"
#include "core/ulog/ulog_record_walker.h"

using namespace tp::ulog;

namespace {

constexpr uint32_t kStatusWordBytes = 4;
// Tries at a lock-free pair with no writer inside its header window; a
// reader that finds none takes nothing this time rather than wait.
constexpr int kQuietPairAttempts = 256;

// Signed distance from index `from` to index `to` (the counters wrap).
int32_t distance(uint32_t from, uint32_t to) {
  return static_cast<int32_t>(to - from);
}

uint32_t current_tail(const ULogHandle* h) {
  return ring_span(h).tail;
}

// The state changes of the reader happen with the log's lock taken, so that
// they fall between the records of a locked writer.
void set_state_locked(ULogHandle* h, uint32_t bits) {
  LogLock lock(h);
  set_state(h, bits);
}
void clear_state_locked(ULogHandle* h, uint32_t bits) {
  LogLock lock(h);
  clear_state(h, bits);
}

// The span the read may cover: for a lock-free log, one taken while no
// writer had a reservation without its header; false when none was found.
bool readable_span(const ULogHandle* h, RingSpan* span) {
  if (!uses_lockfree_indexes(h)) {
    *span = ring_span(h);
    return true;
  }
  for (int i = 0; i < kQuietPairAttempts; ++i) {
    const RingSpan taken = ring_span(h);  // (R1) acquires the pair
    // (R2) 0 here: every reservation below taken.write has its header.
    const uint32_t writers = __atomic_load_n(&h->write_block->lockfree_writers, __ATOMIC_ACQUIRE);
    if ((writers & ULOG_LOCKFREE_UNSTAMPED_MASK) == 0) {
      *span = taken;
      return true;
    }
  }
  return false;
}

class ReadPass {
 public:
  ReadPass(ULogHandle* h, uint8_t* out, uint32_t size, uint32_t max_records)
      : h_(h),
        out_(out),
        size_(size),
        left_(max_records),
        limited_(max_records != 0),
        resets_(__atomic_load_n(&h->reset_count, __ATOMIC_ACQUIRE)),
        read_(__atomic_load_n(&h->read_block->read, __ATOMIC_RELAXED)) {}

  // Reads; returns 0 or 15 with *count set.
  int32_t run(uint32_t* count);

 private:
  void synchronise();
  bool take_next(uint32_t write);
  bool resync_after_drop();
  void skip(const RingRecord& record);
  bool was_reset() const { return __atomic_load_n(&h_->reset_count, __ATOMIC_ACQUIRE) != resets_; }
  bool dropped() const { return distance(current_tail(h_), read_) < 0; }
  void lose() {
    read_ = current_tail(h_);
    lost_ = true;
  }
  void finish(const RingSpan& span);

  ULogHandle* h_;
  uint8_t* out_;
  uint32_t size_;
  uint32_t left_;
  bool limited_;
  // Taken before the read index: a reset zeroes the index before it counts,
  // so an index read under an unchanged count is not a stale one.
  uint8_t resets_;       // the reset count when the read began
  uint32_t read_;        // the reader's index, stored back at the end
  uint32_t count_ = kStatusWordBytes;
  uint32_t format_ = 0;  // of the last header examined
  bool lost_ = false;    // records were dropped unread: result 15
};

// A first read, or the first after ULogCore_ResetReader, starts no earlier
// than the oldest record.
void ReadPass::synchronise() {
  if ((load_state(h_) & ULOG_STATE_READER_SYNCED) != 0) return;
  if (dropped()) read_ = current_tail(h_);
  set_state_locked(h_, ULOG_STATE_READER_SYNCED);
}

// The next record dropped before it was read: move to the oldest record.
// False when the loss is to be reported (the read ends); a loss met while
// the last one is still marked reported is passed over once.
bool ReadPass::resync_after_drop() {
  read_ = current_tail(h_);
  if ((load_state(h_) & ULOG_STATE_OVERRUN_REPORTED) == 0) {
    lost_ = true;
    return false;
  }
  clear_state_locked(h_, ULOG_STATE_OVERRUN_REPORTED);
  return true;
}

// A record no read buffer of this size can hold: passed over for good.
void ReadPass::skip(const RingRecord& record) {
  read_ += record.stride;
  if ((h_->attributes & ULOG_ATTR_WRITABLE) != 0) {
    add_status(h_->write_block, ULOG_STATUS_READER_SKIPPED);
  }
}

// Takes the record at the read index into the buffer; false when the read
// ends here.
bool ReadPass::take_next(uint32_t write) {
  if (count_ >= size_ || (limited_ && left_ == 0)) return false;
  RecordWalker walker(h_->buffer, h_->size, read_, write);
  RingRecord record{};
  const WalkStep step = walker.next(&record);
  format_ = ulog_header_format(record.header);
  if (dropped()) return resync_after_drop();
  if (step == WalkStep::kDamaged && record.stride > h_->size) {
    lose();  // no record of this log is that long: not a record boundary
    return false;
  }
  // Still being written, or not yet whole below the write index taken.
  if (step != WalkStep::kRecord) return false;
  if (uint64_t{count_} + record.stride > size_) {
    if (uint64_t{kStatusWordBytes} + record.stride > size_) skip(record);
    return false;
  }
  walker.copy_stride(record, out_ + count_);
  if (dropped()) return resync_after_drop();  // overwritten during the copy
  if (load_header(h_, read_) != record.header || was_reset()) {
    lose();  // replaced during the copy
    return false;
  }
  count_ += record.stride;
  read_ += record.stride;
  left_ -= limited_ ? 1 : 0;
  if ((load_state(h_) & ULOG_STATE_OVERRUN_REPORTED) != 0) {
    clear_state_locked(h_, ULOG_STATE_OVERRUN_REPORTED);
  }
  return true;
}

void ReadPass::finish(const RingSpan& span) {
  if (count_ == kStatusWordBytes &&
      (__atomic_load_n(&h_->hold, __ATOMIC_RELAXED) & ULOG_HOLD_READER_REWIND) != 0) {
    read_ = span.tail;
    __atomic_fetch_or(&h_->read_block->flags, 1u, __ATOMIC_RELAXED);
  }
  ULogWriteBlock* wb = h_->write_block;
  const uint32_t status = (h_->attributes & ULOG_ATTR_WRITABLE) != 0
                              ? __atomic_exchange_n(&wb->status, 0, __ATOMIC_RELAXED)
                              : load_status(wb);
  tp::store_le32(out_, ulog_read_status_bits(status) | format_ << 16);
  // Under the lock a reset cannot come between the check and the store.
  LogLock lock(h_);
  if (was_reset()) lose();
  __atomic_store_n(&h_->read_block->read, read_, __ATOMIC_RELAXED);
}

int32_t ReadPass::run(uint32_t* count) {
  synchronise();
  RingSpan span{current_tail(h_), read_};
  if (!readable_span(h_, &span)) span.write = read_;
  if (distance(read_, span.write) < 0) {
    lose();  // ahead of the writers: the log was reset under the reader
  } else {
    while (distance(read_, span.write) > 0 && take_next(span.write)) {
    }
  }
  finish(span);
  *count = count_;
  if (!lost_) return 0;
  set_state_locked(h_, ULOG_STATE_OVERRUN_REPORTED);
  return ULOG_ERR_OVERRUN;
}

}  // namespace

int32_t ULogCore_Read(ULogHandle* h, uint32_t size, void* buffer, uint32_t* count,
                      uint32_t max_records) {
  if (count == nullptr) return ULOG_ERR_BADARG;
  *count = 0;
  if (h == nullptr) return ULOG_ERR_BADARG;
  if (is_tee(h)) return ULOG_ERR_TEE;
  if ((load_state(h) & ULOG_STATE_INITIALIZED) == 0) return 0;
  if (size < kStatusWordBytes || buffer == nullptr || (h->attributes & ULOG_ATTR_READABLE) == 0) {
    return ULOG_ERR_BADARG;
  }
  if (h->owner == nullptr || h->buffer == nullptr || h->read_block == nullptr ||
      h->write_block == nullptr) {
    return 0;
  }
  const bool whole_read_locked = h->read_lock != 0;
  if (whole_read_locked) ULogCore_Lock(h);
  const int32_t result = ReadPass(h, static_cast<uint8_t*>(buffer), size, max_records).run(count);
  if (whole_read_locked) ULogCore_Unlock(h);
  return result;
}
