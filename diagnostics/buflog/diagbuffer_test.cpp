/*
 * Exercises buffer logs against a simulated root domain: how provided storage is accepted or
 * refused, when drains are requested, which bytes each record kind stores, and how staged records
 * end. A test makes its log through the fixture, writes through the public functions, then looks
 * at the log's own indices, the simulator's call counts or the decoded records. Some tests set the
 * tail, the write index or a record header by hand to reach a state directly. Where they move an
 * index, they put it back before the log is used normally again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/buflog/diagbuffer_test_fixture.h"
#include "health/testing/crash_expect.h"

namespace tp::testing {
namespace {

using sim::diag::BufferLogRecord;

// ---------------------------------------------------------------- making logs

TEST_F(BufferLogTest, CreationListsTheProvidedHandleAndANameAgainReusesIt) {
  ULogHandle* log = make_log("BufLogA", 5000);
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(logs().handles().size(), 1u);
  EXPECT_EQ(static_cast<void*>(log), logs().handles()[0]);
  EXPECT_EQ(log->size, 4096u) << "rounded down to a power of two";
  EXPECT_EQ(log->self, log);
  // The lookup ignores letter case.
  EXPECT_EQ(ULogCore_FindByName("buflogA"), log);

  ULogHandle* again = nullptr;
  // Creating an existing name returns a status of its own but still hands out the listed handle.
  EXPECT_EQ(ULogCore_Create(&again, "BufLogA", 4096, kAttributes, ULOG_LOCK_MUTEX, 2),
            ULOG_ERR_ALREADYCREATED);
  EXPECT_EQ(again, log);
  ULogHandle* direct = nullptr;
  // The init function reports plain 0 for the same reuse.
  EXPECT_EQ(Diag_LSM_DIAGBUFFER_Init(&direct, "BufLogA", 4096), 0);
  EXPECT_EQ(direct, log);
  // One call for three requests: handle_from_root_domain runs only for a name not yet listed.
  EXPECT_EQ(driver_.calls(sim::kDiagMethodBufferLogCreate), 1u) << "an existing name needs no 276";
}

// One answer of the root domain, and the result that Diag_LSM_DIAGBUFFER_Init must give for it.
struct RefusalCase {
  const char* what;
  sim::DiagBufferLogAnswer answer;
  int32_t result;
};

TEST_F(BufferLogTest, RefusedOrUnsoundStorageIsReportedAndNeverUsed) {
  // Apart from the first two, each case spoils one condition of storage_sound and keeps the others
  // true. Size 96 comes with mask 95 so that only the power-of-two check can fail, and size 32
  // with mask 31 so that only the minimum can. The -5 must come back unchanged, since a negative
  // result is returned before the handle is looked at.
  const RefusalCase cases[] = {
      {"276 fails", {-5, true, {}}, -5},
      {"an answer without a handle", {0, false, {}}, ULOG_ERR_INCOMPLETE},
      {"owner elsewhere", {0, true, [](auto& h) { h.owner = nullptr; }}, ULOG_ERR_INCOMPLETE},
      {"no buffer", {0, true, [](auto& h) { h.buffer = nullptr; }}, ULOG_ERR_INCOMPLETE},
      {"no read block", {0, true, [](auto& h) { h.read_block = nullptr; }}, ULOG_ERR_INCOMPLETE},
      {"size not a power of two", {0, true, [](auto& h) { h.size = 96; h.mask = 95; }},
       ULOG_ERR_INCOMPLETE},
      {"size below 64", {0, true, [](auto& h) { h.size = 32; h.mask = 31; }}, ULOG_ERR_INCOMPLETE},
      {"mask not size - 1", {0, true, [](auto& h) { h.mask = 0xFFFFFFFF; }}, ULOG_ERR_INCOMPLETE},
      {"write block misaligned",
       {0, true,
        [](auto& h) {
          // Four bytes further on, the pointer is still not null but no longer aligned for a
          // ULogWriteBlock.
          h.write_block = reinterpret_cast<sim::DiagBufferLogWriteBlock*>(
              reinterpret_cast<uint8_t*>(h.write_block) + 4);
        }},
       ULOG_ERR_INCOMPLETE},
  };
  // Static, so that the lambda can reach it without a capture.
  static std::string console;
  sim::set_debug_sink([](void*, const char* text) { console += text; }, nullptr);
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    console.clear();
    logs().set_answer(c.answer);
    // A marker that is never dereferenced: it shows that a failure leaves the caller's handle
    // alone.
    auto* untouched = reinterpret_cast<ULogHandle*>(0x1234);
    ULogHandle* out = untouched;
    EXPECT_EQ(Diag_LSM_DIAGBUFFER_Init(&out, "Refused", 256), c.result);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(console, "Diag_LSM_DIAGBUFFER_Init failed Refused error = " +
                           std::to_string(c.result) + "\n");
    // A refused log must not stay listed; otherwise the next case would find the name and never
    // ask the root domain.
    EXPECT_EQ(ULogCore_FindByName("Refused"), nullptr);
  }
  sim::set_debug_sink(nullptr, nullptr);
}

// ---------------------------------------------------------------- modes and the drain check

TEST_F(BufferLogTest, DrainModesSetTheirThresholdsAndTellTheRootDomain) {
  ULogHandle* log = make_log("Modes", 4096);
  // Mode 1 lies between the two accepted values, so a plain range check would not do.
  EXPECT_EQ(diagbuffer_set_drain_mode(log, 1), ULOG_ERROR);
  EXPECT_EQ(diagbuffer_set_drain_mode(nullptr, 2), ULOG_ERROR);
  EXPECT_EQ(diagbuffer_set_drain_mode(diag_err_log_handle, 2), ULOG_ERROR) << "not a buffer log";
  EXPECT_EQ(diagbuffer_set_drain_mode(log, 2), 0);
  // Mode 2 takes 100 minus the log's drain percentage: 819 is 20 percent of 4096, rounded down.
  EXPECT_EQ(log->drain_threshold, 819u);
  EXPECT_EQ(diagbuffer_set_drain_mode(log, 0), 0);
  // Mode 0 uses a fixed 65 percent: 4096 * 65 / 100 = 2662.4, cut to 2662.
  EXPECT_EQ(log->drain_threshold, 2662u);
  EXPECT_EQ(log->drain_mode, 0);
  const auto requests = logs().mode_requests();
  // The three refused calls sent no request.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].second, 2);
  EXPECT_EQ(requests[1].second, 0);
}

TEST_F(BufferLogTest, StreamModeTellsTheRootDomainInDrainMode0AndCallsTheCallback) {
  // Static for the same reason as a captureless callback needs: it has no context argument to
  // carry a pointer.
  static std::vector<std::pair<ULogHandle*, uint8_t>> notified;
  ULogHandle* log = make_log("Stream", 1024);
  ASSERT_EQ(ULogCore_SetNotifyCallback(log, [](ULogHandle* h, uint8_t mode) {
              notified.emplace_back(h, mode);
            }),
            0);
  // A null handle and a mode out of range give different errors.
  EXPECT_EQ(diagbuffer_set_stream_mode(nullptr, 1), ULOG_ERR_TEE);
  EXPECT_EQ(diagbuffer_set_stream_mode(log, 2), ULOG_ERROR);
  EXPECT_EQ(diagbuffer_set_stream_mode(log, 1), 0);
  EXPECT_EQ(driver_.calls(sim::kDiagMethodBufferLogMode0), 0u) << "drain mode 2: no 277";
  ASSERT_EQ(diagbuffer_set_drain_mode(log, 0), 0);
  // The root domain's copy of the callback is never called.
  log->notify_callback = [](ULogHandle*, uint8_t) { ADD_FAILURE() << "root-written pointer"; };
  EXPECT_EQ(diagbuffer_set_stream_mode(log, 0), 0);
  EXPECT_EQ(log->transport_mode, 0);
  // One call came from the change to drain mode 0 and one from the stream mode change made while
  // in it.
  EXPECT_EQ(driver_.calls(sim::kDiagMethodBufferLogMode0), 2u);
  // The callback hears of every accepted change in order, whatever the drain mode, and of no
  // refused one.
  EXPECT_EQ((std::vector<std::pair<ULogHandle*, uint8_t>>{{log, 1}, {log, 0}}), notified);
}

TEST_F(BufferLogTest, DrainCheckAsksForADrainAtTheThresholdAndElseArmsTheTimerOnce) {
  ULogHandle* log = make_log("Check", 512);
  ASSERT_EQ(diagbuffer_set_drain_mode(log, 0), 0);  // threshold 332: drain at 180 bytes used
  // Without this the check would return early, as the log is not held either.
  logs().set_transport_mode(provided(log), 1);
  // A drain period is needed for the timer to be armed at all.
  driver_.set_drain_period(50);
  driver_.wait_idle();

  // 20 bytes and a small argument come to 24, because the log advances in whole words.
  diagbuffer_msg_send_1(log, 0xF8006000, 0, nullptr, 1);  // 24 bytes
  EXPECT_EQ(driver_.calls(sim::kDiagMethodDrainNotify), 0u);
  const auto armed = osal_get_remaining_time(&diagmpd_buf->drain_timer);
  EXPECT_GT(armed, 0u);
  // Lets time pass, so that arming the timer again would show as a remaining time back at its
  // start value.
  sim::clock_advance(10 * kTicksPerMs);
  diagbuffer_msg_send_1(log, 0xF8006000, 0, nullptr, 2);
  EXPECT_LT(osal_get_remaining_time(&diagmpd_buf->drain_timer), armed) << "armed once, not again";

  // Five 24-byte records (one argument) and three of 20 (none): 180 bytes.
  for (uint32_t i = 0; i < 3; ++i) diagbuffer_msg_send_1(log, 0xF8006000, 0, nullptr, i);
  for (uint32_t i = 0; i < 2; ++i) diagbuffer_msg_send_0(log, 0xF8006000, 0, nullptr);
  // Five records of 24 bytes and two of 20 make 160, which is 20 short of the drain point.
  ASSERT_EQ(log->write_block->write - log->read_block->read, 160u);
  EXPECT_EQ(driver_.calls(sim::kDiagMethodDrainNotify), 0u) << "below the threshold";
  diagbuffer_msg_send_0(log, 0xF8006000, 0, nullptr);
  // The comparison includes equality, so reaching 180 exactly is enough.
  EXPECT_EQ(driver_.calls(sim::kDiagMethodDrainNotify), 1u) << "180 bytes used: the threshold";
  EXPECT_EQ(logs().records(provided(log)).size(), 8u) << "265 drains a drain-mode-0 log";
  // Equal indices mean that nothing is left to read.
  EXPECT_EQ(log->read_block->read, log->write_block->write);
}

TEST_F(BufferLogTest, ALogNeitherHeldNorStreamingIsNotChecked) {
  ULogHandle* log = make_log("Unchecked", 128);
  ASSERT_EQ(diagbuffer_set_drain_mode(log, 0), 0);
  // The drain point would be 128 - 83 = 45 bytes, which the second record already passes at 48, so
  // only the transport state keeps the check quiet.
  for (int i = 0; i < 8; ++i) diagbuffer_msg_send_1(log, 0xF8006000, 0, nullptr, 1);
  EXPECT_EQ(driver_.calls(sim::kDiagMethodDrainNotify), 0u);
}

// ---------------------------------------------------------------- record goldens

TEST_F(BufferLogTest, ShrunkMessageRecordGolden) {
  ULogHandle* log = make_log("Msg", 256);
  // Different halves show the order of the stamp's words: the 7 is stored first, then the 5.
  sim::clock_set_manual(0x0000000500000007);
  diagbuffer_msg_send_2(log, 0x10, 0, nullptr, 0x10, 0x1000);
  // Format 16 and length 24, the stamp, the id, 0x22 for two arguments of width 2, the kind and
  // padding, then 0x10 and 0x1000 with the low byte first.
  EXPECT_EQ(first_record(log), (std::vector<uint8_t>{0x10, 0x00, 24,   0x00, 0x07, 0, 0, 0,
                                                      0x05, 0,    0,    0,    0x10, 0, 0, 0,
                                                      0x22, 0,    0,    0,    0x10, 0, 0x00, 0x10}));
  const uint32_t parameter = 0xCAFE;
  // A 64-bit argument goes out as two 32-bit ones, low half first. The low half needs four bytes,
  // so the small high half takes four as well.
  tp::diag::diagbuffer_msg_send(log, 0xF8006008, 1, &parameter, uint64_t{0x1122334455});
  const auto records = drain(log);
  // Both records are still there, so first_record only looked at the first and did not consume it.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(sim::diag::describe_buffer_log_record(records[0]), "msg 0x00000010 ts=21474836487 args=[0x10 0x1000] w2");
  EXPECT_EQ(records[1].args, (std::vector<uint32_t>{0x22334455, 0x11}));
  EXPECT_EQ(records[1].width, 4);
  EXPECT_TRUE(records[1].has_parameter);
  EXPECT_EQ(records[1].parameter, parameter);
}

TEST_F(BufferLogTest, MessageWriterRefusals) {
  ULogHandle* log = make_log("MsgRefuse", 256);
  const uint32_t args[10] = {};
  EXPECT_EQ(diagbuffer_msg_write(nullptr, 1, 0, 0, nullptr, args), ULOG_ERROR);
  // Ten arguments are one too many; the last line of this test shows that nine are accepted.
  EXPECT_EQ(diagbuffer_msg_write(log, 1, 10, 0, nullptr, args), ULOG_ERROR);
  EXPECT_EQ(diagbuffer_msg_write(log, 1, 1, 2, nullptr, args), ULOG_ERROR);
  EXPECT_EQ(diagbuffer_msg_write(log, 1, 1, 1, nullptr, args), ULOG_ERROR) << "kind 1, no parameter";
  // Refusals come before the reservation, so the index has not moved.
  EXPECT_EQ(log->write_block->write, 0u);
  EXPECT_EQ(diagbuffer_msg_write(log, 1, 9, 0, nullptr, args), 0);
}

TEST_F(BufferLogTest, FormattedMessageRecordGolden) {
  static constexpr msg_sprintf_desc kSite{12, 34, 0x4, "x=%d s=%s", "dir/file.cpp"};
  ULogHandle* log = make_log("Sprintf", 512);
  const uint32_t parameter = 77;
  ASSERT_EQ(tp::diag::diagbuffer_sprintf(log, kSite, 1, &parameter, -3, "ab"), 0);
  const auto records = drain(log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "x=-3 s=ab");
  EXPECT_EQ(records[0].file, "dir/file.cpp");
  EXPECT_EQ(records[0].descriptor_ref, tp::image_ref(&kSite));
  EXPECT_EQ(records[0].parameter, 77u);
  // The header part is 20 bytes, the parameter 4, "x=-3 s=ab" with its terminator 10 and
  // "dir/file.cpp" with its terminator 13.
  EXPECT_EQ(records[0].length, 20u + 4 + 10 + 13);

  static constexpr msg_sprintf_desc kLong{1, 1, 1, "%s", "f"};
  // Far longer than the 103 bytes of room that the two-character format gets, one of which is the
  // terminator.
  const std::string wide(300, 'w');
  ASSERT_EQ(tp::diag::diagbuffer_sprintf(log, kLong, 0, nullptr, wide.c_str()), 0);
  EXPECT_EQ(drain(log).back().text, wide.substr(0, 102)) << "cut to the format's length + 100";

  static constexpr msg_sprintf_desc kTooLong{1, 1, 1, "%d", "f"};
  // 2 + 101 + 409 + 1 = 513, above the limit of 511.
  const std::string name(409, 'n');
  const msg_sprintf_desc too_long{1, 1, 1, "%d", name.c_str()};
  EXPECT_EQ(diagbuffer_sprintf(log, &too_long, 1, 0, nullptr, 5), ULOG_ERROR);
  // Despite its name this descriptor is accepted: with a one-letter file name the sum is 105, so
  // the long name alone caused the refusal above.
  EXPECT_EQ(diagbuffer_sprintf(log, &kTooLong, 1, 0, nullptr, 5), 0);
}

struct LogRecordCase {
  const char* what;
  uint8_t version;
  std::vector<uint8_t> record;  // as stored
};

// The parameter is passed in both cases, which shows that version 0 leaves it out.
TEST_F(BufferLogTest, LogRecordGoldensOfBothChainVersions) {
  ULogHandle* log = make_log("LogRec", 256);
  sim::clock_set_manual(0x0000000100000002);
  const uint32_t parameter = 0xA1B2C3D4;
  const LogRecordCase cases[] = {
      {"version 0", 0, {21, 0, 19, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x34, 0x12, 3, 0, 0xAA, 0xBB, 0xCC}},
      {"version 1",
       1,
       {21, 0, 23, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x34, 0x12, 3, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0xAA, 0xBB,
        0xCC}},
  };
  for (const LogRecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The 9s fill the part of the caller's header that must not reach the stored record.
    uint8_t record[15] = {15, 0, 0x34, 0x12, 9, 9, 9, 9, 9, 9, 9, 9, 0xAA, 0xBB, 0xCC};
    const uint32_t start = log->write_block->write;
    ASSERT_EQ(diagbuffer_log_write(log, reinterpret_cast<log_hdr_type*>(record), c.version,
                                   &parameter),
              1);
    log->write_block->tail = start;  // first_record reads at the tail
    // The stored length is exact, 19 or 23, although the record takes up whole words in the log.
    EXPECT_EQ(first_record(log), c.record);
  }
  // Back to the first record before the normal drain, which then finds both.
  log->write_block->tail = 0;
  const auto records = drain(log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].log_code, 0x1234);
  EXPECT_FALSE(records[0].has_parameter);
  EXPECT_EQ(records[1].parameter, parameter);
  EXPECT_EQ(records[1].payload, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
}

TEST_F(BufferLogTest, LogRecordSizeAndArgumentRefusals) {
  ULogHandle* log = make_log("LogSizes", 64);
  // Large enough to back the longest length tried below, 15901.
  std::vector<uint8_t> record(16000, 0);
  auto* hdr = reinterpret_cast<log_hdr_type*>(record.data());
  const uint32_t parameter = 1;
  // Each length is just past its limit: 12 leaves no payload, 15901 + 4 = 15905 exceeds 15904, and
  // 61 + 4 = 65 exceeds the 64-byte log.
  const struct {
    const char* what;
    uint16_t len;
    uint8_t version;
    const void* parameter;
  } cases[] = {
      {"header only", 12, 0, nullptr},        {"above 15904 with the header word", 15901, 0, nullptr},
      {"larger than the log", 61, 0, nullptr}, {"version 2", 20, 2, &parameter},
      {"version 1 without parameter", 20, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_set_length(hdr, c.len);
    EXPECT_EQ(diagbuffer_log_write(log, hdr, c.version, c.parameter), 0);
  }
  EXPECT_EQ(log->write_block->write, 0u);
  EXPECT_EQ(diagbuffer_log_write(log, nullptr, 0, nullptr), 0);
  // The 12-byte header grows to 16 in the log, so 60 bytes become 64.
  log_set_length(hdr, 60);
  EXPECT_EQ(diagbuffer_log_write(log, hdr, 0, nullptr), 1) << "64 bytes fill the log exactly";
  // The allocator refuses before it takes any memory, so there is nothing to free.
  EXPECT_EQ(diagbuffer_log_alloc(log, 1, 12, 0, nullptr), nullptr);
  EXPECT_EQ(diagbuffer_log_alloc(log, 1, 15901, 0, nullptr), nullptr);
  EXPECT_EQ(diagbuffer_log_alloc(log, 1, 20, 1, nullptr), nullptr);
}

TEST_F(BufferLogTest, HeldLogTakesNothingAndStillRunsTheCheck) {
  ULogHandle* log = make_log("Held", 128);
  // The drain check does its work only in drain mode 0.
  ASSERT_EQ(diagbuffer_set_drain_mode(log, 0), 0);
  logs().set_hold(provided(log), ULOG_HOLD_WRITES);
  uint8_t record[16] = {16, 0, 1, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(diagbuffer_log_write(log, reinterpret_cast<log_hdr_type*>(record), 0, nullptr), 0);
  }
  // The same hold shows up as ULOG_ERROR here, while the log record writer returns 0.
  EXPECT_EQ(diagbuffer_msg_write(log, 1, 0, 0, nullptr, nullptr), ULOG_ERROR);
  EXPECT_EQ(log->write_block->write, 0u);
  // Held and empty: below the threshold, so the check armed the timer (no
  // drain period: nothing armed) and asked for no drain.
  EXPECT_EQ(driver_.calls(sim::kDiagMethodDrainNotify), 0u);
  log->write_block->write = 128;  // as if full: the check now asks for a drain
  // The write is still refused, yet the check behind it runs and sees 128 bytes used, above the
  // drain point of 45.
  EXPECT_EQ(diagbuffer_log_write(log, reinterpret_cast<log_hdr_type*>(record), 0, nullptr), 0);
  EXPECT_EQ(driver_.calls(sim::kDiagMethodDrainNotify), 1u);
  // No record lies behind the index set by hand, so it must not stay.
  log->write_block->write = 0;
}

TEST_F(BufferLogTest, AnUncommittedOldestRecordRefusesTheWriteWithStatusBit4) {
  ULogHandle* log = make_log("Uncommitted", 64);
  // 28 bytes take 32 in the log, so two records fill its 64 bytes and a third needs the oldest
  // one's place.
  uint8_t record[28] = {28, 0, 1, 0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(diagbuffer_log_write(log, reinterpret_cast<log_hdr_type*>(record), 0, nullptr), 1);
  }
  // The tail is a running index; the mask turns it into an offset in the buffer.
  auto* header = reinterpret_cast<uint32_t*>(log->buffer + (log->write_block->tail & log->mask));
  *header &= ULOG_HEADER_FORMAT_MASK;  // the oldest record is still being written
  EXPECT_EQ(diagbuffer_log_write(log, reinterpret_cast<log_hdr_type*>(record), 0, nullptr), 0);
  EXPECT_NE(log->write_block->status & ULOG_STATUS_TAIL_UNCOMMITTED, 0u);
}

// ---------------------------------------------------------------- staged records

TEST_F(BufferLogTest, StagedRecordIsWrittenWithItsVersionAndParameterAndFreed) {
  ULogHandle* log = make_log("Staged", 256);
  const uint32_t parameter = 0x55;
  // 16 bytes are the 12-byte header and room for 4 bytes of payload.
  log_hdr_type* record = diagbuffer_log_alloc(log, 0x1CD3, 16, 1, &parameter);
  ASSERT_NE(record, nullptr);
  // The caller fills in the payload alone; length and code were set by the allocation.
  std::memcpy(reinterpret_cast<uint8_t*>(record) + LOG_HDR_BYTES, "wxyz", 4);
  _diagbuffer_log_commit(log, record);
  // Committing a null record does nothing, as the single record found below confirms.
  _diagbuffer_log_commit(log, nullptr);
  const auto records = drain(log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(sim::diag::describe_buffer_log_record(records[0]).substr(0, 10), "log 0x1cd3");
  EXPECT_EQ(records[0].payload, (std::vector<uint8_t>{'w', 'x', 'y', 'z'}));
  EXPECT_EQ(records[0].parameter, parameter);
}

TEST_F(BufferLogTest, StagedRecordWrittenPastItsLengthEndsTheDomain) {
  ULogHandle* log = make_log("Overrun", 256);
  log_hdr_type* record = diagbuffer_log_alloc(log, 0x1CD3, 16, 0, nullptr);
  ASSERT_NE(record, nullptr);
  // Five bytes into a 4-byte payload: the fifth replaces the first guard byte.
  std::memset(reinterpret_cast<uint8_t*>(record) + LOG_HDR_BYTES, 0x41, 5);
  EXPECT_CRASH(_diagbuffer_log_commit(log, record),
               {.file = "diagbuffer",
                .text = "_diagbuffer_log_commit: Log code %04X has overwritten the allocated "
                        "memory in diagbuffer 0x%x",
                .p1 = 0x1CD3});
  // The commit ended before its own Core_Free, so the record still belongs to the test.
  Core_Free(record);
}

}  // namespace
}  // namespace tp::testing
