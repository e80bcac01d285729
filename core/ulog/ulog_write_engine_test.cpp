// The write engine: two-part writes, making room, the reservation, the
// lock-free write, multipart records and damaged index state.  Time stamps
// come from the manual clock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "core/ulog/ulog.h"
#include "core/ulog/ulog_testing.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::ulog::testing;

constexpr uint64_t kNow = 0x0000000200000001;  // distinct words: low first shows

// The manual clock is set before each test, so a stamped record carries kNow as the words 1 and 2,
// low word first. The helpers pair up: `record` builds what a caller passes in, with the header's
// upper 16 bits zero, and `stored` gives the same bytes as the ring holds them after the commit.
class UlogEngine : public ::testing::Test {
 protected:
  void SetUp() override { tp::sim::clock_set_manual(kNow); }

  // A record of `length` bytes (at least 8): header word of format 9, then a
  // byte pattern from `seed`.
  static Bytes record(uint32_t length, uint8_t seed) {
    Bytes r(length);
    tp::store_le32(r.data(), 9);
    // The pattern starts behind the header word and wraps at 8 bits, so records of different seeds
    // differ from byte 4 on: `record(16, 1)` runs 5, 6, 7 and so on up to 16.
    for (uint32_t i = 4; i < length; ++i) r[i] = static_cast<uint8_t>(seed + i);
    return r;
  }
  static int32_t write(ULogHandle* log, const Bytes& r) {
    return ULogRing_Write(log, static_cast<uint32_t>(r.size()), r.data(), 0, nullptr);
  }
  // What the ring holds for a record written with `r`: its header committed.
  static Bytes stored(Bytes r) {
    // The commit puts the length in the header's upper half: 16 bytes of format 9 become
    // 0x00100009. The exact length goes in, not the stride, so padding does not count.
    tp::store_le32(r.data(), 9 | static_cast<uint32_t>(r.size()) << 16);
    return r;
  }
};

TEST_F(UlogEngine, TwoPartWriteStoresBothPartsBehindOneCommittedHeader) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  const Bytes part1 = le_words({4, 0xA1A2A3A4});
  const Bytes part2 = text_bytes("hello");
  ASSERT_EQ(ULogRing_Write(log, 8, part1.data(), 5, part2.data()), 0);
  // 8 + 5 = 13 bytes, stride 16.
  EXPECT_EQ(records_of(log), std::vector<Bytes>{le_words({4 | 13u << 16, 0xA1A2A3A4}) + part2});
  EXPECT_EQ(log->write_block->write, 16u);
}

TEST_F(UlogEngine, ArgumentsThatCannotFormARecordAreRefused) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  // 12 bytes would be accepted as they stand, so each refusal below comes from the one thing that
  // its call changes.
  const Bytes r = record(12, 0);
  EXPECT_EQ(ULogRing_Write(nullptr, 12, r.data(), 0, nullptr), ULOG_ERROR);
  EXPECT_EQ(ULogRing_Write(log, 4, r.data(), 0, nullptr), ULOG_ERROR) << "a header alone";
  EXPECT_EQ(ULogRing_Write(log, 6, r.data(), 2, r.data()), ULOG_ERROR)
      << "part 2 must start where part 1's length ends";
  // 8 + 0xFFFFFFFC is 2^32 + 4, which wraps to 4 in 32 bits. A check on the wrapped sum alone
  // would see a tiny record.
  EXPECT_EQ(ULogRing_Write(log, 8, r.data(), 0xFFFFFFFCu, r.data()), ULOG_ERROR)
      << "lengths whose sum wraps";
  log->hold = ULOG_HOLD_WRITES;
  EXPECT_EQ(write(log, r), ULOG_ERROR) << "held writes";
  log->hold = 0;
  // A refused write must leave the index where it was, or readers would parse bytes that nobody
  // stored.
  EXPECT_EQ(log->write_block->write, 0u);
}

TEST_F(UlogEngine, RecordAsLargeAsTheBufferIsRefusedByTheWriteButReserved) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_NONE);
  ASSERT_EQ(write(log, record(20, 1)), 0);
  // 61 bytes round up to a stride of 64, the whole buffer, which the write does not accept. The
  // record already stored has to survive the refusal.
  EXPECT_EQ(write(log, record(61, 0)), ULOG_ERROR);
  EXPECT_EQ(status_of(log), ULOG_STATUS_OVERSIZE);
  EXPECT_EQ(records_of(log).size(), 1u);

  // The reservation takes what the write refuses: a record that fills the buffer exactly. Success
  // leaves the log locked until ULogCore_Unlock, and the commit has to come before that.
  ASSERT_EQ(ULogCore_ReserveRecord(log, 64, 9), 0);
  // Header and stamp take 12 bytes, so 13 words fill the other 52 of the 64. The `% 9` keeps the
  // product within 32 bits, at most 0x88888888.
  for (int i = 0; i < 13; ++i) ULogCore_StoreReservedWord(log, 0x11111111u * (i % 9));
  ULogCore_CommitReservation(log);
  ULogCore_Unlock(log);
  const auto records = records_of(log);
  ASSERT_EQ(records.size(), 1u) << "the reservation drops every other record";
  EXPECT_EQ(records[0].size(), 64u);
  EXPECT_EQ(ULogCore_ReserveRecord(log, 65, 9), 2) << "larger than the buffer";
}

TEST_F(UlogEngine, DroppingTheReadersNextRecordIsFlagged) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  // Four strides of 16 fill the 64 bytes exactly, so nothing is dropped yet and the status stays
  // 0. The fifth write has to drop record 0, which the reader has not passed.
  for (uint8_t i = 0; i < 4; ++i) ASSERT_EQ(write(log, record(16, i)), 0);
  EXPECT_EQ(status_of(log), 0u);
  ASSERT_EQ(write(log, record(16, 4)), 0);
  EXPECT_EQ(status_of(log), ULOG_STATUS_READER_DROPPED);
  EXPECT_EQ(records_of(log), (std::vector<Bytes>{stored(record(16, 1)), stored(record(16, 2)),
                                                 stored(record(16, 3)), stored(record(16, 4))}));
}

TEST_F(UlogEngine, UncommittedOldestRecordRefusesWritesUntilCommitted) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  // A 16-byte record whose writer has not committed it yet.
  tp::store_le32(log->buffer, 9);
  log->write_block->write = 16;
  // The reader is already past the uncommitted record, so the status expected below holds the
  // uncommitted-tail bit alone, without the reader-dropped one.
  log->read_block->read = 16;
  ASSERT_EQ(write(log, record(24, 0)), 0);
  ASSERT_EQ(write(log, record(24, 1)), 0);
  // 16 + 24 + 24 bytes fill the buffer. A third record needs the oldest one dropped, but its
  // length is still 0, so there is no stride to step over; the write fails and the tail stays at
  // 0.
  EXPECT_EQ(write(log, record(24, 2)), ULOG_ERROR) << "room only past the uncommitted record";
  EXPECT_EQ(status_of(log), ULOG_STATUS_TAIL_UNCOMMITTED);
  EXPECT_EQ(log->write_block->tail, 0u);
  tp::store_le32(log->buffer, 9 | 16u << 16);  // its writer commits
  // Dropping the 16 bytes is not enough for 24 more, so the first 24-byte record goes too. That
  // leaves seeds 1 and 2.
  EXPECT_EQ(write(log, record(24, 2)), 0);
  EXPECT_EQ(records_of(log), (std::vector<Bytes>{stored(record(24, 1)), stored(record(24, 2))}));
}

TEST_F(UlogEngine, ReservationStoresHeaderStampAndWordsAndCommitsLast) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  // Starts at a value that is no valid result here, so the 0 checked below must have been written
  // by the call.
  uint32_t start = 99;
  ASSERT_EQ(ULogCore_ReserveRecordEx(log, 20, 0x1234, &start), 0);
  EXPECT_EQ(start, 0u);
  ULogCore_StoreReservedWord(log, 0xCAFEF00D);
  ULogCore_StoreReservedWord(log, 0x0BADBEEF);
  // A reader that meets length 0 knows the record is unfinished, which is why the length is stored
  // after all the words.
  EXPECT_EQ(tp::load_le32(log->buffer), 0x1234u) << "length 0 until the commit";
  ULogCore_CommitReservation(log);
  ULogCore_Unlock(log);
  EXPECT_EQ(records_of(log), std::vector<Bytes>{le_words({0x1234 | 20u << 16, 0x00000001,
                                                          0x00000002, 0xCAFEF00D, 0x0BADBEEF})});
}

// The two refusal codes mean different things to the record writers: 1 sends the record through
// the interface table instead, 2 makes the writer return an error. In neither case is there a lock
// to release.
TEST_F(UlogEngine, ReservationRefusesTeesTablesLockFreeLogsAndDisabledLogs) {
  ULogHandle tee{};
  tee.kind = -1;
  EXPECT_EQ(ULogCore_ReserveRecord(&tee, 16, 1), 1);
  ULogHandle* own_table = make_log("table", 64, ULOG_LOCK_MUTEX);
  own_table->interface_kind = 2;
  EXPECT_EQ(ULogCore_ReserveRecord(own_table, 16, 1), 1);
  EXPECT_EQ(ULogCore_ReserveRecord(make_log("lf", 64, ULOG_LOCK_FREE), 16, 1), 2);
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  EXPECT_EQ(ULogCore_ReserveRecord(log, 8, 1), 2) << "shorter than header and stamp";
  log->state &= ~ULOG_STATE_ENABLED;
  EXPECT_EQ(ULogCore_ReserveRecord(log, 16, 1), 2);
  EXPECT_EQ(ULogCore_ReserveRecord(nullptr, 16, 1), 2);
}

int fake_diag_time(uint64_t* stamp) {
  *stamp = 0x0123456789ABCDEF;
  return 0;
}

TEST_F(UlogEngine, DiagnosticsTimeSourceStampsReservations) {
  // A non-zero start shows that the failing call clears the output as well as returning an error.
  uint64_t stamp = 5;
  ULogCore_SetDiagTimeSource(nullptr);
  EXPECT_EQ(ULogCore_GetDiagTimestamp(&stamp), ULOG_ERROR);
  EXPECT_EQ(stamp, 0u);
  ULogCore_SetDiagTimeSource(fake_diag_time);
  EXPECT_EQ(ULogCore_GetDiagTimestamp(&stamp), 0);
  EXPECT_EQ(stamp, 0x0123456789ABCDEFu);

  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  log->timestamp_source = ULOG_TIMESTAMP_SOURCE_DIAG;
  ASSERT_EQ(ULogCore_ReserveRecord(log, 12, 3), 0);
  ULogCore_CommitReservation(log);
  ULogCore_Unlock(log);
  EXPECT_EQ(records_of(log), std::vector<Bytes>{le_words({3 | 12u << 16, 0x89ABCDEF, 0x01234567})});
  // The time source is set without a handle, so it is shared by all logs and has to be cleared for
  // the tests that follow.
  ULogCore_SetDiagTimeSource(nullptr);
}

TEST_F(UlogEngine, IndexesPastTwoToThe32KeepWorking) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  // With write, tail and read equal the log is empty, 64 bytes short of 2^32. Twelve strides of 20
  // add 240, so the write index ends at 176 (0xB0) and the indexes wrap during the fourth write.
  log->write_block->write = log->write_block->tail = 0xFFFFFFC0u;
  log->read_block->read = 0xFFFFFFC0u;
  std::vector<Bytes> expected;
  for (uint8_t i = 0; i < 12; ++i) {
    ASSERT_EQ(write(log, record(20, i)), 0);
    expected.push_back(stored(record(20, i)));
    // Three strides take 60 of the 64 bytes; a fourth would need 80, so each further write drops
    // exactly one record.
    if (expected.size() > 3) expected.erase(expected.begin());
    ASSERT_EQ(records_of(log), expected) << "after write " << int{i};
  }
  EXPECT_LT(log->write_block->write, 0x100u) << "the write index passed 2^32";
}

struct Damage {
  const char* name;
  uint32_t header_at_tail;  // committed, with an implausible stride
};

class UlogDamage : public UlogEngine, public ::testing::WithParamInterface<Damage> {};

TEST_P(UlogDamage, ImplausibleDroppedStrideResetsTheLog) {
  for (ULogLockType type : {ULOG_LOCK_MUTEX, ULOG_LOCK_FREE}) {
    ULogHandle* log = make_log(type == ULOG_LOCK_FREE ? "lf" : "locked", 64, type);
    // With only 4 bytes free, the next write has to drop this record and so must read the damaged
    // header.
    ASSERT_EQ(write(log, record(60, 0)), 0);  // 60 of 64 bytes used
    tp::store_le32(log->buffer, GetParam().header_at_tail);
    ASSERT_EQ(write(log, record(16, 1)), 0) << "the write goes on into the emptied log";
    // The mask leaves the other status bits out of the comparison.
    EXPECT_EQ(status_of(log) & ULOG_STATUS_RESET, ULOG_STATUS_RESET);
    EXPECT_EQ(log->reset_count, 1);
    EXPECT_EQ(records_of(log), std::vector<Bytes>{stored(record(16, 1))});
    EXPECT_EQ(tp::ulog::ring_span(log).tail, 0u) << "stored at index 0";
  }
}

// Both sides of the plausible range: length 1 rounds up to stride 4, less than the smallest
// record, and 16161 rounds up to 16164, above the longest stride of 16160.
INSTANTIATE_TEST_SUITE_P(Cases, UlogDamage,
                         ::testing::Values(Damage{"Stride4", 9 | 1u << 16},
                                           Damage{"StrideAbove16160", 9 | 16161u << 16}),
                         tp::testing::CaseName());

TEST_F(UlogEngine, IndexesFurtherApartThanTheBufferResetTheLog) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  ASSERT_EQ(write(log, record(20, 0)), 0);
  // The tail is still 0, so the distance of 200 exceeds the 64-byte buffer and the indexes cannot
  // both be right. The log is emptied, and the write then succeeds.
  log->write_block->write = 200;  // 200 bytes "used" in a 64-byte log
  ASSERT_EQ(write(log, record(20, 1)), 0);
  EXPECT_EQ(status_of(log) & ULOG_STATUS_RESET, ULOG_STATUS_RESET);
  EXPECT_EQ(records_of(log), std::vector<Bytes>{stored(record(20, 1))});
}

// Writes of varied lengths, the ring checked after every one: it parses from
// tail to write, and the newest record is the one just written.
TEST_F(UlogEngine, WrapAroundKeepsTheRingParseableAtEveryStep) {
  for (ULogLockType type : {ULOG_LOCK_MUTEX, ULOG_LOCK_FREE}) {
    ULogHandle* log = make_log(type == ULOG_LOCK_FREE ? "lf" : "locked", 256, type);
    uint32_t lcg = 12345;
    for (int i = 0; i < 500; ++i) {
      // A fixed start value gives the same lengths on every run, so a failing write number can be
      // reproduced.
      lcg = lcg * 1103515245 + 12345;
      // Lengths run from 5 to 124, with many that need padding. The generator's upper bits are
      // used because its low bits repeat after short periods.
      const Bytes r = record(5 + (lcg >> 16) % 120, static_cast<uint8_t>(i));
      ASSERT_EQ(write(log, r), 0) << i;
      const auto records = records_of(log);
      ASSERT_FALSE(records.empty());
      ASSERT_EQ(records.back(), stored(r)) << "write " << i;
    }
  }
}

TEST_F(UlogEngine, RecordLargerThanTheBufferIsRefused) {
  ULogHandle* locked = make_log("locked", 64, ULOG_LOCK_MUTEX);
  ULogHandle* lockfree = make_log("lf", 64, ULOG_LOCK_FREE);
  for (ULogHandle* log : {locked, lockfree}) {
    EXPECT_EQ(write(log, record(100, 0)), ULOG_ERROR);
    EXPECT_EQ(status_of(log), ULOG_STATUS_OVERSIZE);
    EXPECT_TRUE(records_of(log).empty());
  }
  // Both buffers have ample room here, so a limit on the record's length does the refusing: 16161
  // is one byte over the longest locked record.
  EXPECT_EQ(write(make_log("big", 65536, ULOG_LOCK_MUTEX), record(16161, 0)), ULOG_ERROR);
  EXPECT_EQ(write(make_log("big lf", 4096, ULOG_LOCK_FREE), record(1025, 0)), ULOG_ERROR);
}

TEST_F(UlogEngine, LockFreeFailureReplacesTheStatusWord) {
  ULogHandle* log = make_log("lf", 64, ULOG_LOCK_FREE);
  log->write_block->status = ULOG_STATUS_RESET;
  // An uncommitted record at the tail that the write would have to drop.
  log->write_block->lockfree_pair = uint64_t{48} << 32;
  tp::store_le32(log->buffer, 9);
  EXPECT_EQ(write(log, record(24, 0)), ULOG_ERROR);
  // The reset bit set beforehand is gone: a failed attempt overwrites the word instead of adding
  // bits to it.
  EXPECT_EQ(status_of(log), ULOG_STATUS_TAIL_UNCOMMITTED | ULOG_STATUS_READER_DROPPED);
  EXPECT_EQ(log->lockfree_refusals, 1u);

  log->write_block->status = ULOG_STATUS_RESET;
  // The tail record is committed now, which leaves the cleared enabled bit as the sole reason for
  // the refusal.
  tp::store_le32(log->buffer, 9 | 48u << 16);
  log->state &= ~ULOG_STATE_ENABLED;
  EXPECT_EQ(write(log, record(24, 0)), ULOG_ERROR);
  EXPECT_EQ(status_of(log), ULOG_STATUS_RESET) << "refused before any attempt: untouched";
}

TEST_F(UlogEngine, GetInterfaceAnswersByKindAndEnabledState) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  const ULogInterface* table = nullptr;
  EXPECT_EQ(ULogCore_GetInterface(log, &table), 1);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->write, ULogRing_Write);
  EXPECT_EQ(table->write_lockfree, ULogRing_WriteLockFree);
  log->state &= ~ULOG_STATE_ENABLED;
  EXPECT_EQ(ULogCore_GetInterface(log, nullptr), 0);
  // Enabled again, so that the next answer of 0 depends on the interface kind alone.
  log->state |= ULOG_STATE_ENABLED;
  log->interface_kind = 1;
  EXPECT_EQ(ULogCore_GetInterface(log, &table), 0) << "a kind without a table";
  EXPECT_EQ(ULogCore_GetInterface(nullptr, &table), 0);
}

// ---- multipart records

TEST_F(UlogEngine, EmptyMultipartRecordIsTwelveBytesOfFormat7) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULogRing_MultipartBegin(log), 1);
  EXPECT_NE(log->state & ULOG_STATE_MULTIPART, 0u);
  ULogRing_MultipartEnd(log);
  EXPECT_EQ(log->state & ULOG_STATE_MULTIPART, 0u);
  EXPECT_EQ(records_of(log), std::vector<Bytes>{le_words({7 | 12u << 16, 1, 2})});
}

TEST_F(UlogEngine, NestedRecordsLandInsideTheMultipartRecord) {
  ULogHandle* log = make_log("a", 128, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULogRing_MultipartBegin(log), 1);
  ASSERT_EQ(write(log, record(13, 0)), 0);
  ASSERT_EQ(write(log, record(8, 1)), 0);
  // The refused begin must leave the open record intact; the end below still closes it with both
  // nested records inside.
  EXPECT_EQ(ULogRing_MultipartBegin(log), 0) << "no multipart record inside another";
  ULogRing_MultipartEnd(log);
  const auto records = records_of(log);
  ASSERT_EQ(records.size(), 1u);
  const Bytes nested1 = stored(record(13, 0));
  // The outer length counts nested strides, not lengths: 12 + 16 + 8 = 36, where the 13-byte
  // record takes 16.
  Bytes expected = le_words({7 | (12u + 16 + 8) << 16, 1, 2}) + nested1;
  expected.resize(12 + 16);  // the first nested record's padding, as left in the ring
  // The three padding bytes at offsets 25 to 27 have no set value, so they are copied from the
  // ring to keep the comparison to defined bytes.
  std::copy(log->buffer + 12 + 13, log->buffer + 12 + 16, expected.begin() + 12 + 13);
  EXPECT_EQ(records[0], expected + stored(record(8, 1)));
  // A second thread is needed: this thread could write even while the record was open, so its own
  // write would not reveal a lock still held after the end.
  std::thread([&] { EXPECT_EQ(write(log, record(8, 2)), 0); }).join();
}

TEST_F(UlogEngine, NestedRecordsMayNotGrowAMultipartRecordPastTheLongestRecord) {
  ULogHandle* log = make_log("a", 65536, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULogRing_MultipartBegin(log), 1);
  const Bytes big = record(16000, 0);
  ASSERT_EQ(write(log, big), 0);
  // 12 + 16000 + 200 = 16212 exceeds the limit of 16160. The refusal leaves the multipart record
  // open, and a shorter nested record still fits.
  EXPECT_EQ(write(log, record(200, 1)), ULOG_ERROR);
  EXPECT_EQ(write(log, record(148, 1)), 0) << "12 + 16000 + 148 = 16160";
  ULogRing_MultipartEnd(log);
  // After the end, a write makes a record of its own again, hence two records in total.
  ASSERT_EQ(write(log, record(16, 2)), 0);
  EXPECT_EQ(records_of(log).size(), 2u);
}

TEST_F(UlogEngine, MultipartIsRefusedOnLockFreeAndTinyLogs) {
  EXPECT_EQ(ULogRing_MultipartBegin(make_log("lf", 64, ULOG_LOCK_FREE)), 0);
  EXPECT_EQ(ULogRing_MultipartBegin(nullptr), 0);
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  log->state &= ~ULOG_STATE_ENABLED;
  // A refused begin opens nothing, so the caller owes no end; the one below shows that a stray end
  // does no harm.
  EXPECT_EQ(ULogRing_MultipartBegin(log), 0);
  ULogRing_MultipartEnd(log);  // nothing open: nothing happens
}

}  // namespace
