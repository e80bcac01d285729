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

struct BadCase {
  const char* what;
  Bytes bytes;
  const char* error;  // a part of the error
};

TEST(BufferLogDecode, MalformedRecordsAreRefused) {
  const BadCase cases[] = {
      {"shorter than its header", {16, 0, 12, 0, 0}, "shorter than its header"},
      {"length past the bytes", {16, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "outside 12-12"},
      {"other format", {4, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a buffer-log record"},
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
    EXPECT_NE(decoded.error.find(c.error), std::string::npos) << decoded.error;
  }
}

TEST(UlogAnswerDecode, StaleBytesAndBadLengthsAreRefused) {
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
    EXPECT_NE(decoded.error.find(c.error), std::string::npos) << decoded.error;
  }
}

}  // namespace
}  // namespace tp::sim::diag
