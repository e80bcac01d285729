// Each stress kind makes the records its table names, read back as the root
// domain decodes them: from the shared ring and the event path, or from the
// task's test buffer log.
#include <gtest/gtest.h>

#include <functional>

#include "diagnostics/stress/diag_lsm_stress_test_fixture.h"

namespace tp::testing {
namespace {

// Starts tasks through real requests, waits for their end, and compares the decoded output with
// exact expectations. The fixture's run_one covers the request and the wait; packets and
// extended_texts then read the shared ring, while the buffer-log tests drain the log by its id.
// The first task has number 0 and runs one iteration, so i, u and n are 1, 0 and 1 throughout.
// Drained packets and messages pile up within a test, so the tests that loop over cases look only
// at what was added since the previous one.
constexpr uint32_t kFiller = 0x7EABBA7E;
// Event output prints this in decimal, so it appears there as "extra 85".
constexpr uint32_t kChain = 0x55;

// i = 1, u = 0, n = 1, then the filler in every further whole word.
std::vector<uint8_t> filled_body(size_t bytes) {
  // The vector starts zeroed, so bytes after the last whole word would stay 0.
  std::vector<uint8_t> body(bytes);
  const uint32_t head[] = {1, 0, 1};
  for (size_t at = 0; at + 4 <= bytes; at += 4) {
    // The word index picks the value: offset 8 is word 2 and gets head[2], offset 12 is word 3 and
    // gets the filler. A 512-byte body thus has 3 head words and 125 filler words.
    store_le32(body.data() + at, at / 4 < 3 ? head[at / 4] : kFiller);
  }
  return body;
}

// Adds run-and-wait and packet readers to the stress fixture. The readers return everything
// drained so far in the test, not just the latest task's output.
class StressKinds : public StressTest {
 protected:
  // Runs one task of `kind` for one iteration and waits for its end.
  void run_one(const Bytes& request) {
    // The count is taken before the request, because a quick task could already have reported its
    // end by the time the answer is checked.
    const size_t done = driver_.calls(sim::kDiagMethodStressDone);
    // The answer must echo the request. A failure here leaves only run_one; the calling test
    // carries on.
    ASSERT_EQ(run(request), request);
    // The argument is the total number of end reports to wait for, hence the earlier count plus
    // one. A request with several tasks needs a further wait in the test.
    finish_tasks(static_cast<uint32_t>(done + 1));
  }

  // Drained packets of the shared ring with code `code`.
  std::vector<sim::DiagDrainedPacket> packets(uint8_t code) {
    driver_.drain();
    std::vector<sim::DiagDrainedPacket> out;
    for (const auto& p : driver_.drained()) {
      // The empty check comes first, as the code is read from byte 0.
      if (!p.payload.empty() && p.payload[0] == code) out.push_back(p);
    }
    return out;
  }

  std::vector<std::string> extended_texts() {
    std::vector<std::string> out;
    for (const auto& p : packets(MSG_EXT_CMD_CODE)) {
      const auto m = sim::diag::decode_extended_message(p.payload);
      // EXPECT is used because ASSERT needs a function that returns void.
      EXPECT_EQ(m.error, "");
      std::string line = m.value.text;
      // Raw arguments are appended after the text, so "MSG_FL_3 ..." ends in " 1 0 1"; finished
      // text has none to append.
      for (uint32_t a : m.value.args) line += " " + std::to_string(a);
      out.push_back(line);
    }
    return out;
  }
};

// ---------------------------------------------------------------- without a buffer log

TEST_F(StressKinds, MessageKindsSendTheirShrunkMessages) {
  const struct {
    uint8_t kind;
    std::vector<ShrunkMessage> expected;
  } cases[] = {
      {0, {{0xF8004040, {}}}},
      {1, {{0xF8004048, {1}}}},
      {2, {{0xF8004050, {1, 0}}}},
      {3, {{0xF8004058, {1, 0, 1}}}},
      {4, {{0xF8004060, {1, 0, 1, 0}}}},
      {5, {{0xF8004068, {1, 0, 1, 0, 5}}}},
      {6, {{0xF8004070, {1, 0, 1, 0, 0, 0}}}},
      {11, {{0xF8004078, {1, 0, 1}}}},
      {12, {{0xF8006060, {1, 0, 1}}}},
      {13, {{0xF8008000, {1, 0, 1}}}},
      {130,
       {{0xF8004080, {0xDD2F1AA0, 0x40250624, 1, 0xDD2F1AA0, 0x40250624, 1}},
        {0xF8004088, {0x12345678, 0xFFFFFFFF}},
        {0xF8004090, {1, 0xFFFF1234, 0x20000000, 0x40250652}},
        {0xF8004098, {1, 0x70267A15, 0xFFFFF704}}}},
      {9, {}},
  };
  // Messages accumulate over the cases, so each comparison takes the tail that starts at the
  // earlier size. For kind 9 that tail must be empty.
  for (const auto& c : cases) {
    // Without the cast the 8-bit kind would be traced as a character.
    SCOPED_TRACE(static_cast<int>(c.kind));
    const size_t before = messages().size();
    run_one(start_request({{c.kind}}));
    const std::vector<ShrunkMessage> all = messages();
    EXPECT_EQ(std::vector<ShrunkMessage>(all.begin() + static_cast<ptrdiff_t>(before), all.end()),
              c.expected);
  }
}

TEST_F(StressKinds, LogKindsCommitTheirRecordsOfTheSelectedCode) {
  const struct {
    const char* what;
    Bytes request;
    uint16_t code;
    size_t length;
    std::optional<uint32_t> chain;
  } cases[] = {
      {"16", start_request({{16}}), 0x115F, 524, std::nullopt},
      {"46", start_request({{46}}), 0x115F, 6156, std::nullopt},
      {"135", start_request({{135}}), 0x115F, 15900, std::nullopt},
      {"53, selector 1", mode3_request(0xFF, 1, kChain, {{53}}), 0x1D13, 524, kChain},
      {"65, selector 0", mode3_request(0xFF, 0, kChain, {{65}}), 0x115F, 6156, kChain},
      {"72", start_request({{72}}), 0x115F, 76, std::nullopt},
      {"73", start_request({{73}}), 0x115F, 76, 10},
      {"153 shortened", start_request({{153}}), 0x115F, 140, std::nullopt},
  };
  // The table's lengths include the header: 524 bytes leave a 512-byte body. Selector 0 gives code
  // 0x115F and selector 1 gives 0x1D13. Kind 73 is started by a request with no chain parameter
  // and still expects 10, the word such tasks use.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = packets(0x10).size();
    run_one(c.request);
    const auto all = packets(0x10);
    // Exactly one new packet is required, which also makes the back() calls below valid.
    ASSERT_EQ(all.size(), before + 1);
    const auto record = sim::diag::decode_log_record(all.back().payload);
    ASSERT_EQ(record.error, "");
    EXPECT_EQ(record.value.code, c.code);
    EXPECT_EQ(record.value.body, filled_body(c.length - LOG_HDR_BYTES));
    if (c.chain) {
      const auto chain = sim::diag::decode_chain_parameter(all.back().chain_parameter);
      ASSERT_EQ(chain.error, "");
      EXPECT_EQ(chain.value.word, *c.chain);
    } else {
      // An unchained record must have no parameter bytes at all, not merely a zero word.
      EXPECT_TRUE(all.back().chain_parameter.empty());
    }
  }
}

TEST_F(StressKinds, TheFreedLogKindCommitsNothingAndLogsBothSteps) {
  run_one(start_request({{152}}));
  // The record was allocated and filled but freed, so no log packet may appear.
  EXPECT_TRUE(packets(0x10).empty());
  const std::vector<std::string> lines = log_lines("DiagLSM_Debug");
  // The debug log is searched for the format strings themselves, with their %d left unexpanded.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "log_free stress test alloc iter %d max Iter %d"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "log_free stress test free iter %d max Iter %d"),
            lines.end());
}

TEST_F(StressKinds, EventKindsReportTheirEvents) {
  run_one(mode3_request(0xFF, 0, kChain, {{17}, {18}, {69}, {70}}));
  // run_one returns after the first end report; this waits until all four tasks have finished, so
  // that their events are present.
  finish_tasks(4);
  std::vector<std::string> seen;
  for (const Bytes& record : driver_.sends()) {
    const auto e = sim::diag::decode_send_record(record);
    // The tasks' own end events travel the same path and are left out, as are records of other
    // kinds.
    if (!e.ok() || e.value.kind != sim::diag::kRecordEvent || e.value.event_id == DIAG_STRESS_DONE_EVENT) {
      continue;
    }
    seen.push_back(std::to_string(e.value.event_id) + (e.value.has_extra ? " extra " + std::to_string(e.value.extra) : "") +
                   " " + std::to_string(e.value.payload.size()));
  }
  // Four threads report in no fixed order, so the lines are sorted before the comparison.
  std::sort(seen.begin(), seen.end());
  // The last number is the payload size: 0 for event 486, and 12 for the three words of event 487.
  EXPECT_EQ(seen, (std::vector<std::string>{"486 0", "486 extra 85 0", "487 12", "487 extra 85 12"}));
}

TEST_F(StressKinds, FormattedAndExtendedKindsSendTheirTexts) {
  // Each kind finishes before the next starts, so the texts arrive in list order and can be
  // compared as one vector.
  for (uint8_t kind : {59, 60, 61, 62, 63, 74, 121, 122, 123, 124, 125, 126}) {
    run_one(start_request({{kind}}));
  }
  EXPECT_EQ(extended_texts(),
            (std::vector<std::string>{
                "MSG_SPRINTF_1 Iter 1\n",
                "MSG_SPRINTF_2 Iter 1 uid 0\n",
                "MSG_SPRINTF_3 Iter 1 uid 0 num_iter 1\n",
                "MSG_SPRINTF_4 Iter 1 uid 0 num_iter 1 4 \n",
                "MSG_SPRINTF_5 Iter 1 uid 0 num_iter 1 4 5 \n",
                "MSG_SPRINTF_FMT_VAR Iter 1 uid 0 num_iter 1\n",
                "Test MSG_FL with no arg ",
                "MSG_FL_3 Iter %d uid %d num_iter %d\n 1 0 1",
                "MSG_FL_9 Iter %d uid %d num_iter %d Iter %d uid %d num_iter %d Iter %d uid %d "
                "num_iter %d \n 1 0 1 1 0 1 1 0 1",
                "Test MSG_SPRINTF_FL with no arg ",
                "MSG_SPRINTF_FL_3 Iter 1 uid 0 num_iter 1\n",
                "MSG_SPRINTF_FL_9 Iter 1 uid 0 num_iter 1 Iter 1 uid 0 num_iter 1 Iter 1 uid 0 "
                "num_iter 1 \n"}));
}

// ---------------------------------------------------------------- with a buffer log

TEST_F(StressKinds, BufferLogKindsWriteIntoTheTasksLog) {
  const struct {
    const char* what;
    Bytes request;
    std::function<void(const sim::diag::BufferLogRecord&)> check;
  } cases[] = {
      {"3", mode1_request(1, {{3}}),
       [](const auto& r) {
         EXPECT_EQ(r.message_id, 0xF80040B8u);
         EXPECT_EQ(r.args, (std::vector<uint32_t>{1, 0, 1}));
       }},
      {"6", mode1_request(1, {{6}}),
       [](const auto& r) { EXPECT_EQ(r.args, (std::vector<uint32_t>{1, 0, 1, 0, 0, 0})); }},
      {"52 with the chain parameter", mode3_request(1, 0, kChain, {{52}}),
       [](const auto& r) {
         EXPECT_EQ(r.message_id, 0xF8004100u);
         EXPECT_EQ(r.parameter, kChain);
         EXPECT_EQ(r.args, (std::vector<uint32_t>{1, 0, 1, 0, 5, 6, 7, 8, 9}));
       }},
      {"16", mode1_request(1, {{16}}),
       [](const auto& r) {
         EXPECT_EQ(r.log_code, 0x115F);
         EXPECT_EQ(r.payload, filled_body(512));
       }},
      {"136 chained, selector 1", mode3_request(1, 1, kChain, {{136}}),
       [](const auto& r) {
         EXPECT_EQ(r.log_code, 0x1D13);
         EXPECT_EQ(r.parameter, kChain);
         // This is 15900 bytes less the 12-byte header.
         EXPECT_EQ(r.payload.size(), 15888u);
       }},
      {"18", mode1_request(1, {{18}}),
       [](const auto& r) {
         EXPECT_EQ(r.format, 23u);
         EXPECT_EQ(r.event_id, 487);
         EXPECT_EQ(r.payload, filled_body(12));
       }},
      {"69", mode3_request(1, 0, kChain, {{69}}),
       [](const auto& r) {
         EXPECT_EQ(r.format, 22u);
         EXPECT_EQ(r.event_id, 486);
         EXPECT_EQ(r.parameter, kChain);
       }},
      {"63", mode1_request(1, {{63}}),
       [](const auto& r) { EXPECT_EQ(r.text, "MSG_SPRINTF_5 Iter 1 uid 0 num_iter 1 4 5"); }},
      {"68", mode1_request(1, {{68}}),
       [](const auto& r) {
         EXPECT_EQ(r.text, "MSG_SPRINTF_8_EXT Iter 1 uid 0 num_iter 1 4 5 6 7 8");
       }},
      {"73", mode1_request(1, {{73}}),
       [](const auto& r) {
         // A mode 1 request has no field for a chain parameter, so the chained kind falls back to
         // 10.
         EXPECT_EQ(r.parameter, 10u);
         EXPECT_EQ(r.payload, filled_body(64));
       }},
  };
  // The cases share buffer id 1, so the newest record is the one checked. The handle is looked up
  // after the run, and the assertions guard the drain and the back() call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_one(c.request);
    ULogHandle* log = diagbuffer_test_get_handle(1);
    ASSERT_NE(log, nullptr);
    const auto records = drain(log);
    ASSERT_FALSE(records.empty());
    c.check(records.back());
  }
  // One check at the end covers the log errors of all the cases.
  EXPECT_EQ(logs().errors(), std::vector<std::string>{});
}

TEST_F(StressKinds, TheRingLogPrintsLandInTheBufferLog) {
  run_one(mode1_request(0x84, {{119}}));
  ULogHandle* log = diagbuffer_test_get_handle(0x84);
  ASSERT_NE(log, nullptr);
  const auto records = drain(log);
  EXPECT_EQ(logs().errors(), std::vector<std::string>{});
  std::vector<uint32_t> formats;
  for (const auto& record : records) formats.push_back(record.format);
  // The expected order follows ring_log_prints: one multipart record, 11 prints with 0 to 10
  // arguments, then seven records of mixed form, 19 in total.
  std::vector<uint32_t> expected = {ULOG_FORMAT_MULTIPART};
  expected.insert(expected.end(), 11, ULOG_FORMAT_PRINTF);
  expected.insert(expected.end(), {ULOG_FORMAT_WORDS, ULOG_FORMAT_BYTES, ULOG_FORMAT_WORDS,
                                   ULOG_FORMAT_STRING, ULOG_FORMAT_VECTOR, ULOG_FORMAT_PRINTF,
                                   ULOG_FORMAT_PRINTF});
  // This has to be an ASSERT, because the fixed indices below rely on both the count and the
  // order.
  ASSERT_EQ(formats, expected);
  EXPECT_EQ(records[0].parts.size(), 3u) << "the multipart record holds its three prints";
  // Record 0 is the multipart one, so the print with n arguments sits at index 1 + n, up to index
  // 11.
  for (size_t n = 0; n <= 10; ++n) {
    EXPECT_EQ(records[1 + n].args.size(), n) << "the print with " << n << " arguments";
  }
  const std::vector<uint32_t> words = {1, 0, 1};
  EXPECT_EQ(records[12].args, words);
  // The byte dump shows 1, 0, 1 as little-endian words.
  EXPECT_EQ(records[13].payload, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(records[14].args, words);
  EXPECT_EQ(records[15].text, "RealTimeString test");
  EXPECT_EQ(records[16].args, words);
  // The width is the element size given to the vector call, sizeof(uint32_t).
  EXPECT_EQ(records[16].width, 4);
  // The value is i << 32 | u, here 0x100000000, which splits into low word 0 and high word 1.
  EXPECT_EQ(records[17].args, (std::vector<uint32_t>{0, 1})) << "a 64-bit argument, low word first";
}

}  // namespace
}  // namespace tp::testing
