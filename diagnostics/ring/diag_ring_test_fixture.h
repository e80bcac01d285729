// Test fixture of the shared ring: a simulated "/dev/diag" opened and its
// ring mapped as the client's start-up maps it.  The test plays the root
// domain: it moves the head and tail words when a case needs a position,
// drains through the driver (which decodes every slot with the shared
// decoder) and reads what came out.  Drain requests are only counted; the
// test drains when it chooses.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "platform/rootdomain/diag_driver.h"
#include "platform/sim/driver.h"

namespace tp::testing {

class RingTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kPid = 0x4D2;

  RingTest(uint32_t ring_bytes = 1024, uint32_t drain_threshold = 4096)
      : ring_bytes_(ring_bytes), driver_(settings(drain_threshold)) {}

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sim::register_driver(sim::kDiagDevicePath, &driver_);
    diag_dak_handle = velo_dak_open(sim::kDiagDevicePath);
    ASSERT_GE(diag_dak_handle.load(), 16);
    ASSERT_EQ(diag_dak_get_mpd_buf(&diagmpd_buf, ring_bytes_, kPid), 0);
    hdr_ = diagmpd_buf;
    data_ = diagbuf_mpd_data(hdr_);
  }

  void TearDown() override {
    EXPECT_EQ(driver_.errors(), std::vector<std::string>{})
        << "the root domain saw malformed traffic";
    velo_dak_close(diag_dak_handle);
    diag_dak_handle = -1;
    diagmpd_buf = nullptr;
    sim::unregister_driver(&driver_);
    sim::clear_failures();
  }

  // Root-domain side: place head and tail.
  void set_positions(uint32_t head_word, uint32_t tail) {
    std::atomic_ref<uint32_t>(hdr_->head_with_wrap).store(head_word);
    std::atomic_ref<uint32_t>(hdr_->tail).store(tail);
  }
  uint32_t head_word() const { return std::atomic_ref<uint32_t>(hdr_->head_with_wrap).load(); }
  // The first word (header and length) of the slot at |index|.
  uint32_t word_at(uint32_t index) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(data_ + index)).load();
  }
  // Offset of a payload from the start of the data area.
  uint32_t index_of(const void* payload) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(payload) - data_);
  }
  uint32_t drain_requests() const { return driver_.calls(sim::kDiagMethodDrainNotify); }

  // Enables the gating rows of subsystem |ssid| for |mask| as the receive
  // thread would after the root domain changed its masks.
  void enable_messages(uint16_t ssid, uint32_t mask) {
    driver_.set_msg_mask(ssid, mask);
    ASSERT_EQ(msg_mask_init(), 1);
    ASSERT_EQ(msg_mask_update(), 1);
  }

  // The shrunk messages drained so far, decoded.
  std::vector<sim::diag::ShrunkMessage> drained_messages() const {
    std::vector<sim::diag::ShrunkMessage> out;
    for (const sim::DiagDrainedPacket& packet : driver_.drained()) {
      const auto message = sim::diag::decode_shrunk_message(packet.payload);
      EXPECT_EQ(message.error, "");
      out.push_back(message.value);
    }
    return out;
  }

  static sim::DiagDriver::Settings settings(uint32_t drain_threshold) {
    sim::DiagDriver::Settings s;
    s.drain_threshold = drain_threshold;
    s.drain_on_notify = false;
    return s;
  }

  const uint32_t ring_bytes_;
  sim::DiagDriver driver_;
  diagbuf_mpd_hdr* hdr_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace tp::testing
