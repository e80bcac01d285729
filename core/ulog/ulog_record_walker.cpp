// Walking ring-log records.
#include "core/ulog/ulog_record_walker.h"

#include <cstring>

#include "core/ulog/ulog_internal.h"

namespace tp::ulog {

RingSpan ring_span(const ULogHandle* log) {
  if (uses_lockfree_indexes(log)) {
    // One load gives both indexes of the same moment; two loads could pair a tail with a write
    // index from another update.
    const IndexPair pair = load_pair(log->write_block);
    return {pair.tail, pair.write};
  }
  return {load_index(&log->write_block->tail), load_index(&log->write_block->write)};
}

void copy_from_ring(const uint8_t* buffer, uint32_t size, uint32_t index, void* out,
                    uint32_t length) {
  auto* to = static_cast<uint8_t*>(out);
  auto load = [&](uint32_t done) {
    // The mask folds the free-running index into the ring: with size 64, index 60 and done 8, 68 &
    // 63 is offset 4. Aligned words never straddle the end.
    const auto* word = reinterpret_cast<const uint32_t*>(buffer + ((index + done) & (size - 1)));
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
  };
  // Whole words with a fixed-size store each; a byte-counted copy per word
  // costs most of a read.
  uint32_t done = 0;
  for (; length - done >= 4; done += 4) {
    const uint32_t value = load(done);
    std::memcpy(to + done, &value, 4);
  }
  // A length of 17 leaves one byte: its whole word is loaded, but only that byte is stored, so
  // `out` is not overrun.
  if (done < length) {
    const uint32_t value = load(done);
    std::memcpy(to + done, &value, length - done);
  }
}

WalkStep RecordWalker::next(RingRecord* record) {
  if (at_ == to_) return WalkStep::kEnd;
  const auto* word = reinterpret_cast<const uint32_t*>(buffer_ + (at_ & (size_ - 1)));
  const uint32_t header = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  const uint32_t stride = ulog_header_stride(header);
  *record = {at_, header, stride};
  if (!ulog_header_committed(header)) return WalkStep::kUncommitted;
  // The signed difference survives index wrap (0x10 - 0xFFFFFFF0 is 32) and goes negative when the
  // walk starts past its end.
  const auto room = static_cast<int32_t>(to_ - at_);
  // A zero stride would otherwise keep the walk in place forever.
  if (stride < ULOG_MIN_DROP_STRIDE || room < static_cast<int32_t>(stride)) {
    return WalkStep::kDamaged;
  }
  at_ += stride;
  return WalkStep::kRecord;
}

void RecordWalker::copy(const RingRecord& record, void* out) const {
  // The length comes from the header next() saw, not from a fresh load.
  copy_from_ring(buffer_, size_, record.index, out, ulog_header_length(record.header));
}

void RecordWalker::copy_stride(const RingRecord& record, void* out) const {
  copy_from_ring(buffer_, size_, record.index, out, record.stride);
}

}  // namespace tp::ulog
