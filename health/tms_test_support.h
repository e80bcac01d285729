// Test helpers for the health logs: the records a "TMS" log holds, and the
// shrunk messages that reached the simulated root domain, as (id, arguments).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/ulog/ulog_testing.h"
#include "diagnostics/ring/diag_ring_test_fixture.h"
#include "health/health.h"

namespace tp::tms::testing {

struct LogRecord {
  uint32_t format;              // ULOG_FORMAT_PRINTF or ULOG_FORMAT_STRING
  std::string text;             // the printf format, or the string's characters
  std::vector<uint32_t> words;  // the printf record's argument words
};

// Every record of the log `name` (none when the log does not exist).
inline std::vector<LogRecord> records_on(const char* name) {
  std::vector<LogRecord> out;
  const ULogHandle* log = ULogCore_FindByName(name);
  if (log == nullptr) return out;
  constexpr size_t kBodyAt = 12;  // header and time stamp
  for (const ulog::testing::Bytes& bytes : ulog::testing::records_of(log)) {
    LogRecord record{ulog_header_format(load_le32(bytes.data())), {}, {}};
    if (record.format == ULOG_FORMAT_PRINTF) {
      const void* format = image_deref(load_le32(bytes.data() + kBodyAt));
      record.text = format != nullptr ? static_cast<const char*>(format) : "<no format>";
      for (size_t at = kBodyAt + 4; at + 4 <= bytes.size(); at += 4) {
        record.words.push_back(load_le32(bytes.data() + at));
      }
    } else {
      record.text.assign(bytes.begin() + kBodyAt, bytes.end());
    }
    out.push_back(record);
  }
  return out;
}

// The text an image reference word of a printf record points to.
inline std::string text_at(uint32_t ref) {
  const void* text = image_deref(ref);
  return text != nullptr ? static_cast<const char*>(text) : "<not in the image>";
}

struct Message {
  uint32_t id;
  std::vector<uint32_t> args;
  bool operator==(const Message&) const = default;
};

inline void PrintTo(const Message& m, std::ostream* os) {
  *os << std::hex << "0x" << m.id << " (" << ::testing::PrintToString(m.args) << ")";
}

// The shared diagnostics ring with the message rows of the health ids
// enabled: 0xF800C000.. (subsystem 100, mask 0x4) and 0xF800E000.. (mask 0x8).
class HealthRingTest : public tp::testing::RingTest {
 protected:
  HealthRingTest() : RingTest(4096) {}
  void SetUp() override {
    RingTest::SetUp();
    enable_messages(TMS_EXT_MSG_SSID, 0xC);
  }

  // The shrunk messages drained so far.
  std::vector<Message> messages() {
    driver_.drain();
    std::vector<Message> out;
    for (const sim::DiagDrainedPacket& packet : driver_.drained()) {
      if (packet.payload[0] != MSG_V4_CMD_CODE) continue;
      const auto m = sim::diag::decode_shrunk_message(packet.payload);
      EXPECT_EQ(m.error, "");
      out.push_back({MSG_V4_ID_BASE + (m.value.index << 3), m.value.args});
    }
    return out;
  }

  // The extended messages drained so far.
  std::vector<sim::diag::ExtendedMessage> extended_messages() {
    driver_.drain();
    std::vector<sim::diag::ExtendedMessage> out;
    for (const sim::DiagDrainedPacket& packet : driver_.drained()) {
      if (packet.payload[0] != MSG_EXT_CMD_CODE) continue;
      const auto m = sim::diag::decode_extended_message(packet.payload);
      EXPECT_EQ(m.error, "");
      out.push_back(m.value);
    }
    return out;
  }
};

}  // namespace tp::tms::testing
