// Answers to the host's commands, described by their subsystem's decoder or
// the generic one.
#include "platform/start/diag_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A kind-3 send record carrying `packet`.
Bytes response_record(const Bytes& packet) {
  // The size is stored in one byte with zeros above it, so a packet here must stay within 255
  // bytes.
  const auto n = static_cast<uint8_t>(packet.size());
  Bytes record = {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0xD0, 0xAD, 0xDE,
                  n,    0, 0, 0, n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0};
  record.insert(record.end(), packet.begin(), packet.end());
  record.insert(record.end(), {0xDE, 0xAD});
  return record;
}

TEST(DiagAnswer, EachAnswerGetsItsSubsystemsTextOrTheGenericLine) {
  struct Case {
    const char* what;
    Bytes packet;
    const char* decoded;  // behind the generic line; null: the generic line alone
  };
  // Codes stand low byte first, so 0x03, 0x12 is code 0x1203: command 3 for image 0x12. In the
  // refused case 0x13 is the error and the echoed request follows it, which puts the kind, 1, at
  // offset 4 of the body. The last case echoes a single byte, too short for a subsystem header, so
  // no decoder is looked up.
  const Case cases[] = {
      {"crash injection accepted", {0x4B, 37, 0x03, 0x12},
       "crash injection of image 0x12 accepted (or a crash was already pending)"},
      {"crash injection refused", {0x13, 0x4B, 37, 0x03, 0x12, 0x01},
       "crash injection of image 0x12 refused: kind 1 is not 0, 2, 3 or 4, or the crash timer "
       "could not be armed"},
      {"another command of subsystem 37", {0x4B, 37, 0x04, 0x12}, "not the crash-injection command"},
      {"a ring-log answer, at any command base", {0x4B, 77, 0x00, 0x31, 1, 0, 0, 0, 0, 0, 0, 0},
       "version: version 1.0"},
      {"a subsystem without a decoder", {0x4B, 18, 0x02, 0x01, 0xAA}, nullptr},
      {"an error answer to a plain command", {0x13, 0x7F}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes record = response_record(c.packet);
    const std::string generic = tp::sim::diag::describe_send_record(record);
    // The generic part is computed, not spelled out, so a change in its wording does not break
    // this test.
    EXPECT_EQ(tp::sim::describe_diag_answer(record),
              c.decoded == nullptr ? generic : generic + ": " + c.decoded);
  }
}

TEST(DiagAnswer, DecodersAreFoundBySubsystemAndCodeRange) {
  // Asserted first because the next check dereferences the row.
  ASSERT_NE(tp::sim::find_diag_answer_decoder(37, 0x1203), nullptr);
  EXPECT_EQ(tp::sim::find_diag_answer_decoder(37, 0x1203)->decode,
            &tp::sim::describe_crash_injection_answer);
  EXPECT_EQ(tp::sim::find_diag_answer_decoder(36, 0x1203), nullptr);
}

}  // namespace
