/*
 * Exercises the read command in modes 0, 1, 4 and 5 on logs whose contents the tests write
 * themselves. A test makes a log, fills it with numbered lines, opens it by name for its number
 * and reads through that number. Expected text comes from running the formatter over the log's own
 * records, so the comparison does not depend on how a line is laid out. Since reads take records
 * out of the log and an open resets its reader, the order of writes, opens and reads is part of
 * what is tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ulog/ulog_testing.h"
#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/ulogdiag/ulogdiag_test_fixture.h"

namespace tp::testing {
namespace {

// The text the formatter makes of every record now in `log`.
std::string formatted(ULogHandle* log) {
  std::string text;
  for (const auto& record : ulog::testing::records_of(log)) {
    char line[1024];
    EXPECT_EQ(ULogFmt_FormatRecord(log, record.data(), line, sizeof line, nullptr), 0);
    text += line;
  }
  return text;
}

// The running number in the text lets a test tell which records a read returned. A failed
// assertion leaves only this helper, not the test that called it.
void write_lines(ULogHandle* log, uint32_t first, uint32_t count) {
  for (uint32_t i = first; i < first + count; ++i) {
    ASSERT_EQ(ULog_RealTimePrintf(log, "line %u of the ring-log read test", i), 0);
  }
}

TEST_F(UlogDiagTest, TextReadsEqualTheFormatterAndResumeAcrossReads) {
  ULogHandle* log = make_local_log("TextLog", 8192);
  write_lines(log, 0, 80);  // about 4 KiB of text: several reads
  const std::string expected = formatted(log);
  const uint32_t number = open_number("TextLog");
  std::string text;
  int reads = 0;
  for (;;) {
    const auto r = read(number, 0);
    EXPECT_EQ(r.status, ULOGDIAG_STATUS_TEXT);
    // An empty read marks the end. This ends the loop because a read with records left returns at
    // least one line.
    if (r.length == 0) break;
    EXPECT_LT(r.length, ULOGDIAG_AREA_BYTES);
    text += r.text;
    ++reads;
  }
  // A read holds less than 1 KiB, so about 4 KiB of text cannot arrive in three.
  EXPECT_GT(reads, 3);
  EXPECT_EQ(text, expected);
}

TEST_F(UlogDiagTest, PacketReadsCarryThePreambleAndOnePacketOfTheText) {
  ULogHandle* log = make_local_log("PacketLog", 4096);
  write_lines(log, 0, 3);
  const std::string expected = formatted(log);
  const uint32_t number = open_number("PacketLog");
  const auto r = read(number, 4);
  EXPECT_EQ(r.status, ULOGDIAG_STATUS_PACKETS);
  ASSERT_TRUE(r.preamble.has_value());
  EXPECT_EQ(r.preamble->name, "PacketLog");
  EXPECT_TRUE(r.preamble->own_time);
  EXPECT_EQ(r.preamble->offset, 0u) << "time base 1 has no offset yet";
  ASSERT_TRUE(r.packet.has_value());
  EXPECT_EQ(r.packet->log_code, ULOGDIAG_PACKET_LOG_CODE);
  EXPECT_EQ(r.packet->text_length, expected.size());
  // The record length counts the 20 bytes between the packet's first 4 bytes and the text.
  EXPECT_EQ(r.packet->length, expected.size() + 20);
  EXPECT_EQ(r.text, expected);

  // Any source but 0 makes the preamble drop its own-time mark and its offset. The previous read
  // emptied the log, so a new line is needed for the framed read to have text.
  log->timestamp_source = ULOG_TIMESTAMP_SOURCE_DIAG;
  write_lines(log, 3, 1);
  const auto framed = read(number, 5);
  EXPECT_TRUE(framed.framed);
  ASSERT_TRUE(framed.preamble.has_value());
  EXPECT_FALSE(framed.preamble->own_time);
  EXPECT_EQ(framed.preamble->offset, 0u);
  // Preamble of 14 bytes, 9 letters of "PacketLog", packet header of 24, the text, and 5 bytes of
  // frame.
  EXPECT_EQ(framed.length, 14 + 9 + 24 + framed.text.size() + 5);
}

TEST_F(UlogDiagTest, ADisabledLogReadsAsTextWithoutPreamble) {
  ULogHandle* log = make_local_log("Disabled", 1024);
  write_lines(log, 0, 2);
  const std::string expected = formatted(log);
  // The log can still be opened and read after this. Only the preamble requires the enabled state,
  // and without it the text starts at the beginning of the area.
  ASSERT_EQ(ULogCore_Disable(log), 0);
  const auto r = read(open_number("Disabled"), 4);
  EXPECT_FALSE(r.preamble.has_value());
  EXPECT_EQ(r.text, expected);
}

TEST_F(UlogDiagTest, LostRecordsAreReportedByEveryMode) {
  ULogHandle* log = make_local_log("Lossy", 256);
  const uint32_t number = open_number("Lossy");
  const struct {
    uint32_t mode;
    uint32_t status;
  } cases[] = {{0, ULOGDIAG_STATUS_TEXT_LOST},
               {1, ULOGDIAG_STATUS_RAW_LOST},
               {4, ULOGDIAG_STATUS_PACKETS_LOST}};
  // Moves on by the 22 lines a round writes, so line numbers do not repeat between modes.
  uint32_t next = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    write_lines(log, next, 2);
    (void)read(number, c.mode);  // the reader now stands inside the log
    // Twenty lines are far more than 256 bytes hold, so records the reader has not reached are
    // overwritten before the next read.
    write_lines(log, next + 2, 20);  // laps it
    next += 22;
    EXPECT_EQ(read(number, c.mode).status, c.status);
  }
}

TEST_F(UlogDiagTest, ARewoundLogReadsNothing) {
  ULogHandle* log = make_local_log("Rewound", 1024);
  write_lines(log, 0, 2);
  const uint32_t number = open_number("Rewound");
  for (uint32_t mode : {0u, 4u, 5u}) {
    SCOPED_TRACE(mode);
    // Set by hand in each round, because the read that reports the flag also clears it.
    log->read_block->flags |= 1;
    const Bytes packet = ask(command(5, number, mode));
    // Twelve fixed bytes and the one byte sent behind the data. The status repeats the mode
    // because the read failed.
    EXPECT_EQ(packet.size(), 13u);
    EXPECT_EQ(sim::diag::describe_ulog_answer(packet).substr(0, 14), "read: status " + std::to_string(mode));
  }
  // Mode 1 goes straight to the core read without the rewound check, and the refused reads took no
  // records.
  EXPECT_EQ(read(number, 1).records.size(), 2u) << "the records are still there";
}

TEST_F(UlogDiagTest, ExtendedRecordsHaveNoTextInPacketReads) {
  ULogHandle* log = nullptr;
  ASSERT_EQ(ULogCore_Create(&log, "BufText", 4096,
                            ULOG_ATTR_DIAG_BUFFER | ULOG_ATTR_WRITABLE | ULOG_ATTR_READABLE,
                            ULOG_LOCK_MUTEX, 2),
            0);
  const uint32_t number = open_number("BufText");
  diagbuffer_msg_send_2(log, 0xF8006000, 0, nullptr, 1, 2);  // first: consumed, no output
  write_lines(log, 0, 2);
  diagbuffer_msg_send_1(log, 0xF8006000, 0, nullptr, 3);  // later: ends the read
  write_lines(log, 2, 1);

  const auto first = read(number, 4);
  EXPECT_EQ(first.length, 0u);
  EXPECT_TRUE(first.text.empty());
  const auto second = read(number, 4);
  ASSERT_TRUE(second.packet.has_value());
  EXPECT_NE(second.text.find("line 1 of"), std::string::npos);
  EXPECT_EQ(second.text.find("line 2 of"), std::string::npos);
  const auto third = read(number, 5);
  EXPECT_NE(third.text.find("line 2 of"), std::string::npos);
}

}  // namespace
}  // namespace tp::testing
