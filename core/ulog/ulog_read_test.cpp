// The reader: whole records behind the status word, buffer limits, loss
// reporting across wrap-around, uncommitted and oversized records, the
// rewinding reader of held logs, and a lock-free writer still inside its
// header window.  What a read returns is checked against the record walker.
#include <gtest/gtest.h>

#include <vector>

#include "base/byte_order.h"
#include "core/ulog/ulog_control.h"
#include "core/ulog/ulog_read.h"
#include "core/ulog/ulog_tee.h"
#include "core/ulog/ulog_testing.h"
#include "core/ulog/ulog_writers.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::ulog::testing;

// What one read gave.
struct ReadResult {
  int32_t result;
  uint32_t status;           // the status word
  std::vector<Bytes> records;  // as stored, pad bytes included
  uint32_t count;
};

ReadResult read_log(ULogHandle* log, uint32_t size, uint32_t max_records = 0) {
  std::vector<uint8_t> buffer(size);
  ReadResult r{};
  r.result = ULogCore_Read(log, size, buffer.data(), &r.count, max_records);
  if (r.count < 4) return r;
  r.status = tp::load_le32(buffer.data());
  for (uint32_t at = 4; at < r.count;) {
    const uint32_t stride = ulog_header_stride(tp::load_le32(buffer.data() + at));
    r.records.emplace_back(buffer.begin() + at, buffer.begin() + at + stride);
    at += stride;
  }
  return r;
}

// The records as the walker sees them, each padded to its stride as the
// reader returns it (pad bytes are whatever the ring holds there).
std::vector<Bytes> stored_records(const ULogHandle* log) {
  std::vector<Bytes> records;
  tp::ulog::RecordWalker walker(log);
  tp::ulog::RingRecord record;
  while (walker.next(&record) == tp::ulog::WalkStep::kRecord) {
    Bytes bytes(record.stride);
    walker.copy_stride(record, bytes.data());
    records.push_back(std::move(bytes));
  }
  return records;
}

constexpr uint32_t kWordRecord = 16;  // one word: header, stamp, word

class UlogRead : public ::testing::Test {
 protected:
  void SetUp() override { tp::sim::clock_set_manual(0x10); }
};

TEST_F(UlogRead, EmptyLogGivesTheStatusWordAlone) {
  ULogHandle* log = make_log("a", 256, ULOG_LOCK_MUTEX);
  log->write_block->status = ULOG_STATUS_OVERSIZE;
  const ReadResult r = read_log(log, 64);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.count, 4u);
  EXPECT_EQ(r.status, ULOG_STATUS_OVERSIZE) << "status bits low, no format examined";
  EXPECT_EQ(log->write_block->status, 0u) << "a writable log's status is cleared once read";
}

TEST_F(UlogRead, RecordsComeWholeAsStoredAndTheIndexMovesPastThem) {
  ULogHandle* log = make_log("a", 256, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULog_RealTimeString(log, "abcde"), 0);  // 17 bytes, stride 20
  ASSERT_EQ(ULog_RealTimeWords(log, 7u), 0);
  const ReadResult r = read_log(log, 256);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.records, stored_records(log));
  EXPECT_EQ(r.count, 4u + 20 + kWordRecord);
  EXPECT_EQ(ulog_read_last_format(r.status), ULOG_FORMAT_WORDS);
  EXPECT_EQ(log->read_block->read, log->write_block->write);
  EXPECT_TRUE(read_log(log, 256).records.empty()) << "read once";
}

TEST_F(UlogRead, RecordsThatDoNotFitWaitForTheNextRead) {
  ULogHandle* log = make_log("a", 256, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULog_RealTimeWords(log, 1u), 0);
  ASSERT_EQ(ULog_RealTimeWords(log, 2u), 0);
  const auto stored = stored_records(log);
  ReadResult r = read_log(log, 4 + kWordRecord + 4);
  EXPECT_EQ(r.count, 4u + kWordRecord);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0], stored[0]);
  r = read_log(log, 4 + kWordRecord + 4);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0], stored[1]);
}

TEST_F(UlogRead, MaximumCountsRecords) {
  ULogHandle* log = make_log("a", 256, ULOG_LOCK_MUTEX);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(ULog_RealTimeWords(log, i), 0);
  EXPECT_EQ(read_log(log, 256, 1).records.size(), 1u);
  EXPECT_EQ(read_log(log, 256, 0).records.size(), 2u);
}

// A record that no buffer of this size can hold is passed over, flagged,
// and the read goes on with the next one next time.  A record whose stride
// is exactly the buffer's size is such a record: with the status word it
// cannot fit either.
struct OversizeCase {
  const char* name;
  uint32_t data_bytes;  // of the byte record
  uint32_t read_size;
};

class UlogReadOversize : public UlogRead, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(UlogReadOversize, RecordIsSkippedAndFlagged) {
  const OversizeCase& c = GetParam();
  ULogHandle* log = make_log("a", 4096, ULOG_LOCK_MUTEX);
  const Bytes data(c.data_bytes, 0x11);
  ASSERT_EQ(ULog_RealTimeData(log, c.data_bytes, data.data()), 0);
  ASSERT_EQ(ULog_RealTimeWords(log, 5u), 0);
  ReadResult r = read_log(log, c.read_size);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(r.records.empty());
  EXPECT_NE(r.status & ULOG_STATUS_READER_SKIPPED, 0u);
  r = read_log(log, c.read_size);
  ASSERT_EQ(r.records.size(), 1u) << "the next read goes on after the skipped record";
  EXPECT_EQ(r.records[0], stored_records(log)[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, UlogReadOversize,
                         ::testing::Values(OversizeCase{"SixtyBytesIntoThirtyTwo", 48, 32},
                                           OversizeCase{"StrideEqualsTheBuffer", 1012, 1024}),
                         tp::testing::CaseName());

// Writers lapping the reader: the loss is reported once, the reader moves
// to the oldest record, and the next read returns records again.
TEST_F(UlogRead, WrapAroundReportsTheLossOnceThenReadsOn) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULog_RealTimeWords(log, 0u), 0);
  ASSERT_EQ(read_log(log, 4 + kWordRecord).records.size(), 1u);
  for (uint32_t i = 1; i <= 9; ++i) ASSERT_EQ(ULog_RealTimeWords(log, i), 0);
  ReadResult r = read_log(log, 256);
  EXPECT_EQ(r.result, ULOG_ERR_OVERRUN);
  EXPECT_TRUE(r.records.empty());
  EXPECT_NE(r.status & ULOG_STATUS_READER_DROPPED, 0u);
  EXPECT_EQ(log->read_block->read, log->write_block->tail);
  EXPECT_NE(log->state & ULOG_STATE_OVERRUN_REPORTED, 0u);
  r = read_log(log, 256);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.records, stored_records(log)) << "the records still in the ring, across its end";
  EXPECT_EQ(r.records.size(), 4u);
  EXPECT_EQ(log->state & ULOG_STATE_OVERRUN_REPORTED, 0u);
}

// A second loss found before any record was read again is not reported.
TEST_F(UlogRead, LossFoundWhileTheLastIsStillReportedIsPassedOver) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  ASSERT_EQ(read_log(log, 256).count, 4u) << "the first read synchronises";
  for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(ULog_RealTimeWords(log, i), 0);
  ASSERT_EQ(read_log(log, 256).result, ULOG_ERR_OVERRUN);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(ULog_RealTimeWords(log, i), 0);
  const ReadResult r = read_log(log, 256);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.records.size(), 4u);
}

TEST_F(UlogRead, UncommittedRecordEndsTheReadUntilCommitted) {
  ULogHandle* log = make_log("a", 256, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULog_RealTimeWords(log, 1u), 0);
  ASSERT_EQ(ULogCore_ReserveRecord(log, kWordRecord, ULOG_FORMAT_WORDS), 0);
  ULogCore_StoreReservedWord(log, 2);
  EXPECT_EQ(read_log(log, 256).records.size(), 1u);
  ULogCore_CommitReservation(log);
  ULogCore_Unlock(log);
  const ReadResult r = read_log(log, 256);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(tp::load_le32(r.records[0].data() + 12), 2u);
}

// Until a lock-free writer has stored its header, its slot still holds what
// was there a lap ago; the reader stays below such a slot.
TEST_F(UlogRead, LockFreeReservationWithoutItsHeaderKeepsTheReaderOut) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_FREE);
  for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(ULog_RealTimeWords(log, i), 0);
  (void)read_log(log, 256);  // synchronised after the wrap
  ASSERT_EQ(ULog_RealTimeWords(log, 6u), 0);
  log->write_block->lockfree_writers = ULOG_LOCKFREE_WRITER | ULOG_LOCKFREE_UNSTAMPED;  // a writer between its swap and its header
  EXPECT_TRUE(read_log(log, 256).records.empty());
  log->write_block->lockfree_writers = 0;
  EXPECT_EQ(read_log(log, 256).records.size(), 1u);
}

TEST_F(UlogRead, ResetUnderTheReaderIsALoss) {
  ULogHandle* log = make_log("a", 256, ULOG_LOCK_MUTEX);
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(ULog_RealTimeWords(log, i), 0);
  ASSERT_EQ(read_log(log, 256).records.size(), 4u);
  ASSERT_EQ(ULogCore_Reset(log), 0);
  log->read_block->read = 4 * kWordRecord;  // a reader that stored its index after the reset
  ASSERT_EQ(ULog_RealTimeWords(log, 9u), 0);
  ReadResult r = read_log(log, 256);
  EXPECT_EQ(r.result, ULOG_ERR_OVERRUN);
  EXPECT_EQ(log->read_block->read, 0u);
  r = read_log(log, 256);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(tp::load_le32(r.records[0].data() + 12), 9u);
}

TEST_F(UlogRead, HeldReaderThatFindsNothingRewindsAndSaysSo) {
  ULogHandle* log = make_log("a", 256, ULOG_LOCK_MUTEX);
  log->hold = ULOG_HOLD_READER_REWIND;
  ASSERT_EQ(read_log(log, 256).count, 4u);
  uint32_t flags = 0;
  ASSERT_EQ(ULogCore_QueryValue(log, ULOG_VALUE_READ_FLAGS, &flags), 0);
  EXPECT_EQ(flags, 1u);
  ASSERT_EQ(ULog_RealTimeWords(log, 1u), 0);
  ASSERT_EQ(read_log(log, 256).records.size(), 1u);
  ASSERT_EQ(ULogCore_QueryValue(log, ULOG_VALUE_READ_FLAGS, &flags), 0);
  EXPECT_EQ(flags, 0u) << "set only by a read that found nothing";
}

TEST_F(UlogRead, ResetReaderMakesTheNextReadStartAtTheOldestRecord) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  ASSERT_EQ(read_log(log, 256).count, 4u);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(ULog_RealTimeWords(log, i), 0);
  ASSERT_EQ(ULogCore_ResetReader(log), 0);
  const ReadResult r = read_log(log, 256);
  EXPECT_EQ(r.result, 0) << "resynchronised, not a loss";
  EXPECT_EQ(r.records, stored_records(log));
}

TEST_F(UlogRead, RefusesBadArgumentsTeesAndUnreadableLogs) {
  ULogHandle* log = make_log("a", 256, ULOG_LOCK_MUTEX);
  uint8_t buffer[64];
  uint32_t count = 99;
  EXPECT_EQ(ULogCore_Read(nullptr, 64, buffer, &count, 0), ULOG_ERR_BADARG);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ULogCore_Read(log, 64, buffer, nullptr, 0), ULOG_ERR_BADARG);
  count = 99;
  EXPECT_EQ(ULogCore_Read(log, 3, buffer, &count, 0), ULOG_ERR_BADARG);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ULogCore_Read(log, 64, nullptr, &count, 0), ULOG_ERR_BADARG);
  count = 99;
  ULogHandle* tee = ULogCore_TeeAdd(log, make_log("b", 64, ULOG_LOCK_MUTEX));
  EXPECT_EQ(ULogCore_Read(tee, 64, buffer, &count, 0), ULOG_ERR_TEE);
  EXPECT_EQ(count, 0u);
  ULogHandle* fresh = nullptr;
  ASSERT_EQ(ULogCore_FindOrCreateHandle(&fresh, "fresh"), 0);
  count = 99;
  EXPECT_EQ(ULogCore_Read(fresh, 64, buffer, &count, 0), 0) << "not initialised";
  EXPECT_EQ(count, 0u);
  ULogHandle* unreadable = nullptr;
  ASSERT_EQ(ULogCore_Create(&unreadable, "unreadable", 64, 0x10201, ULOG_LOCK_MUTEX, 2), 0);
  count = 99;
  EXPECT_EQ(ULogCore_Read(unreadable, 64, buffer, &count, 0), ULOG_ERR_BADARG);
  EXPECT_EQ(count, 0u);
}

}  // namespace
