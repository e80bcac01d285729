// Walking the records of a ring log: from an index up to another, one whole
// record at a time, with every copy out of the buffer split at its end.
// The tests check rings with it after every write, and the reader takes
// records out of a live log with the same steps.
//
// Context: any thread.  The walker only reads, with acquire loads: a walk
// alongside writers sees a committed header only with the whole record
// behind it, but the record may be overwritten while it is copied; a live
// reader checks the log's tail and the header again after copying.
#pragma once

#include <cstdint>

#include "core/ulog/ulog.h"

namespace tp::ulog {

// A record as it sits in the ring.
struct RingRecord {
  uint32_t index;   // free-running index of its header
  uint32_t header;  // format and length
  uint32_t stride;  // bytes it takes: its length rounded up to 4
};

// On every step but kEnd, *record describes the header found (the walker
// moves past it only on kRecord).
enum class WalkStep {
  kRecord,       // *record is the next record
  kEnd,          // the walk reached its end index exactly
  kUncommitted,  // the next record is still being written
  kDamaged,      // a stride below 8, or one that runs past the end index
};

// The indexes a log's records lie between: the lock-free pair for a log of
// lock type 4, words 0 and 4 of the write block otherwise.
struct RingSpan {
  uint32_t tail;
  uint32_t write;
};
RingSpan ring_span(const ULogHandle* log);

// Copies `length` bytes of the ring (`buffer`, power-of-two `size`) starting
// at the 4-aligned free-running `index` to `out`, a word at a time with
// acquire loads (see ulog_internal.h).
void copy_from_ring(const uint8_t* buffer, uint32_t size, uint32_t index, void* out,
                    uint32_t length);

class RecordWalker {
 public:
  RecordWalker(const uint8_t* buffer, uint32_t size, uint32_t from, uint32_t to)
      : buffer_(buffer), size_(size), at_(from), to_(to) {}
  // Walks the records a log holds, from its tail to its write index.
  explicit RecordWalker(const ULogHandle* log) : RecordWalker(log, ring_span(log)) {}
  RecordWalker(const ULogHandle* log, RingSpan span)
      : RecordWalker(log->buffer, log->size, span.tail, span.write) {}

  // Steps to the next record; on kRecord the walker moves past it.
  WalkStep next(RingRecord* record);
  // Copies `record` whole (its length, no padding) to `out`.
  void copy(const RingRecord& record, void* out) const;
  // Copies `record` as it is stored, pad bytes included (its stride).
  void copy_stride(const RingRecord& record, void* out) const;
  uint32_t position() const { return at_; }

 private:
  const uint8_t* buffer_;
  uint32_t size_;
  uint32_t at_;
  uint32_t to_;
};

}  // namespace tp::ulog
