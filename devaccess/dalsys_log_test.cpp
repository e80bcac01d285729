/*
 * Checks the event log from its time conversion through single records to many writers at once.
 * Tests that inspect single records take the write index before logging and look records up
 * relative to it, because the ring is shared by the whole process and earlier tests may have moved
 * it. The concurrency tests read the ring itself, and only after every writer has been joined,
 * since records are consistent only then. Index sums are 32-bit and may wrap: from all ones, the
 * next index is 0.
 */
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "devaccess/dalsys_test_support.h"
#include "platform/testing/case_name.h"

namespace {

using tp::dalsys::testing::record_at_index;
using tp::dalsys::testing::write_index;

struct TimeCase {
  uint64_t ticks;
  uint64_t microseconds;
};

// ticks / 19.2 rounded down, worked out by hand (the last with exact integer
// arithmetic: (2^64 - 1) * 5 / 96).
constexpr TimeCase kTimeCases[] = {
    {0, 0},
    {19, 0},
    {20, 1},
    {192, 10},
    {19'200'000, 1'000'000},
    {~uint64_t{0}, 960'767'920'505'705'813},
};

// The conversion splits off whole groups of 192 ticks, worth 10 us each, and scales the rest: 19
// gives 190 / 192 = 0 and 20 gives 200 / 192 = 1. The largest tick count would wrap if it were
// multiplied by 10 first.
TEST(DalsysLogTime, TicksBecomeMicrosecondsExactly) {
  for (const TimeCase& c : kTimeCases) {
    EXPECT_EQ(DALSYS_TicksToLogTime(c.ticks), c.microseconds) << "ticks " << c.ticks;
  }
}

TEST(DalsysLog, LevelAboveThreeWritesNothing) {
  const uint32_t before = write_index();
  DALSYS_LogEvent(7, 4, "not kept %d", 1);
  EXPECT_EQ(write_index(), before) << "a level-4 record must not take a slot";
}

// The manual clock makes the time exact: the ticks come to 93,824,992,224, which convert back to
// 4,886,718,345 us with no remainder.
TEST(DalsysLog, LevelThreeWritesOneRecordWithItsTime) {
  // 0x1'2345'6789 us, so the time needs its high 16 bits.
  tp::sim::clock_set_manual(4'886'718'345ull * 96 / 5);
  // Static storage, because the record keeps only the addresses of the format and of the string
  // argument.
  static constexpr char kFormat[] = "warn %d %s";
  static constexpr char kName[] = "name";
  const uint32_t before = write_index();

  DALSYS_LogEvent(7, DALSYS_LOG_LEVEL_WARNING, kFormat, -2, kName);

  ASSERT_EQ(write_index(), before + 1);
  const DALSYSLogRecord& r = record_at_index(before + 1);
  EXPECT_EQ(r.level, 3);
  EXPECT_EQ(r.arg_count, 2);
  EXPECT_EQ(r.time_hi, 0x1);
  EXPECT_EQ(r.time_lo, 0x23456789u);
  EXPECT_EQ(r.format, kFormat) << "the record keeps the format's address";
  // The int is sign-extended to a full word, so -2 is stored with all its upper bits set.
  EXPECT_EQ(r.args[0], static_cast<uintptr_t>(-2));
  EXPECT_EQ(r.args[1], reinterpret_cast<uintptr_t>(kName));
  EXPECT_EQ(r.args[2], 0u);
}

// A plain function pointer lets one table hold calls with different argument lists, each of which
// instantiates its own DALSYS_LogEvent.
struct CountCase {
  const char* name;
  uint32_t expected_count;
  void (*log)();
};

// The count is what the caller passed, whatever the format asks for.
constexpr CountCase kCountCases[] = {
    {"NoArguments", 0, [] { DALSYS_LogEvent(0, 2, "plain text"); }},
    {"SevenConversionsFiveArguments", 5,
     [] { DALSYS_LogEvent(0, 2, "%d %d %d %d %d %d %d", 1, 2, 3, 4, 5); }},
    {"ThreeConversionsOneArgument", 1, [] { DALSYS_LogEvent(0, 2, "%d %s %x", 1); }},
    {"PercentPercentIsNotAnArgument", 1, [] { DALSYS_LogEvent(0, 2, "100%% of %d", 1); }},
};

class DalsysLogCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(DalsysLogCount, RecordsTheWordsThatWerePassed) {
  const uint32_t before = write_index();
  GetParam().log();
  ASSERT_EQ(write_index(), before + 1);
  const DALSYSLogRecord& r = record_at_index(before + 1);
  EXPECT_EQ(r.arg_count, GetParam().expected_count);
  // Relies on every case passing 1, 2, 3 and so on as its arguments.
  for (uint32_t i = 0; i < r.arg_count; ++i) EXPECT_EQ(r.args[i], i + 1);
  // The writer zeroes the unused words, so nothing of the slot's previous record shows through.
  for (uint32_t i = r.arg_count; i < DALSYS_LOG_MAX_ARGS; ++i) {
    EXPECT_EQ(r.args[i], 0u) << "words that were not passed must not be recorded";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DalsysLogCount, ::testing::ValuesIn(kCountCases),
                         tp::testing::CaseName());

TEST(DalsysLog, RingKeepsTheNewest128) {
  const uint32_t before = write_index();
  for (uint32_t k = 0; k < 200; ++k) DALSYS_LogEvent(0, 2, "record %u", k);

  EXPECT_EQ(write_index(), before + 200);
  // Records 128 to 199 overwrite 0 to 71, so the survivors start at k = 200 - 128 = 72.
  for (uint32_t k = 200 - DALSYS_LOG_RECORDS; k < 200; ++k) {
    EXPECT_EQ(record_at_index(before + 1 + k).args[0], k) << "record " << k << " was lost";
  }
  // Holds only if nothing was logged before in this process; then record k lands in slot k % 128,
  // and record 128 replaces record 0.
  if (before == 0xFFFFFFFFu) {
    EXPECT_EQ(dalsys_log_ring.records[0].args[0], 128u) << "the 129th record lands in slot 0";
  }
}

// A record whose words all derive from (writer, sequence), so a record mixed
// from two writes shows.
constexpr char kStressFormat[] = "writer %u seq %u check %x %x %x";

void write_stress_record(uint32_t writer, uint32_t seq) {
  DALSYS_LogEvent(writer, 2, kStressFormat, writer, seq, writer * 1000003u ^ seq, ~writer,
                  seq + writer);
}

bool is_consistent(const DALSYSLogRecord& r) {
  // Narrowed to 32 bits first, so that ~writer below is a 32-bit complement, as it was when
  // logged; on a 64-bit word it would also set the upper half.
  const auto writer = static_cast<uint32_t>(r.args[0]);
  const auto seq = static_cast<uint32_t>(r.args[1]);
  return r.level == 2 && r.arg_count == 5 && r.format == kStressFormat &&
         r.args[2] == (writer * 1000003u ^ seq) && r.args[3] == ~writer &&
         r.args[4] == seq + writer;
}

void run_writers(uint32_t writers, uint32_t records_each) {
  // The threads borrow this latch by reference, which is sound because they are all joined before
  // the function returns.
  std::latch start(writers);
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < writers; ++w) {
    threads.emplace_back([&start, w, records_each] {
      start.arrive_and_wait();
      for (uint32_t seq = 0; seq < records_each; ++seq) write_stress_record(w, seq);
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST(DalsysLogConcurrency, SixteenWritersLoseNothingBeyondTheOverwrite) {
  constexpr uint32_t kWriters = 16;
  // 128 / 16 = 8 records each, so the run fills the ring exactly once and every slot must end up
  // with a record of this run.
  constexpr uint32_t kEach = DALSYS_LOG_RECORDS / kWriters;
  const uint32_t before = write_index();
  run_writers(kWriters, kEach);

  // Each busy slot a writer skipped advanced the index once more and may have
  // overwritten one old record of this run; nothing else may go.
  const uint32_t written = kWriters * kEach;
  // Each claim attempt advances the index by one, successful or not: an advance of 131 for 128
  // records means 3 skips, and the check below then asks for at least 125 distinct records.
  const uint32_t skipped = write_index() - before - written;
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (const DALSYSLogRecord& r : dalsys_log_ring.records) {
    ASSERT_TRUE(is_consistent(r)) << "a record is torn";
    EXPECT_TRUE(
        seen.insert({static_cast<uint32_t>(r.args[0]), static_cast<uint32_t>(r.args[1])}).second)
        << "a record appears twice";
  }
  EXPECT_GE(seen.size(), written - skipped) << "records were lost";
}

TEST(DalsysLogConcurrency, SixteenWritersNeverTearARecord) {
  // 64,000 records go round the 128 slots at least 500 times, so writers can meet on a slot that
  // is still being filled, which the busy flag must keep whole.
  run_writers(16, 4000);
  for (const DALSYSLogRecord& r : dalsys_log_ring.records) {
    EXPECT_TRUE(is_consistent(r)) << "writer " << r.args[0] << " seq " << r.args[1];
  }
}

TEST(DalsysLogDeathTest, LevelOneRecordsAndEndsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The fatal text carries the device id, which the record itself does not store, and the format
  // unexpanded, so the argument 3 is not part of the expected text.
  EXPECT_DALSYS_FATAL(DALSYS_LogEvent(0x2A, DALSYS_LOG_LEVEL_FATAL, "device lost %d", 3), 0x2A,
                      "device lost %d");
}

}  // namespace
