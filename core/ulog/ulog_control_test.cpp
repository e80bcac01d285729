// Ring-log control and queries: disable, resize, the reader rewind, value
// queries, the name list, the header text and the transport accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ulog/ulog_control.h"
#include "core/ulog/ulog_read.h"
#include "core/ulog/ulog_tee.h"
#include "core/ulog/ulog_testing.h"
#include "core/ulog/ulog_writers.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::ulog::testing;

// These tests build small logs through the shared helpers, drive them with the real writers and
// control calls, and compare result codes with the fields of the handle and the records left in
// the ring. Refusals, value ids and header texts are tables of cases run through one parameterised
// body each, so a new case is one more row. Some tests set handle fields directly to reach a state
// without the calls that normally lead to it. The name-list tests expect exactly three logs, so
// they need a list that holds no others.
constexpr char kLine[] = "line %d";

// The two members are created in an unspecified order, since they are arguments of one call; a
// test must not depend on which is newer.
ULogHandle* make_tee() {
  return ULogCore_TeeAdd(make_log("tee 1", 64, ULOG_LOCK_MUTEX),
                         make_log("tee 2", 64, ULOG_LOCK_MUTEX));
}

// ---- disable

TEST(UlogDisable, StopsWritesKeepsRecordsAndRefusesTwice) {
  ULogHandle* log = make_log("a", 256, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULog_RealTimePrintf(log, kLine, 1), 0);
  EXPECT_EQ(ULogCore_Disable(log), 0);
  EXPECT_EQ(ULog_RealTimePrintf(log, kLine, 2), ULOG_ERROR);
  // One record proves two things: the first write survived the disable, and the refused second
  // write left nothing behind.
  EXPECT_EQ(records_of(log).size(), 1u);
  EXPECT_EQ(ULogCore_Disable(log), ULOG_ERROR) << "not enabled";
  EXPECT_EQ(ULogCore_Disable(nullptr), ULOG_ERROR);
  EXPECT_EQ(ULogCore_Disable(make_tee()), ULOG_ERR_TEE);
}

// ---- resize

struct ResizeCase {
  const char* name;
  // A function and not a handle, because the table is built when the tests are registered; the log
  // itself must be created inside the running test.
  ULogHandle* (*make)();
  // The size as requested, before the resize rounds it.
  uint32_t size;
  int32_t result;
};

class UlogResizeRefused : public ::testing::TestWithParam<ResizeCase> {};

// Takes the size, buffer address and records before the call and compares them afterwards, so a
// refusal that changed the log on its way out fails even when its result code is right.
TEST_P(UlogResizeRefused, KeepsTheLogAsItWas) {
  const ResizeCase& c = GetParam();
  ULogHandle* log = c.make();
  // Null and handles of negative kind have no ring to compare; for them only the result code is
  // checked.
  const bool is_log = log != nullptr && log->kind >= 0;
  const uint32_t size = is_log ? log->size : 0;
  const uint8_t* buffer = is_log ? log->buffer : nullptr;
  // The record gives the later comparison something to lose. Logs that are not enabled skip it,
  // because the write would be refused and end the test.
  if (is_log && log->owner != nullptr && (log->state & ULOG_STATE_ENABLED) != 0) {
    ASSERT_EQ(ULog_RealTimeWords(log, 1u), 0);
  }
  const auto before = is_log && buffer != nullptr ? records_of(log) : std::vector<Bytes>{};
  EXPECT_EQ(ULogCore_Resize(log, c.size), c.result);
  if (!is_log) return;
  EXPECT_EQ(log->size, size);
  // The size alone would not show a swap in the same-size cases: a fresh buffer of 64 bytes would
  // still report 64.
  EXPECT_EQ(log->buffer, buffer);
  if (buffer != nullptr) {
    EXPECT_EQ(records_of(log), before) << "records kept";
  }
}

// The 4096 used in several rows is an acceptable size, so those refusals come from the log and not
// from the request. A request of 100 rounds down to 64, the size the log has already, and twice
// ULOG_MAX_RESIZE_BYTES is over the limit before any rounding.
INSTANTIATE_TEST_SUITE_P(
    Cases, UlogResizeRefused,
    ::testing::Values(
        ResizeCase{"Null", [] { return static_cast<ULogHandle*>(nullptr); }, 128, ULOG_ERROR},
        ResizeCase{"Tee", make_tee, 128, ULOG_ERR_TEE},
        ResizeCase{"SameSize", [] { return make_log("a", 64, ULOG_LOCK_MUTEX); }, 64, ULOG_ERROR},
        ResizeCase{"RoundsToTheSameSize", [] { return make_log("a", 64, ULOG_LOCK_MUTEX); }, 100,
                   ULOG_ERROR},
        ResizeCase{"LockFree", [] { return make_log("a", 64, ULOG_LOCK_FREE); }, 4096, ULOG_ERROR},
        ResizeCase{"NoLockWithABuffer", [] { return make_log("a", 64, ULOG_LOCK_NONE); }, 4096,
                   ULOG_ERROR},
        ResizeCase{"AboveTheLargest", [] { return make_log("a", 64, ULOG_LOCK_MUTEX); },
                   ULOG_MAX_RESIZE_BYTES * 2, ULOG_ERROR},
        ResizeCase{"NotInitialised",
                   [] {
                     // The handle is found or listed but no log is created on it, so the resize
                     // gets past the attribute and size tests or stops at them, and is refused
                     // either way.
                     ULogHandle* h = nullptr;
                     (void)ULogCore_FindOrCreateHandle(&h, "a");
                     return h;
                   },
                   4096, ULOG_ERROR},
        ResizeCase{"CreatedWith0x4",
                   [] {
                     ULogHandle* h = nullptr;
                     (void)ULogCore_Create(&h, "a", 64, 0x10105, ULOG_LOCK_MUTEX, 2);
                     return h;
                   },
                   4096, ULOG_ERROR},
        ResizeCase{"BufferLog",
                   [] {
                     ULogCore_SetBufferLogProvider(provide_complete_buffer_log);
                     ULogHandle* h = nullptr;
                     (void)ULogCore_Create(&h, "a", 128, 0x20304, ULOG_LOCK_MUTEX, 2);
                     return h;
                   },
                   4096, ULOG_ERROR}),
    tp::testing::CaseName());

TEST(UlogResize, EmptiesTheLogKeepsItEnabledAndGivesTheNewSize) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULog_RealTimePrintf(log, kLine, 1), 0);
  // 8192 is a power of two and is kept as it is, which makes the mask 8191. The resize disables
  // the log and enables it again, hence the check of the enabled bit.
  EXPECT_EQ(ULogCore_Resize(log, 8192), 0);
  EXPECT_EQ(log->size, 8192u);
  EXPECT_EQ(log->mask, 8191u);
  EXPECT_NE(log->state & ULOG_STATE_ENABLED, 0u);
  EXPECT_TRUE(records_of(log).empty());
  EXPECT_EQ(ULog_RealTimePrintf(log, kLine, 2), 0);
  EXPECT_EQ(records_of(log).size(), 1u);
}

TEST(UlogResize, ADisabledLogStaysDisabled) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULogCore_Disable(log), 0);
  // 1000 rounds down to 512. The log was not enabled before the resize, so the enabling step at
  // its end is skipped.
  EXPECT_EQ(ULogCore_Resize(log, 1000), 0);
  EXPECT_EQ(log->size, 512u);
  EXPECT_EQ(log->state & ULOG_STATE_ENABLED, 0u);
}

// A resize that cannot get a buffer reports it and gives nothing up.
TEST(UlogResize, NoNewBufferKeepsTheOldOneAndReports10) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULog_RealTimePrintf(log, kLine, 1), 0);
  uint8_t* buffer = log->buffer;
  // Changed only after the creation, so the log has a working buffer but new_buffer returns null
  // for the next one.
  log->attributes = (log->attributes & ~ULOG_ATTR_MEMORY_SOURCE_MASK) | 0x3;  // no allocator
  EXPECT_EQ(ULogCore_Resize(log, 4096), ULOG_ERR_MALLOC);
  EXPECT_NE(log->state & ULOG_STATE_ALLOC_FAILED, 0u);
  // Still enabled because the allocation is tried before the log is disabled.
  EXPECT_NE(log->state & ULOG_STATE_ENABLED, 0u);
  EXPECT_EQ(log->buffer, buffer);
  EXPECT_EQ(log->size, 64u);
  EXPECT_EQ(records_of(log).size(), 1u);
}

// A creation that failed leaves the handle listed; a resize meanwhile sets
// the size the next creation of the name uses.
TEST(UlogResize, SizeSetBeforeCreationIsTheSizeCreated) {
  ULogHandle* log = nullptr;
  // The creation fails for want of storage, yet the handle stays in the list, which is what lets
  // the lookup by name find it.
  ASSERT_EQ(ULogCore_Create(&log, "later", 64, 0x10303, ULOG_LOCK_MUTEX, 2), ULOG_ERR_MALLOC)
      << "memory source 3: no storage";
  ULogHandle* h = ULogCore_FindByName("later");
  ASSERT_NE(h, nullptr);
  // The call reports an error but has already stored the pending size: 5000 rounded down to 4096.
  EXPECT_EQ(ULogCore_Resize(h, 5000), ULOG_ERROR) << "not created yet";
  EXPECT_EQ(h->pending_size, 4096u);
  log = make_log("later", 64, ULOG_LOCK_MUTEX);
  EXPECT_EQ(log, h);
  // The creation asks for 64 and the pending size is 4096, so 4096 wins.
  EXPECT_EQ(log->size, 4096u) << "the larger of requested and pending";
}

// ---- reader rewind

TEST(UlogResetReader, ResultsAndTheRewindOfAHeldReader) {
  EXPECT_EQ(ULogCore_ResetReader(nullptr), ULOG_ERR_BADARG);
  EXPECT_EQ(ULogCore_ResetReader(make_tee()), ULOG_ERR_TEE);
  ULogHandle* fresh = nullptr;
  ASSERT_EQ(ULogCore_FindOrCreateHandle(&fresh, "fresh"), 0);
  EXPECT_EQ(ULogCore_ResetReader(fresh), 0) << "not initialised";

  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  // Eight records need more than the 64 bytes of the ring, so the oldest are dropped and the tail
  // moves off 0.
  for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(ULog_RealTimePrintf(log, kLine, i), 0);
  // Set by hand, since no read has run here; otherwise the bits would be clear from the start and
  // the check below would prove nothing.
  log->state |= ULOG_STATE_READER_SYNCED | ULOG_STATE_OVERRUN_REPORTED;
  EXPECT_EQ(ULogCore_ResetReader(log), 0);
  EXPECT_EQ(log->state & (ULOG_STATE_READER_SYNCED | ULOG_STATE_OVERRUN_REPORTED), 0u);
  EXPECT_EQ(log->read_block->read, 0u) << "without hold bit 0 the index stays";
  log->hold = ULOG_HOLD_READER_REWIND;
  EXPECT_EQ(ULogCore_ResetReader(log), 0);
  EXPECT_EQ(log->read_block->read, log->write_block->tail);
  // With a tail of 0 the read index would match it without having been moved, and the comparison
  // above would pass for the wrong reason.
  EXPECT_NE(log->write_block->tail, 0u) << "the log must have wrapped for this to show";
}

// ---- value queries

struct QueryCase {
  const char* name;
  uint32_t id;
  int32_t result;
  uint32_t value;  // expected in *out (kUntouched: left alone)
};
// Placed in the output before the call, so a result that was never written can be told from a
// written 0.
constexpr uint32_t kUntouched = 0xA5A5A5A5;

class UlogQueryValue : public ::testing::TestWithParam<QueryCase> {};

TEST_P(UlogQueryValue, AnswersById) {
  const QueryCase& c = GetParam();
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  // Non-zero, so the ReadFlags row can tell a real read from a default.
  log->read_block->flags = 1;
  uint32_t out = kUntouched;
  EXPECT_EQ(ULogCore_QueryValue(log, c.id, &out), c.result);
  EXPECT_EQ(out, c.value);
}

// The last two ids share their low 16 bits with 0x100 and 1, which shows that the whole id is
// compared. Id 0 differs from other refused ids: it writes 0 and still returns ULOG_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Cases, UlogQueryValue,
    ::testing::Values(QueryCase{"ReadFlags", 0x100, 0, 1},
                      QueryCase{"HandleSize", 1, 0, sizeof(ULogHandle)},
                      QueryCase{"ReadBlockSize", 2, 0, 8}, QueryCase{"WriteBlockSize", 3, 0, 24},
                      QueryCase{"Four", 4, 0, 0}, QueryCase{"Zero", 0, ULOG_ERROR, 0},
                      QueryCase{"Five", 5, ULOG_ERROR, kUntouched},
                      QueryCase{"ReadFlagsClassNot0x100", 0x10100, ULOG_ERROR, kUntouched},
                      QueryCase{"LowBitsOfOne", 0x10001, ULOG_ERROR, kUntouched}),
    tp::testing::CaseName());

TEST(UlogQueryValueFlags, AreClearedOnceReadAndNeedAReadBlock) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  log->read_block->flags = 1;
  uint32_t out = 0;
  ASSERT_EQ(ULogCore_QueryValue(log, ULOG_VALUE_READ_FLAGS, &out), 0);
  // The first call stored 1 in out, so a 0 after this one can only come from flags that the first
  // call cleared.
  ASSERT_EQ(ULogCore_QueryValue(log, ULOG_VALUE_READ_FLAGS, &out), 0);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(ULogCore_QueryValue(nullptr, ULOG_VALUE_READ_FLAGS, &out), ULOG_ERROR);
  EXPECT_EQ(ULogCore_QueryValue(log, ULOG_VALUE_HANDLE_SIZE, nullptr), ULOG_ERROR);
}

// ---- the name list

class UlogListLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the list runs from newest to oldest, so the names come back as three,
    // two, one.
    for (const char* name : {"one", "two", "three"}) make_log(name, 64, ULOG_LOCK_MUTEX);
  }
  int32_t list(uint32_t start, uint32_t size) {
    // Filled with a non-zero byte, so a terminator found afterwards was written by the call.
    std::memset(buffer_, 0x5A, sizeof buffer_);
    return ULogCore_ListLogs(start, &total_, size, &count_, buffer_);
  }
  // Built with an explicit length, because the packed names contain NULs that would otherwise end
  // the string early.
  std::string names() const { return std::string(buffer_, used()); }
  size_t used() const {
    size_t at = 0;
    // Steps over one name and its NUL for each name reported: 6 + 4 + 4 = 14 bytes for all three.
    for (uint32_t i = 0; i < count_; ++i) at += std::strlen(buffer_ + at) + 1;
    return at;
  }

  char buffer_[64];
  uint32_t total_ = 0;
  uint32_t count_ = 0;
};

TEST_F(UlogListLogs, PacksEveryNameNewestFirst) {
  EXPECT_EQ(list(0, sizeof buffer_), 0);
  EXPECT_EQ(count_, 3u);
  EXPECT_EQ(total_, 3u);
  EXPECT_EQ(names(), std::string("three\0two\0one\0", 14));
}

TEST_F(UlogListLogs, StartSkipsLogsButCountsThem) {
  EXPECT_EQ(list(1, sizeof buffer_), 0);
  EXPECT_EQ(count_, 2u);
  EXPECT_EQ(total_, 3u);
  EXPECT_EQ(names(), std::string("two\0one\0", 8));
  // The start lies past the end of the list, which is no error: nothing is copied, the total is
  // still 3 and the buffer holds the empty string.
  EXPECT_EQ(list(5, sizeof buffer_), 0);
  EXPECT_EQ(count_, 0u);
  EXPECT_EQ(total_, 3u);
  EXPECT_EQ(buffer_[0], '\0');
}

TEST_F(UlogListLogs, StopsAtTheFirstNameThatDoesNotFitButCountsOn) {
  EXPECT_EQ(list(0, 9), 0) << "\"three\" fits, \"two\" does not";
  EXPECT_EQ(count_, 1u);
  EXPECT_EQ(total_, 3u);
  EXPECT_EQ(names(), std::string("three\0", 6));
  // "three" needs 6 bytes with its NUL, one more than the buffer has.
  EXPECT_EQ(list(0, 5), ULOG_ERR_NAMELIST) << "not even the first name";
}

TEST_F(UlogListLogs, RefusesBadArguments) {
  EXPECT_EQ(list(0, 0), ULOG_ERR_BADARG);
  EXPECT_EQ(ULogCore_ListLogs(0, nullptr, 64, &count_, buffer_), ULOG_ERR_BADARG);
  EXPECT_EQ(ULogCore_ListLogs(0, &total_, 64, nullptr, buffer_), ULOG_ERR_BADARG);
  EXPECT_EQ(ULogCore_ListLogs(0, &total_, 64, &count_, nullptr), ULOG_ERR_BADARG);
}

// ---- header text

struct HeaderCase {
  const char* name;
  // Null stands for a log without header text.
  const char* text;  // the log's header text
  uint32_t offset;
  uint32_t size;
  const char* expected;
};

class UlogHeaderText : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(UlogHeaderText, CopiesFromTheOffsetBounded) {
  const HeaderCase& c = GetParam();
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  log->header_text = c.text;
  char buffer[32];
  std::memset(buffer, 0x5A, sizeof buffer);
  // A value that none of the cases expects, so a length that was not written shows up.
  uint32_t length = 99;
  EXPECT_EQ(ULogCore_GetHeaderText(log, c.offset, buffer, c.size, &length), 0);
  EXPECT_STREQ(buffer, c.expected);
  EXPECT_EQ(length, std::strlen(c.expected));
}

// In the bounded row a size of 4 leaves room for three characters and the NUL, and the length is
// 3, not the 6 of the full text. An offset of 6 is exactly the end of "header" and gives an empty
// string.
INSTANTIATE_TEST_SUITE_P(
    Cases, UlogHeaderText,
    ::testing::Values(HeaderCase{"NoText", nullptr, 0, 32, ""},
                      HeaderCase{"Whole", "header", 0, 32, "header"},
                      HeaderCase{"FromOffset", "header", 2, 32, "ader"},
                      HeaderCase{"OffsetAtTheEnd", "header", 6, 32, ""},
                      HeaderCase{"Bounded", "header", 0, 4, "hea"}),
    tp::testing::CaseName());

TEST(UlogHeaderTextRefusals, NullArgumentsZeroSizeAndTees) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  char buffer[8];
  uint32_t length = 0;
  EXPECT_EQ(ULogCore_GetHeaderText(nullptr, 0, buffer, 8, &length), ULOG_ERROR);
  EXPECT_EQ(ULogCore_GetHeaderText(log, 0, buffer, 0, &length), ULOG_ERROR);
  EXPECT_EQ(ULogCore_GetHeaderText(log, 0, buffer, 8, nullptr), ULOG_ERROR);
  EXPECT_EQ(ULogCore_GetHeaderText(make_tee(), 0, buffer, 8, &length), ULOG_ERR_TEE);
}

// ---- transport and interface accessors

void notify(ULogHandle*, uint8_t) {}

TEST(UlogAccessors, TransportModeNotifyCallbackInterfaceAndSettings) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  // Neither of the two modes, so the 0 checked below must have been stored by the call.
  uint8_t mode = 9;
  EXPECT_EQ(ULogCore_GetTransportMode(log, &mode), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(ULogCore_GetTransportMode(log, nullptr), ULOG_ERROR);
  EXPECT_EQ(ULogCore_GetTransportMode(nullptr, &mode), ULOG_ERROR);

  EXPECT_EQ(ULogCore_IsTransportHeld(nullptr), 1);
  EXPECT_EQ(ULogCore_IsTransportHeld(log), 0);
  log->transport_mode = 1;
  EXPECT_EQ(ULogCore_IsTransportHeld(log), 1);
  // Put back to 0 so that the next check depends on the hold bit alone.
  log->transport_mode = 0;
  log->hold = ULOG_HOLD_WRITES;
  EXPECT_EQ(ULogCore_IsTransportHeld(log), 1);

  EXPECT_EQ(ULogCore_SetNotifyCallback(log, notify), 0);
  EXPECT_EQ(log->notify_callback, notify);
  EXPECT_EQ(ULogCore_SetNotifyCallback(nullptr, notify), ULOG_ERR_TEE);

  log->interface_kind = 2;
  EXPECT_EQ(ULogCore_RestoreRingInterface(log), 0);
  EXPECT_EQ(log->interface_kind, 0);
  EXPECT_EQ(ULogCore_RestoreRingInterface(nullptr), ULOG_ERR_TEE);

  EXPECT_EQ(ULogCore_RefuseSetting(log, 0), ULOG_ERR_NOTSUPPORTED);
  // 127 and 128 are the two sides of the limit between a setting that is not supported and a bad
  // argument.
  EXPECT_EQ(ULogCore_RefuseSetting(log, 127), ULOG_ERR_NOTSUPPORTED);
  EXPECT_EQ(ULogCore_RefuseSetting(log, 128), ULOG_ERR_BADARG);
  EXPECT_EQ(ULogCore_RefuseSetting(nullptr, 1), ULOG_ERR_TEE);
}

}  // namespace
