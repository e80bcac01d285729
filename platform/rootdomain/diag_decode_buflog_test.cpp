// The decoders of buffer-log records and of subsystem-77 answers refuse
// what the domain must never send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rootdomain/diag_decode_buflog.h"
#include "platform/rootdomain/diag_decode_ulog.h"

namespace tp::sim::diag {
namespace {

using Bytes = std::vector<uint8_t>;

// Emits the low byte of a word first, the order the decoders load: 2 << 16 | 3 becomes 03 00 02
// 00.
Bytes le_words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

// Takes the left side by value, so a chain such as header + body + padding appends to one
// temporary and leaves named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A record of `format` with time stamp `ts` and `body`: its header counts
// the body's bytes, the padding behind them (to 4) does not.
Bytes stamped(uint16_t format, uint32_t ts, const Bytes& body, size_t padding = 0) {
  // 12 is the header word plus the u64 time stamp. A printf body of three words gives 12 + 12 =
  // 24, so its header word is 1 | 24 << 16.
  const auto length = static_cast<uint32_t>(12 + body.size());
  // The 0 is the high half of the u64 time stamp, whose low half is `ts`. Padding goes in last
  // because a nested record has to fill whole words: the two-letter string of the multipart case
  // has length 14 but takes up 16 bytes.
  return le_words({format | length << 16, ts, 0}) + body + Bytes(padding, 0);
}

// Compares the printed line instead of single fields, so one expectation covers both the decoder
// and the description. A change to the wording of describe_buffer_log_record has to be repeated in
// this table.
TEST(BufferLogDecode, RingLogRecordsAreDecoded) {
  const struct {
    const char* what;
    Bytes bytes;
    const char* line;
  } cases[] = {
      {"printf", stamped(1, 5, le_words({0x1000, 7, 0x20})), "printf 0x1000 ts=5 args=[0x7 0x20]"},
      {"printf without arguments", stamped(1, 5, le_words({0x1000})), "printf 0x1000 ts=5 args=[]"},
      {"bytes", stamped(2, 5, {1, 2, 3}), "bytes ts=5 3 bytes: 01 02 03"},
      {"string", stamped(3, 5, {'a', 'b', 'c'}), "string ts=5 \"abc\""},
      {"empty string", stamped(3, 5, {}), "string ts=5 \"\""},
      {"words", stamped(4, 5, le_words({9})), "words ts=5 [0x9]"},
      {"decimal words", stamped(5, 5, le_words({1, 2})), "decimal words ts=5 [0x1 0x2]"},
      {"vector of 16-bit elements",
       stamped(6, 5, le_words({0x2000, 2 << 16 | 3}) + Bytes{1, 0, 2, 0, 0xFF, 0xFF}),
       "vector 0x2000 ts=5 [0x1 0x2 0xffff] w2"},
      {"multipart",
       stamped(7, 5, stamped(3, 6, {'a', 'b'}, 2) + stamped(4, 7, le_words({3}))),
       "multipart ts=5 {string ts=6 \"ab\"} {words ts=7 [0x3]}"},
      {"empty multipart", stamped(7, 5, {}), "multipart ts=5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = decode_buffer_log_record(c.bytes);
    // Leaves the test at the first record that does not decode, since a description of a
    // half-filled value would tell nothing.
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(describe_buffer_log_record(decoded.value), c.line);
  }
}

// Holds one record and a fragment of the message it must provoke; the fragment pins down which
// check refused it while the rest of the wording stays free.
struct BadCase {
  const char* what;
  Bytes bytes;
  const char* error;  // a part of the error
};

TEST(BufferLogDecode, MalformedRecordsAreRefused) {
  // Cases built with stamped() have a header that agrees with their bytes, so they get as far as
  // the field checks; hand-written bytes serve where the header or a single field byte is the
  // point. In "message length disagrees", 0x11 means width 1 and count 1, which needs 20 + 1 = 21
  // bytes while the header says 20. In "vector length disagrees", two 4-byte elements need 12 + 8
  // + 8 = 28 bytes, but one element makes 24.
  const BadCase cases[] = {
      {"shorter than its header", {16, 0, 12, 0, 0}, "shorter than its header"},
      {"length past the bytes", {16, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "outside 12-12"},
      {"other format", {8, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a buffer-log record"},
      {"printf with 11 arguments",
       stamped(1, 5, le_words({0x1000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})), "11 words, not 0-10"},
      {"printf ending inside a word", stamped(1, 5, le_words({0x1000}) + Bytes{1, 2}),
       "ends inside a word"},
      {"words without a word", stamped(4, 5, {}), "0 words, not 1-10"},
      {"bytes without a byte", stamped(2, 5, {}), "0 data bytes"},
      {"string with a NUL", stamped(3, 5, {'a', 0}), "NUL inside"},
      {"vector element size 3", stamped(6, 5, le_words({0x2000, 3 << 16 | 1}) + Bytes{1, 2, 3}),
       "element size 3"},
      {"vector without elements", stamped(6, 5, le_words({0x2000, 4 << 16})), "0 elements"},
      {"vector length disagrees", stamped(6, 5, le_words({0x2000, 4 << 16 | 2, 1})),
       "not 28 for 2 elements"},
      {"nested record past the multipart", stamped(7, 5, le_words({4 | 20 << 16, 0, 0, 1})),
       "runs past the multipart record"},
      {"multipart in a multipart", stamped(7, 5, stamped(7, 6, {})), "multipart record inside"},
      {"bad nested record", stamped(7, 5, stamped(4, 6, {})),
       "nested record at 12: format 4: 0 words"},
      {"message width 0",
       {16, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0, 0, 0},
       "width 0"},
      {"message length disagrees",
       {16, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x11, 0, 0, 0},
       "not 21"},
      {"message kind 2",
       {16, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x10, 2, 0, 0},
       "kind 2"},
      {"text without terminator",
       {20, 0, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'},
       "text without terminator"},
      {"event kind 2", {22, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD8, 6, 2, 0}, "kind 2 above 1"},
      {"event format 22 with a payload",
       {22, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD8, 6, 0, 0, 7}, "1 payload bytes"},
      {"event format 23 without a payload",
       {23, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD8, 6, 0, 0}, "0 payload bytes"},
      {"log payload byte fits no form",
       {21, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 9, 0, 1, 2, 3},
       "fits neither form"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = decode_buffer_log_record(c.bytes);
    // A record accepted by mistake fails here too: its error is empty, and no fragment is found in
    // an empty string.
    EXPECT_NE(decoded.error.find(c.error), std::string::npos) << decoded.error;
  }
}

TEST(UlogAnswerDecode, StaleBytesAndBadLengthsAreRefused) {
  // Two data bytes are counted at offset 8, so the final 0 lies behind them and is tolerated.
  // Decoding this answer first shows that the "stale byte" case below, which differs in that last
  // byte alone, is refused for the 'x' and nothing else.
  Bytes read_answer = {0x4B, 77, 0x05, 0x31, 0, 0, 0, 0, 2, 0, 0, 0, 'a', '\n', 0};
  EXPECT_TRUE(decode_ulog_answer(read_answer).ok());
  const struct {
    const char* what;
    Bytes bytes;
    const char* error;
  } cases[] = {
      {"not subsystem 77", {0x4B, 18, 0, 0}, "not a subsystem-77 answer"},
      {"stale byte behind the read data",
       {0x4B, 77, 0x05, 0x31, 0, 0, 0, 0, 2, 0, 0, 0, 'a', '\n', 'x'},
       "stale byte"},
      {"read length past the answer", {0x4B, 77, 0x05, 0x31, 0, 0, 0, 0, 9, 0, 0, 0, 'a'}, "for data of 9"},
      {"list names with stale bytes",
       {0x4B, 77, 0x04, 0x31, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 'z'},
       "stale bytes behind the names"},
      {"frame whose length disagrees",
       {0x4B, 77, 0x05, 0x31, 4, 0, 0, 0, 6, 0, 0, 0, 0x7E, 1, 9, 0, 'a', 0x7E, 0},
       "frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = decode_ulog_answer(c.bytes);
    // Uses EXPECT, so one wrong message does not hide the results of the cases after it.
    EXPECT_NE(decoded.error.find(c.error), std::string::npos) << decoded.error;
  }
}

}  // namespace
}  // namespace tp::sim::diag
