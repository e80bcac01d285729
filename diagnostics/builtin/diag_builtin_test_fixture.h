// Test fixture of the built-in commands: the started client with its domain
// id and the message rows of the commands' shrunk messages enabled; packets
// go through the simulated "/dev/diag" and the receive thread, or straight
// to the dispatcher as exactly-sized heap copies (so that sanitizers see any
// read past a packet).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "diagnostics/lsm/diag_lsm_test_fixture.h"

namespace tp::testing {

// {0x4B, 18, code} followed by |body|.
inline std::vector<uint8_t> diag18(uint16_t code, const std::vector<uint8_t>& body) {
  return joined({0x4B, 18, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)}, body);
}

// A kind-3 answer: the record kind, then the packet.
inline std::vector<uint8_t> rsp(const std::vector<uint8_t>& packet) {
  return joined({3}, packet);
}

// The error answer to |request|: the code and up to 16 request bytes.
inline std::vector<uint8_t> err(uint8_t code, const std::vector<uint8_t>& request) {
  return joined({3, code}, std::span(request).first(std::min<size_t>(request.size(), 16)));
}

class DiagBuiltinTest : public DiagLsmTest {
 protected:
  using Message = std::vector<uint32_t>;  // id, then the arguments

  // The default configuration's codes.
  static constexpr uint16_t kTestCmd = 0x3001;
  static constexpr uint16_t kV2TestCmd = 0x3002;
  static constexpr uint16_t kDrainCmd = 0x3004;
  static constexpr uint16_t kLegacyBase = 0x3020;
  static constexpr uint16_t kRegTestBase = 0x3040;

  void SetUp() override {
    DiagLsmTest::SetUp();
    driver_.set_msg_mask(7, 0xC);  // rows 2 and 3: messages 0xF8004000 to 0xF8007FF8
    start();
    driver_.raise(DIAG_PD_ID_BIT);
    driver_.wait_idle();
    sent_before_ = driver_.sends().size();
    drained_before_ = drained_now();
  }

  // Serves |packet| through the driver and the receive thread.
  void serve(const Bytes& packet) {
    driver_.inject_command(packet);
    driver_.wait_idle();
  }

  // Dispatches an exactly-sized heap copy of |packet| on this thread.
  static void dispatch_copy(const Bytes& packet) {
    auto copy = std::make_unique<uint8_t[]>(packet.size());
    std::copy(packet.begin(), packet.end(), copy.get());
    diagpkt_process_request(copy.get(), static_cast<uint16_t>(packet.size()));
  }

  // The response and delayed-response packets sent since the last call,
  // each with its record kind (3 or 4) in front.
  std::vector<Bytes> answers() {
    const auto sends = driver_.sends();
    std::vector<Bytes> out;
    for (size_t i = sent_before_; i < sends.size(); ++i) {
      const auto decoded = sim::diag::decode_send_record(sends[i]);
      EXPECT_EQ(decoded.error, "");
      if (decoded.value.kind != 3 && decoded.value.kind != 4) continue;
      Bytes packet = {static_cast<uint8_t>(decoded.value.kind)};
      packet.insert(packet.end(), decoded.value.payload.begin(), decoded.value.payload.end());
      out.push_back(packet);
    }
    sent_before_ = sends.size();
    return out;
  }

  // The shrunk messages sent since the last call.
  std::vector<Message> messages() {
    const size_t now = drained_now();
    std::vector<Message> out;
    const auto drained = driver_.drained();
    for (size_t i = drained_before_; i < now; ++i) {
      const auto& payload = drained[i].payload;
      if (payload[0] != MSG_V4_CMD_CODE) continue;
      const auto m = sim::diag::decode_shrunk_message(payload);
      EXPECT_EQ(m.error, "");
      Message line = {MSG_V4_ID_BASE + (m.value.index << 3)};
      line.insert(line.end(), m.value.args.begin(), m.value.args.end());
      out.push_back(line);
    }
    drained_before_ = now;
    return out;
  }

 private:
  size_t drained_now() {
    driver_.drain();
    return driver_.drained().size();
  }

  size_t sent_before_ = 0;
  size_t drained_before_ = 0;
};

}  // namespace tp::testing
