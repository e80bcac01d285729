// Log records over the simulated "/dev/diag": the ring form and its chained
// forms, the length limits, commit, shorten, free and submit, and the mask
// mirror fetched with control request 6.  Goldens are worked out by hand from
// the slot and record layouts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "diagnostics/ring/diag_ring_test_fixture.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tp::sim::diag::LogRecord;

// Drives the log record functions against a simulated device and compares what a drain delivers
// with hand-made bytes. A test enables a code in the device's mask, refreshes the client's mirror
// from it, reserves a record, fills and commits it, then drains and decodes the packets. The
// mirror decides whether an allocation succeeds, so enabling comes before allocating. Later tests
// look at the mirror alone, by scripting the answers to its control request, and the last one runs
// writers against a concurrent drainer.
constexpr uint16_t kCode = 0x1CD3;
constexpr uint16_t kOtherCode = 0x1005;

class LogRecords : public tp::testing::RingTest {
 protected:
  LogRecords() : RingTest(65536) {}

  void SetUp() override {
    RingTest::SetUp();
    // A fatal failure here makes gtest skip the test body, so no test runs without its mask
    // mirror.
    ASSERT_EQ(log_mask_init(), 1);
  }

  // Enables |code| on |stream| at the root domain and refreshes the mirror.
  void enable_log(uint8_t stream, uint16_t code) {
    // The device's mask changes first because the update copies it into the mirror. Until that
    // copy is made, log_status and the allocations still go by the old bits.
    driver_.set_log_mask(stream, code, true);
    ASSERT_EQ(log_mask_update(stream), 1);
  }

  // Drained packets accumulate in the driver, so a second call returns the earlier records again
  // along with any new ones.
  std::vector<LogRecord> drained_logs() {
    driver_.drain();
    std::vector<LogRecord> out;
    for (const auto& packet : driver_.drained()) {
      if (packet.payload[0] != 0x10) continue;
      const auto record = tp::sim::diag::decode_log_record(packet.payload);
      // Non-fatal, since gtest's ASSERT macros need a void function. A record that fails to decode
      // is reported and still appended, so the callers' counts include it.
      EXPECT_EQ(record.error, "");
      out.push_back(record.value);
    }
    return out;
  }

  // The shrunk messages drained so far.
  std::vector<tp::sim::diag::ShrunkMessage> shrunk_messages() {
    // Does not drain by itself: the caller drains first, or recent messages are absent from the
    // result.
    std::vector<tp::sim::diag::ShrunkMessage> out;
    for (const auto& packet : driver_.drained()) {
      if (packet.payload[0] != MSG_V4_CMD_CODE) continue;
      const auto message = tp::sim::diag::decode_shrunk_message(packet.payload);
      EXPECT_EQ(message.error, "");
      out.push_back(message.value);
    }
    return out;
  }

  // The record's ring payload, as the root domain drains it.
  Bytes payload_of(const log_hdr_type* record) const {
    // The record sits behind a 4-byte prefix whose u16 at offset 2 is the record's length. A
    // 16-byte record therefore gives 20 payload bytes.
    const auto* at = reinterpret_cast<const uint8_t*>(record) - 4;
    return Bytes(at, at + tp::load_le16(at + 2) + 4);
  }
};

// Payload {0x10, 0, u16 16} and the record {u16 16, u16 0x1CD3, u64 0, body}.
const Bytes kRecordGolden = {0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0xD3, 0x1C, 0, 0, 0, 0,
                             0,    0,    0,    0,    0xA1, 0xA2, 0xA3, 0xA4};

TEST_F(LogRecords, ARecordMatchesTheGoldenWithItsStreamsAndHeaderLength) {
  enable_log(1, kCode);
  enable_log(4, kCode);
  log_hdr_type* record = log_alloc(kCode, 16);
  ASSERT_NE(record, nullptr);
  const uint8_t body[] = {0xA1, 0xA2, 0xA3, 0xA4};
  // The body starts at 12, after the u16 length, u16 code and u64 timestamp, so a length of 16
  // leaves room for exactly these 4 bytes.
  std::memcpy(reinterpret_cast<uint8_t*>(record) + 12, body, sizeof body);
  log_commit(record);
  driver_.drain();
  ASSERT_EQ(driver_.drained().size(), 1u);
  const auto drained = driver_.drained()[0];
  EXPECT_EQ(drained.payload, kRecordGolden);
  EXPECT_EQ(drained.header_length, 4);
  // A stream number is itself a bit: streams 1 and 4 give 0x1 | 0x4 = 0x5 in the header's upper
  // bits.
  EXPECT_EQ(drained.header >> 11, 0x5) << "streams 1 and 4";
}

TEST_F(LogRecords, ChainedRecordsCarryTheirParameterAndShowOnlyWhenCommitted) {
  enable_log(2, kCode);
  const uint32_t word = 0x12345678;
  // The two records differ only in their chain parameter, a word by pointer here and a log handle
  // below. Both get the same body, so one golden serves for both.
  log_hdr_type* first = log_alloc_ex(kCode, 16, LOG_CHAIN_WORD, &word);
  ULogHandle* log = nullptr;
  ASSERT_EQ(ULogCore_Create(&log, "ChainLog", 256, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_FREE, 2), 0);
  log_hdr_type* second = log_alloc_ex(kCode, 16, LOG_CHAIN_ULOG, log);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::memcpy(reinterpret_cast<uint8_t*>(first) + 12, kRecordGolden.data() + 16, 4);
  std::memcpy(reinterpret_cast<uint8_t*>(second) + 12, kRecordGolden.data() + 16, 4);
  EXPECT_EQ(driver_.drain(), 0u) << "nothing is committed yet";
  log_commit(first);
  log_commit(second);
  driver_.drain();
  const auto drained = driver_.drained();
  ASSERT_EQ(drained.size(), 2u);
  // The payloads equal that of an unchained record, version byte 0 included: the parameter travels
  // beside the payload and not inside it.
  for (const auto& packet : drained) EXPECT_EQ(packet.payload, kRecordGolden);
  // Version 1: {0x10, 1, 0, 0, the word}; version 2: the log's name.
  EXPECT_EQ(drained[0].chain_parameter,
            (Bytes{0x10, 0x01, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}));
  const auto parameter = tp::sim::diag::decode_chain_parameter(drained[1].chain_parameter);
  EXPECT_EQ(parameter.value.log_name, "ChainLog");
}

TEST_F(LogRecords, FreeingAChainedRecordLeavesOneHole) {
  enable_log(1, kCode);
  const uint32_t word = 1;
  log_hdr_type* record = log_alloc_ex(kCode, 20, LOG_CHAIN_WORD, &word);
  ASSERT_NE(record, nullptr);
  // The free has to cover both slots. The 20-byte record has a payload of 4 + 20 = 24, and the
  // parameter's 8 bytes take 4 + 8 + 3 = 15, padded to 16. Together that is 16 + 32 = 48 bytes, or
  // 44 without the leading word.
  log_free(record);
  // Parameter slot (16 bytes) and body slot (4 + 24 + 3, padded: 32) as one
  // hole of 44 bytes behind its word.
  EXPECT_EQ(word_at(0) >> 16, 44u);
  EXPECT_EQ(word_at(0) & 0xF, DIAGBUF_STATUS_HOLE);
  EXPECT_EQ(driver_.drain(), 0u);
}

// One row of the length table: a requested length, whether log_alloc takes it, and the one message
// a refusal is expected to write.
struct LengthCase {
  const char* name;
  uint32_t length;
  bool accepted;
  std::vector<uint32_t> message;  // id, then its arguments; empty: none
};

// The lower bound asks for at least one body byte after the 12-byte header. The upper bound is
// reported in payload bytes, prefix included: 15901 + 4 = 15905 against the limit 15900 + 4 =
// 15904.
const LengthCase kLengths[] = {
    {"TwelveIsRefused", 12, false, {0xF8006098, 12}},
    {"ThirteenIsAccepted", 13, true, {}},
    {"Over15900IsRefused", 15901, false, {0xF80060A0, 15905, 15904}},
    {"Exactly15900IsAccepted", 15900, true, {}},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of LengthCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const LengthCase& c, std::ostream* os) {
  *os << c.name;
}

class LogLengths : public LogRecords, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LogLengths, TheRingFormBoundsTheRecord) {
  const LengthCase& c = GetParam();
  // Refusals are reported as messages, so these must be enabled for the refused rows to have
  // something to compare.
  enable_messages(7, 0x8);
  enable_log(1, kCode);
  log_hdr_type* record = log_alloc(kCode, c.length);
  EXPECT_EQ(record != nullptr, c.accepted);
  if (record != nullptr) log_commit(record);
  driver_.drain();
  std::vector<uint32_t> message;
  for (const auto& m : shrunk_messages()) {
    // Flattens all messages into one list of id and arguments, so an unexpected extra message
    // fails the comparison too. The id is rebuilt from the index in steps of 8, as between
    // 0xF8006098 and 0xF80060A0.
    message.push_back(MSG_V4_ID_BASE + (m.index << 3));
    message.insert(message.end(), m.args.begin(), m.args.end());
  }
  EXPECT_EQ(message, c.message);
  EXPECT_EQ(drained_logs().size(), c.accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, LogLengths, ::testing::ValuesIn(kLengths),
                         tp::testing::CaseName());

TEST_F(LogRecords, RefusedAllocationsReserveNothing) {
  const uint32_t word = 1;
  // Must come before enable_log, while the code is still off. The calls after it use an enabled
  // code or change one other thing, so each refusal has a single cause.
  EXPECT_EQ(log_alloc(kCode, 16), nullptr) << "disabled code";
  enable_log(1, kCode);
  EXPECT_EQ(log_alloc_ex(kCode, 16, 3, &word), nullptr) << "version 3 has no parameter record";
  EXPECT_EQ(log_alloc_ex(kCode, 16, LOG_CHAIN_WORD, nullptr), nullptr);
  EXPECT_EQ(log_alloc(0xE000, 16), nullptr) << "equipment id 14 is never enabled";
  // The exchange keeps the real handle so that it can be put back once the closed device has been
  // tried.
  const int32_t handle = diag_dak_handle.exchange(-1);
  EXPECT_EQ(log_alloc(kCode, 16), nullptr) << "closed device";
  diag_dak_handle = handle;
  // The head never moved, so none of the refusals above left a reserved slot or a hole behind.
  EXPECT_EQ(head_word(), 0u);
}

TEST_F(LogRecords, ShorteningKeepsTheHeaderAndOnlyEverShrinks) {
  enable_log(1, kCode);
  log_hdr_type* record = log_alloc(kCode, 40);
  ASSERT_NE(record, nullptr);
  // 11 is one less than the 12-byte header, the part that a record cannot lose.
  log_shorten(record, 11);
  EXPECT_EQ(log_get_length(record), 40) << "below the header changes nothing";
  log_shorten(record, 40);
  EXPECT_EQ(log_get_length(record), 40);
  log_shorten(record, 13);
  EXPECT_EQ(log_get_length(record), 13);
  // Copied from the ring while the record is still reserved, because the commit hands the slot to
  // the drainer. The copy's size follows the length in the payload prefix.
  const Bytes shortened = payload_of(record);
  log_commit(record);
  driver_.drain();
  ASSERT_EQ(driver_.drained().size(), 1u);
  EXPECT_EQ(driver_.drained()[0].payload, shortened);
  EXPECT_EQ(driver_.drained()[0].header_length, 4);
}

TEST_F(LogRecords, ASubmittedRecordKeepsItsOwnStamp) {
  enable_log(1, kCode);
  // 20 bytes are the 12-byte header and 8 of body, which makes index 19 the last body byte. The
  // record lives outside the ring, so the caller fills in length, code and stamp.
  uint8_t built[20] = {};
  auto* record = reinterpret_cast<log_hdr_type*>(built);
  log_set_length(record, 20);
  log_set_code(record, kCode);
  tp::store_le64(record->ts, 0x1122334455667788);
  built[19] = 0x5A;
  EXPECT_EQ(log_submit(record), 1);
  EXPECT_EQ(log_submit(nullptr), 0);
  const auto logs = drained_logs();
  // A single record also shows that the null submit above added nothing.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].timestamp, 0x1122334455667788u);
  EXPECT_EQ(logs[0].body.back(), 0x5A);
}

// ---------------------------------------------------------------- masks

TEST(LogMaskBits, CodesMapToTheirEquipmentBytes) {
  uint8_t mask[LOG_MASK_BYTES] = {};
  // Item 0xCD3 lies in byte 0xCD3 >> 3 = 0x19A at bit 0xCD3 & 7 = 3, hence 0x08. Equipment id 1
  // starts at byte 1 of the mask, which makes it 0x19B.
  mask[0x19B] = 0x08;
  EXPECT_EQ(log_mask_bit_test(mask, 1, 0xCD3), 1) << "0x1CD3: bit 3 of byte 1 + 0x19A";
  EXPECT_EQ(log_mask_bit_test(mask, 1, 0xCD2), 0);
  // With all bits set, a 0 can come only from the checks on equipment id and item, not from the
  // mask's contents.
  std::memset(mask, 0xFF, sizeof mask);
  EXPECT_EQ(log_mask_bit_test(mask, 14, 0), 0) << "equipment id 14 is unknown";
  EXPECT_EQ(log_mask_bit_test(mask, 3, 0x400), 0) << "above the last item 0x3FF";
  EXPECT_EQ(log_mask_bit_test(mask, 3, 0x3FF), 1);
}

TEST_F(LogRecords, StreamsAreReportedPerMask) {
  EXPECT_EQ(log_status(kCode), 0u);
  enable_log(4, kCode);
  EXPECT_EQ(log_status(kCode), 0x4u) << "stream 4 only";
  enable_log(2, kCode);
  EXPECT_EQ(log_status(kCode), 0x6u);
  EXPECT_EQ(log_code_enabled(kCode), 1);
  EXPECT_EQ(log_code_enabled(kOtherCode), 0);
  EXPECT_EQ(log_mask_check_any(1), 0);
  EXPECT_EQ(log_mask_check_any(2), 1);
  EXPECT_EQ(log_mask_check_any(3), 0);
  EXPECT_EQ(diag_mask_changed_flags.load() & 0x2, 0x2u);
  // Clearing stream 4 must take away only its own bit, 0x6 to 0x2, because stream 2 still has the
  // code enabled.
  driver_.set_log_mask(4, kCode, false);
  ASSERT_EQ(log_mask_update(4), 1);
  EXPECT_EQ(log_status(kCode), 0x2u) << "the union follows every stream";
}

TEST_F(LogRecords, AnUpdateAsksForEachEquipmentIdWithItems) {
  // The one update in this test before the requests are listed, so the list below is a single
  // round in the order sent.
  enable_log(1, kCode);
  std::vector<uint32_t> equip_ids;
  for (const auto& control : driver_.controls()) {
    if (control.code != DIAG_IOCTL_LOG_MASK) continue;
    ASSERT_EQ(control.input.size(), 4u);
    EXPECT_EQ(control.input[0], 1);
    // The request is {stream, equipment id, u16 last item}, low byte first. A last item of 0x3FF
    // asks for (0x3FF >> 3) + 1 = 128 bytes.
    const uint32_t last = control.input[2] | control.input[3] << 8;
    EXPECT_EQ(control.output_length, (last >> 3) + 1);
    equip_ids.push_back(control.input[1]);
  }
  EXPECT_EQ(equip_ids, (std::vector<uint32_t>{1, 3, 4, 5, 7, 10, 11, 13}));
  EXPECT_EQ(log_mask_update(3), 0) << "no stream 3";
}

TEST_F(LogRecords, AFailedRequestKeepsTheBytesItHad) {
  enable_log(1, kCode);
  driver_.set_log_mask(1, kCode, false);
  // The device's mask now has the code off, so a mirror that was refreshed in spite of the failure
  // would show 0.
  driver_.set_control_answer(DIAG_IOCTL_LOG_MASK, {0, {}, -1});
  EXPECT_EQ(log_mask_update(1), 0);
  EXPECT_EQ(log_status(kCode), 0x1u) << "the failed refresh changed nothing";
}

TEST_F(LogRecords, AWrittenCountAboveTheOutputIsBounded) {
  // The root domain claims more bytes than the output holds: the rest of
  // each equipment's bytes must not be cleared past the mask.
  driver_.set_control_answer(DIAG_IOCTL_LOG_MASK, {1, Bytes(512, 0xFF), 5000});
  ASSERT_EQ(log_mask_update(1), 1);
  EXPECT_EQ(log_status(kCode), 0x1u);
  // Item 0x1FF is bit 7 of byte 63 in that equipment's bytes.
  EXPECT_EQ(log_status(0xD1FF), 0x1u) << "the last item of equipment id 13";
}

TEST_F(LogRecords, AShortAnswerReadsAsZeroBeyondWhatWasWritten) {
  // Sets the bit first, so that the 0 expected at the end proves the short answer cleared it.
  enable_log(1, kCode);
  driver_.set_control_answer(DIAG_IOCTL_LOG_MASK, {1, Bytes(512, 0xFF), 1});
  ASSERT_EQ(log_mask_update(1), 1);
  EXPECT_EQ(log_status(0x1001), 0x1u) << "byte 0 of equipment id 1 was written";
  EXPECT_EQ(log_status(kCode), 0u) << "byte 0x19A was not";
}

// ---------------------------------------------------------------- concurrency

TEST_F(LogRecords, ManyWritersOfRecordsAndMessagesReachTheDrainerWhole) {
  constexpr int kWriters = 16;
  constexpr int kEach = 200;
  enable_log(1, kCode);
  enable_messages(100, 0x4);
  std::atomic<bool> done{false};
  std::thread drainer([&] {
    while (!done.load()) driver_.drain();
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      // Subsystem 100 and level 0x4 match the enable_messages call above.
      static constexpr msg_sprintf_desc kLine{7, 100, 0x4, "w%d n%d", "w.c"};
      for (int n = 0; n < kEach; ++n) {
        // Each writer alternates, giving 100 records and 100 messages per thread, 1600 of each in
        // all.
        if (n % 2 == 1) {
          tp::diag::msg_sprintf(kLine, w, n);
          continue;
        }
        // Null when no slot could be reserved; the drop counter accounts for such a record in the
        // totals below.
        if (log_hdr_type* record = log_alloc(kCode, 20)) {
          auto* body = reinterpret_cast<uint8_t*>(record) + 12;
          tp::store_le32(body, static_cast<uint32_t>(w));
          tp::store_le32(body + 4, static_cast<uint32_t>(n));
          log_commit(record);
        }
      }
    });
  }
  // The writers finish before the flag is set, and the drainer is joined before the last drain.
  // Nothing can then be committed after that drain, and the packets are read by one thread only.
  for (auto& t : writers) t.join();
  done = true;
  drainer.join();
  driver_.drain();
  size_t logs = 0;
  size_t messages = 0;
  for (const auto& packet : driver_.drained()) {
    if (packet.payload[0] == 0x10) {
      const auto record = tp::sim::diag::decode_log_record(packet.payload);
      EXPECT_EQ(record.error, "");
      // 20 bytes less the 12-byte header leave the two 32-bit words written above.
      EXPECT_EQ(record.value.body.size(), 8u);
      ++logs;
    } else {
      EXPECT_EQ(tp::sim::diag::decode_extended_message(packet.payload).error, "");
      ++messages;
    }
  }
  EXPECT_EQ(logs + diag_get_log_drop_count(), static_cast<size_t>(kWriters * kEach / 2))
      << "every record arrives whole or is counted as dropped";
  EXPECT_EQ(messages + diag_get_msg_drop_count(), static_cast<size_t>(kWriters * kEach / 2));
}

}  // namespace
