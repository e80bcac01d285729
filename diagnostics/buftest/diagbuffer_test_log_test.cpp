// The test buffer logs' table and the writers into buffer logs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <thread>

#include "diagnostics/buftest/diag_builtin_test_fixture.h"

namespace tp::testing {
namespace {

using TestLogs = DiagBuiltinTest;

// ---------------------------------------------------------------- the table

TEST_F(TestLogs, EachValidIdHasItsOwnLogAndOtherIdsAreRefused) {
  // The two ranges of valid ids, 1-4 and 0x81-0x84, which together fill the table.
  constexpr std::array<uint8_t, 8> kValid = {1, 2, 3, 4, 0x81, 0x82, 0x83, 0x84};
  std::set<ULogHandle*> made;
  for (uint8_t id : kValid) {
    SCOPED_TRACE(static_cast<int>(id));
    ULogHandle* log = nullptr;
    ASSERT_EQ(diagbuffer_test_create(&log, id, 0, DIAGBUFFER_TEST_ATTRIBUTES), 0);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(diagbuffer_test_get_handle(id), log);
    // The id is written in decimal, so 0x81 gives "DBUF_TEST_129".
    EXPECT_EQ(std::string(log->name), "DBUF_TEST_" + std::to_string(id));
    EXPECT_EQ(log->size, DIAGBUFFER_TEST_DEFAULT_BYTES) << "size 0 asks for the default";
    EXPECT_EQ(log->drain_mode, DIAGBUFFER_DRAIN_MODE_0);
    EXPECT_TRUE(sent(0xF8004160, {id, DIAGBUFFER_TEST_DEFAULT_BYTES}));
    made.insert(log);
  }
  // A set keeps equal pointers once, so eight entries mean that no two ids share a log.
  EXPECT_EQ(made.size(), kValid.size());

  // The neighbours on both sides of each valid range, and the largest id.
  for (uint8_t id : {0, 5, 0x80, 0x85, 0xFF}) {
    SCOPED_TRACE(id);
    // A made-up address that is never dereferenced. It shows that a refusal overwrites the
    // caller's pointer with null instead of leaving it alone.
    auto* untouched = reinterpret_cast<ULogHandle*>(0x1234);
    ULogHandle* log = untouched;
    EXPECT_EQ(diagbuffer_test_create(&log, id, 0, DIAGBUFFER_TEST_ATTRIBUTES),
              DIAGBUFFER_TEST_BAD_ID);
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(diagbuffer_test_get_handle(id), nullptr);
  }
}

TEST_F(TestLogs, ASecondCreationAnswersFourWithTheSameLog) {
  ULogHandle* first = nullptr;
  ASSERT_EQ(diagbuffer_test_create(&first, 0x82, 4096, DIAGBUFFER_TEST_ATTRIBUTES), 0);
  EXPECT_EQ(first->size, 4096u);
  ULogHandle* again = nullptr;
  EXPECT_EQ(diagbuffer_test_create(&again, 0x82, 8192, DIAGBUFFER_TEST_ATTRIBUTES),
            DIAGBUFFER_TEST_EXISTS);
  // The second request asked for 8192 bytes but gets the 4096-byte log: an existing log is neither
  // resized nor replaced.
  EXPECT_EQ(again, first);
  EXPECT_EQ(logs().handles().size(), 1u);
}

TEST_F(TestLogs, RacingCreationsOfOneIdMakeOneLog) {
  for (uint8_t id : {1, 2, 3, 4}) {
    std::array<ULogHandle*, 2> out{};
    std::array<int32_t, 2> result{};
    std::thread other([&] {
      result[1] = diagbuffer_test_create(&out[1], id, 0, DIAGBUFFER_TEST_ATTRIBUTES);
    });
    result[0] = diagbuffer_test_create(&out[0], id, 0, DIAGBUFFER_TEST_ATTRIBUTES);
    // The join must come before the checks, because the other thread writes result[1] and out[1].
    other.join();
    // Either thread may win, so the two results are compared without regard to order.
    EXPECT_EQ(std::multiset<int32_t>(result.begin(), result.end()),
              (std::multiset<int32_t>{DIAGBUFFER_TEST_CREATED, DIAGBUFFER_TEST_EXISTS}));
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(diagbuffer_test_get_handle(id), out[0]);
  }
  // One log for each of the four ids: a creation that lost its race leaves no extra log with the
  // driver.
  EXPECT_EQ(logs().handles().size(), 4u);
}

TEST_F(TestLogs, AFailedCreationIsReportedAndLeavesTheSlotEmpty) {
  // Makes the driver answer the creation with -5, which the caller must get back unchanged.
  logs().set_answer(sim::DiagBufferLogAnswer{-5, true, {}});
  ULogHandle* log = reinterpret_cast<ULogHandle*>(0x1234);
  EXPECT_EQ(diagbuffer_test_create(&log, 3, 512, DIAGBUFFER_TEST_ATTRIBUTES), -5);
  EXPECT_EQ(log, nullptr);
  EXPECT_EQ(diagbuffer_test_get_handle(3), nullptr);
  // The result travels as a u32 argument, so -5 is expected as 0xFFFFFFFB.
  EXPECT_TRUE(sent(0xF8006130, {3, 512, static_cast<uint32_t>(-5)}));
}

// ---------------------------------------------------------------- event records

struct EventGolden {
  const char* what;
  uint8_t kind;
  bool with_payload;
  uint32_t format;
  // The whole record with its header word: 16 bytes, 4 more for a parameter, 12 more for the
  // payload. With both, that is 32.
  uint32_t length;
};

TEST_F(TestLogs, EventRecordsHaveTheirLayout) {
  const EventGolden cases[] = {
      {"12-byte payload", DIAGBUFFER_EVENT_PLAIN, true, 23, 28},
      {"12-byte payload and a parameter", DIAGBUFFER_EVENT_PARAMETER, true, 23, 32},
      {"no payload", DIAGBUFFER_EVENT_PLAIN, false, 22, 16},
      {"no payload, a parameter", DIAGBUFFER_EVENT_PARAMETER, false, 22, 20},
  };
  const uint8_t payload[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint32_t parameter = 0xCAFEF00D;
  for (const EventGolden& c : cases) {
    SCOPED_TRACE(c.what);
    // The index of the case makes the name unique, so each case starts on a fresh log with its
    // write position at 0.
    const std::string name = "Event" + std::to_string(&c - cases);
    ULogHandle* log = make_log(name.c_str(), 256);
    // The parameter's address is passed for plain events too; the kind alone decides whether it is
    // stored.
    ASSERT_EQ(diagbuffer_event_write(log, 487, c.with_payload ? 12 : 0,
                                     c.with_payload ? payload : nullptr, c.kind, &parameter),
              1);
    Bytes expected(12);
    // The length is in the upper half of the header word and the format in the lower: 28 bytes of
    // format 23 give 0x001C0017.
    store_le32(expected.data(), c.length << 16 | c.format);
    // Read after the write and compared exactly, so the test relies on the tick count being the
    // same at both moments.
    const uint64_t now = velo_timer_get_ticks();
    std::memcpy(expected.data() + 4, &now, 8);
    // Event id 487 is 0x01E7, low byte first, followed by the kind and a zero byte.
    expected.insert(expected.end(), {0xE7, 0x01, c.kind, 0});
    if (c.kind == DIAGBUFFER_EVENT_PARAMETER) expected.insert(expected.end(), {0x0D, 0xF0, 0xFE, 0xCA});
    if (c.with_payload) expected.insert(expected.end(), payload, payload + 12);
    EXPECT_EQ(first_record(log), expected);
    EXPECT_EQ(log->write_block->write, c.length) << "the stride of a multiple of 4";

    const auto records = drain(log);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].event_id, 487);
    EXPECT_EQ(records[0].has_parameter, c.kind == DIAGBUFFER_EVENT_PARAMETER);
  }
  // The root domain's decoder must have accepted all four records, not only those whose fields are
  // checked above.
  EXPECT_EQ(logs().errors(), std::vector<std::string>{});
}

TEST_F(TestLogs, EventsTheLogCannotTakeAreRefused) {
  ULogHandle* log = make_log("Refusing", 64);
  const uint8_t payload[100] = {};
  const uint32_t parameter = 1;
  EXPECT_EQ(diagbuffer_event_write(log, 1, 0, nullptr, 2, &parameter), 0) << "kind 2";
  EXPECT_EQ(diagbuffer_event_write(log, 1, 0, nullptr, 3, &parameter), 0) << "kind 3";
  EXPECT_EQ(diagbuffer_event_write(log, 1, 0, nullptr, 1, nullptr), 0) << "no parameter";
  // 16 bytes in front of a 100-byte payload make 116, which the message reports beside the log's
  // 64.
  EXPECT_EQ(diagbuffer_event_write(log, 1, 100, payload, 0, nullptr), 0) << "longer than the log";
  EXPECT_TRUE(sent(0xF8006138, {116, 64}));
  // Adding 16 to this length gives 0 in 32 bits. A check made on the wrapped sum would take the
  // record for a short one.
  EXPECT_EQ(diagbuffer_event_write(log, 1, 0xFFFFFFF0u, payload, 0, nullptr), 0) << "length wraps";
  // None of the refused events may have reserved space in the log.
  EXPECT_EQ(log->write_block->write, 0u);

  ULogHandle* large = make_log("Large", 32768);
  static uint8_t big[16200] = {};
  // The log has room for both records, so only the limit of 16160 bytes separates them: 16 + 16145
  // is one too many, 16 + 16144 just fits.
  EXPECT_EQ(diagbuffer_event_write(large, 1, 16145, big, 0, nullptr), 0) << "16161 bytes";
  EXPECT_EQ(diagbuffer_event_write(large, 1, 16144, big, 0, nullptr), 1) << "16160 bytes";
}

TEST_F(TestLogs, AFullLogDropsItsOldestEventsAndAnUncommittedOneStopsTheWrite) {
  ULogHandle* log = make_log("Full", 64);
  for (uint16_t id = 1; id <= 4; ++id) ASSERT_EQ(diagbuffer_event_write(log, id, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(log->write_block->status, 0u) << "four 16-byte records fill 64 bytes";
  // The fifth record needs 16 bytes in a full log, so the oldest one is dropped and the tail moves
  // from 0 to 16.
  ASSERT_EQ(diagbuffer_event_write(log, 5, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(log->write_block->tail, 16u);
  EXPECT_EQ(log->write_block->status & ULOG_STATUS_READER_DROPPED, ULOG_STATUS_READER_DROPPED)
      << "the oldest record was the reader's next";
  std::vector<uint16_t> ids;
  for (const auto& r : drain(log)) ids.push_back(r.event_id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{2, 3, 4, 5}));

  // The oldest record left uncommitted, as a writer stopped inside it would.
  for (uint16_t id = 6; id <= 9; ++id) ASSERT_EQ(diagbuffer_event_write(log, id, 0, nullptr, 0, nullptr), 1);
  // Nine records of 16 bytes have been written by now, 144 bytes in all. With the last 64 of them
  // held, the tail is 80, which the mask turns into offset 16 of the buffer.
  const uint32_t tail = log->write_block->tail;
  // Clearing the upper half of the header removes the length and keeps the format, which is how a
  // record looks before it is committed.
  auto* oldest = reinterpret_cast<uint32_t*>(log->buffer + (tail & log->mask));
  *oldest &= 0xFFFF;
  // The log is full, so this write would have to drop the oldest record first. It cannot step over
  // a record without a length, so it gives up and leaves the tail in place.
  EXPECT_EQ(diagbuffer_event_write(log, 10, 0, nullptr, 0, nullptr), 0);
  EXPECT_NE(log->write_block->status & ULOG_STATUS_TAIL_UNCOMMITTED, 0u);
  EXPECT_EQ(log->write_block->tail, tail);
}

TEST_F(TestLogs, WithoutALogAnEventTakesTheOrdinaryPath) {
  // The fixture fetched the masks before this event was enabled, so they are fetched again, and
  // the test waits for that before it sends.
  driver_.set_event_mask(1, 486, true);
  driver_.raise(DIAG_PD_ID_BIT);
  driver_.wait_idle();
  const uint32_t parameter = 77;
  EXPECT_EQ(diagbuffer_event_write(nullptr, 486, 0, nullptr, 1, &parameter), 1);
  // The kind is checked on this path too, although there is no log.
  EXPECT_EQ(diagbuffer_event_write(nullptr, 486, 0, nullptr, 2, &parameter), 0);
  std::vector<sim::diag::SendRecord> events;
  // The driver's sends may hold records of other kinds, so only the events are collected.
  for (const Bytes& record : driver_.sends()) {
    const auto decoded = sim::diag::decode_send_record(record);
    if (decoded.ok() && decoded.value.kind == sim::diag::kRecordEvent) events.push_back(decoded.value);
  }
  // Exactly one event: the call with kind 2 sent nothing.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_id, 486u);
  EXPECT_TRUE(events[0].has_extra);
  EXPECT_EQ(events[0].extra, 77u);
}

// ---------------------------------------------------------------- formatted messages

TEST_F(TestLogs, FormattedMessagesTakeAtMostNineArgumentsAndNeedALog) {
  // Nine conversions, as many as a message can carry, so the text shows every argument that was
  // taken.
  static constexpr msg_sprintf_desc kNine{1, 7, 4, "%d %d %d %d %d %d %d %d %d", "t.cpp"};
  ULogHandle* log = make_log("Sprintf", 1024);
  // Without a log nothing is written; the count of two records below depends on that.
  diagbuffer_msg_sprintf(nullptr, 0, nullptr, 9, &kNine, 1, 2, 3, 4, 5, 6, 7, 8, 9);
  const uint32_t parameter = 5;
  // The count says twelve, but the last three arguments are left out and the text ends with 9.
  diagbuffer_msg_sprintf(log, 1, &parameter, 12, &kNine, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
  // The typed front end derives the count from its arguments, and its format is checked at compile
  // time.
  tp::diag::diagbuffer_msg_sprintf(log, 0, nullptr, kNine, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const auto records = drain(log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "1 2 3 4 5 6 7 8 9");
  EXPECT_EQ(records[0].parameter, 5u);
  EXPECT_EQ(records[1].text, "9 8 7 6 5 4 3 2 1");
  EXPECT_EQ(records[1].file, "t.cpp");
}

}  // namespace
}  // namespace tp::testing
