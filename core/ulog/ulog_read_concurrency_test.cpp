// The reader alongside writers: eight writers put byte records of varying
// length (writer, sequence number, then filler bytes derived from both) into
// one log while a reader takes them out through a 1024-byte buffer.  Every
// record read must be whole, each writer's records must come in order, and
// a writer's sequence may jump only across a read that reported a loss (or
// anywhere, while another thread resets the log).
//
// Lock-free logs are read here from a ring that does not wrap: a lock-free
// writer preempted for a whole lap between its swap and its header store
// can make another writer drop on stale bytes (the limitation ulog.h
// states), which loaded hosts do produce.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "core/ulog/ulog_read.h"
#include "core/ulog/ulog_testing.h"
#include "core/ulog/ulog_writers.h"

namespace {

using namespace tp::ulog::testing;

constexpr uint32_t kWriters = 8;
constexpr uint32_t kReadBytes = 1024;
constexpr uint32_t kIdBytes = 8;  // writer and sequence number
constexpr uint32_t kMaxFiller = 40;

uint8_t filler_byte(uint32_t writer, uint32_t seq, uint32_t i) {
  return static_cast<uint8_t>(writer * 31 + seq * 7 + i);
}

Bytes payload_of(uint32_t writer, uint32_t seq) {
  Bytes payload(kIdBytes + seq % kMaxFiller);
  tp::store_le32(payload.data(), writer);
  tp::store_le32(payload.data() + 4, seq);
  for (uint32_t i = kIdBytes; i < payload.size(); ++i) payload[i] = filler_byte(writer, seq, i);
  return payload;
}

// Writes `count` records, each until it is stored (a lock-free write may be
// refused while the oldest record is still being written).
void write_records(ULogHandle* log, uint32_t writer, uint32_t count) {
  for (uint32_t seq = 0; seq < count; ++seq) {
    const Bytes payload = payload_of(writer, seq);
    while (ULog_RealTimeData(log, static_cast<uint32_t>(payload.size()), payload.data()) != 0) {
    }
  }
}

// What the reader saw, checked record by record.
class ReaderCheck {
 public:
  // With resets, records vanish without a loss to report.
  explicit ReaderCheck(bool resets) : resets_(resets) {}

  // Checks one read's output.  A loss is found after the records the read
  // returns: the writers' sequences may jump from the next read on.
  void take(int32_t result, const uint8_t* out, uint32_t count) {
    ASSERT_TRUE(result == 0 || result == ULOG_ERR_OVERRUN) << result;
    ASSERT_GE(count, 4u);
    for (uint32_t at = 4; at < count;) {
      const uint32_t header = tp::load_le32(out + at);
      const uint32_t stride = ulog_header_stride(header);
      ASSERT_TRUE(stride >= 12 + kIdBytes && at + stride <= count) << "a record cut apart";
      check_record(out + at, ulog_header_length(header));
      at += stride;
    }
    if (result == ULOG_ERR_OVERRUN) {
      ++losses_;
      for (auto& [writer, state] : writers_) state.may_jump = true;
    }
  }

  uint64_t records() const { return records_; }
  uint64_t losses() const { return losses_; }

 private:
  struct WriterState {
    int64_t last = -1;
    bool may_jump = true;  // the first record seen, or the first after a loss
  };

  void check_record(const uint8_t* record, uint32_t length) {
    ASSERT_EQ(ulog_header_format(tp::load_le32(record)), ULOG_FORMAT_BYTES);
    const uint8_t* payload = record + 12;
    const uint32_t writer = tp::load_le32(payload);
    const uint32_t seq = tp::load_le32(payload + 4);
    ASSERT_LT(writer, kWriters) << "a torn record";
    ASSERT_EQ(length, 12 + payload_of(writer, seq).size()) << "a torn record";
    for (uint32_t i = kIdBytes; i < length - 12; ++i) {
      ASSERT_EQ(payload[i], filler_byte(writer, seq, i)) << "a torn record";
    }
    WriterState& state = writers_[writer];
    ASSERT_GT(int64_t{seq}, state.last) << "writer " << writer << " out of order";
    if (!state.may_jump && !resets_) {
      ASSERT_EQ(int64_t{seq}, state.last + 1) << "writer " << writer << " lost records unreported";
    }
    state.last = seq;
    state.may_jump = false;
    ++records_;
  }

  bool resets_;
  std::map<uint32_t, WriterState> writers_;
  uint64_t records_ = 0;
  uint64_t losses_ = 0;
};

// Runs the writers and reads alongside them until they are done and the
// log is empty; with `resets`, one more thread resets the log until the
// writers are done.
ReaderCheck write_and_read(ULogHandle* log, uint32_t count, bool resets = false) {
  std::atomic<uint32_t> running{kWriters};
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      write_records(log, w, count);
      running.fetch_sub(1, std::memory_order_release);
    });
  }
  if (resets) {
    writers.emplace_back([&] {
      while (running.load(std::memory_order_acquire) != 0) {
        EXPECT_EQ(ULogCore_Reset(log), 0);
        std::this_thread::yield();
      }
    });
  }
  ReaderCheck check(resets);
  uint8_t out[kReadBytes];
  for (bool last_pass = false;;) {
    const bool done = running.load(std::memory_order_acquire) == 0;
    uint32_t bytes = 0;
    const int32_t result = ULogCore_Read(log, sizeof out, out, &bytes, 0);
    check.take(result, out, bytes);
    if (::testing::Test::HasFatalFailure()) break;
    if (last_pass && bytes == 4 && result == 0) break;
    last_pass = done;
  }
  for (std::thread& t : writers) t.join();
  return check;
}

TEST(UlogReadConcurrency, LockedLogLappedByItsWritersGivesOnlyWholeRecordsAndReportsLosses) {
  constexpr uint32_t kCount = 20000;
  ULogHandle* log = make_log("locked", 1024, ULOG_LOCK_MUTEX);
  const ReaderCheck check = write_and_read(log, kCount);
  EXPECT_GT(check.records(), 0u);
}

TEST(UlogReadConcurrency, LockFreeLogGivesEveryRecordOnceInOrder) {
  constexpr uint32_t kCount = 2000;  // 8 x 2000 records of 20 to 59 bytes: under 1 MiB
  ULogHandle* log = make_log("lock-free", 1u << 20, ULOG_LOCK_FREE);
  const ReaderCheck check = write_and_read(log, kCount);
  EXPECT_EQ(check.losses(), 0u);
  EXPECT_EQ(check.records(), uint64_t{kWriters} * kCount);
  EXPECT_EQ(tp::ulog::ring_span(log).tail, 0u) << "the ring must not have wrapped";
}

// A reset empties the pair while writers fill reservations taken before
// it; were they not waited out, new writers would reserve the same bytes and
// the reader would take records of mixed words.
TEST(UlogReadConcurrency, LockFreeLogResetUnderItsWritersGivesOnlyWholeRecords) {
  constexpr uint32_t kCount = 2000;
  ULogHandle* log = make_log("lock-free reset", 1u << 20, ULOG_LOCK_FREE);
  const ReaderCheck check = write_and_read(log, kCount, true);
  EXPECT_GT(check.records(), 0u);
}

}  // namespace
