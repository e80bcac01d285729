// Test fixture of the built-in test commands (the buffer-log test and the
// stress tasks): the started client with every message row of subsystem 7
// enabled, helpers that run a sub-command handler and answer its response,
// and the shrunk messages and buffer-log records as the root domain decodes
// them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "diagnostics/buflog/diagbuffer_test_fixture.h"
#include "diagnostics/buftest/diagbuffer_test_log.h"

namespace tp::testing {

// A shrunk message: its id and arguments.
struct ShrunkMessage {
  uint32_t id;
  std::vector<uint32_t> args;
  bool operator==(const ShrunkMessage&) const = default;
};

inline void PrintTo(const ShrunkMessage& m, std::ostream* os) {
  *os << std::hex << "0x" << m.id << "(";
  for (uint32_t a : m.args) *os << " 0x" << a;
  *os << " )";
}

class DiagBuiltinTest : public BufferLogTest {
 protected:
  // The test command's code as the handlers get it (any code serves).
  static constexpr uint16_t kTestCode = 0x0C00;
  // The rows of messages 0xF8004000-0xF8009FFF: subsystem 7, masks 4, 8, 0x10.
  static constexpr uint32_t kMessageRows = 0x1C;

  void SetUp() override {
    driver_.set_msg_mask(7, kMessageRows);
    BufferLogTest::SetUp();
    // The domain id fetches the masks.
    driver_.raise(DIAG_PD_ID_BIT);
    driver_.wait_idle();
  }

  using SubCommand = void* (*)(const void* request, uint16_t length, uint16_t code);

  // Runs `handler` on an exactly-sized heap copy of `request` and answers its
  // response packet (empty for none).
  Bytes command(SubCommand handler, const Bytes& request) {
    const auto copy = std::make_unique<uint8_t[]>(request.size());
    std::copy(request.begin(), request.end(), copy.get());
    const size_t before = responses().size();
    void* rsp = handler(copy.get(), static_cast<uint16_t>(request.size()), kTestCode);
    if (rsp == nullptr) return {};
    diagpkt_commit(rsp);
    const std::vector<Bytes> all = responses();
    EXPECT_EQ(all.size(), before + 1);
    return all.empty() ? Bytes{} : all.back();
  }

  // The error response `code` to `request`: the code, then its first 16 bytes.
  static Bytes error_response(uint8_t code, const Bytes& request) {
    Bytes out{code};
    out.insert(out.end(), request.begin(), request.begin() + std::min<size_t>(request.size(), 16));
    return out;
  }

  // The shrunk messages drained from the shared ring so far.
  std::vector<ShrunkMessage> messages() {
    driver_.drain();
    std::vector<ShrunkMessage> out;
    for (const sim::DiagDrainedPacket& packet : driver_.drained()) {
      if (packet.payload.empty() || packet.payload[0] != MSG_V4_CMD_CODE) continue;
      const auto m = sim::diag::decode_shrunk_message(packet.payload);
      EXPECT_EQ(m.error, "");
      out.push_back({MSG_V4_ID_BASE + (m.value.index << 3), m.value.args});
    }
    return out;
  }

  // Whether message `id` with `args` was drained.
  bool sent(uint32_t id, const std::vector<uint32_t>& args) {
    const std::vector<ShrunkMessage> all = messages();
    return std::find(all.begin(), all.end(), ShrunkMessage{id, args}) != all.end();
  }
};

}  // namespace tp::testing
