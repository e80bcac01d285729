// Events over the simulated "/dev/diag": the record sent with method 258,
// the per-stream masks fetched with control request 5, and the refusals.
// The golden is worked out by hand from the record layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/ring/diag_ring_test_fixture.h"
#include "platform/sim/kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// As a bit position in a stream's mask, 0x123 is 291: 291 / 8 = 36 remainder 3, so bit 3 of byte
// 36.
constexpr uint16_t kId = 0x123;

class Events : public tp::testing::RingTest {
 protected:
  // The base set-up runs first and TearDown undoes the steps in reverse, so the response pool is
  // freed while the ring fixture is still up.
  void SetUp() override {
    RingTest::SetUp();
    ASSERT_EQ(diagpkt_rsp_pool_init(), 1);
    ASSERT_EQ(event_mask_init(), 1);
  }
  void TearDown() override {
    diagpkt_rsp_pool_free();
    RingTest::TearDown();
  }

  // Streams are named by their bit value (1, 2, 4), not by an index. Setting the bit in the
  // simulated driver changes nothing for the client until event_mask_update fetches that stream's
  // mask.
  void enable_event(uint8_t stream, uint16_t id) {
    driver_.set_event_mask(stream, id, true);
    ASSERT_EQ(event_mask_update(stream), 1);
  }

  std::vector<tp::sim::diag::SendRecord> events() const {
    std::vector<tp::sim::diag::SendRecord> out;
    for (const Bytes& record : driver_.sends()) {
      const auto decoded = tp::sim::diag::decode_send_record(record);
      // EXPECT rather than ASSERT, because ASSERT needs a function returning void; a record that
      // fails to decode marks the test failed and the loop goes on.
      EXPECT_EQ(decoded.error, "");
      if (decoded.value.kind == tp::sim::diag::kRecordEvent) out.push_back(decoded.value);
    }
    return out;
  }
};

TEST_F(Events, AnEventWithExtraAndPayloadMatchesTheGolden) {
  enable_event(1, kId);
  enable_event(4, kId);
  const uint32_t extra = 0xCAFEF00D;
  const uint8_t payload[] = {0xA1, 0xA2, 0xA3};
  ASSERT_EQ(event_report_payload_ex(kId, 3, payload, EVENT_KIND_EXTRA, &extra), 1);
  // Kind 0, 9 zero bytes, streams 1 and 4, extra flag and word, id, time
  // stamp 0 (no time base here), length, payload.
  const Bytes golden = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 1, 0,
                        0x0D, 0xF0, 0xFE, 0xCA, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        3, 0xA1, 0xA2, 0xA3};
  ASSERT_EQ(driver_.sends().size(), 1u);
  EXPECT_EQ(driver_.sends()[0], golden);
}

TEST_F(Events, StreamsAreTheMasksThatHaveTheId) {
  enable_event(4, kId);
  ASSERT_EQ(event_report(kId), 1);
  enable_event(2, 4095);
  EXPECT_EQ(event_report(4095), 1) << "bit 7 of byte 511";
  EXPECT_EQ(event_report(4096), 0);
  // Id 0x124 is bit 4 of byte 36, right beside the enabled bit 3, so a test of the whole byte
  // would wrongly accept it.
  EXPECT_EQ(event_report(kId + 1), 0) << "no stream has it";
  const auto sent = events();
  // Two records for four calls: the refused ids 4096 and 0x124 sent nothing.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].stream_mask, 0x4) << "stream 4 only";
  EXPECT_EQ(sent[1].event_id, 4095u);
  EXPECT_EQ(sent[1].stream_mask, 0x2);
}

TEST_F(Events, RefusalsSendNothing) {
  enable_event(1, kId);
  const uint32_t extra = 1;
  const Bytes big(256, 0x5A);
  EXPECT_EQ(event_report_ex(kId, EVENT_KIND_EXTRA, nullptr), 0) << "kind 1 without extra";
  EXPECT_EQ(event_report_ex(kId, 2, &extra), 0) << "kind 2";
  EXPECT_EQ(event_report_payload(kId, 256, big.data()), 0) << "256 bytes do not fit the length byte";
  // The handle is put back before the last report, which must reach the driver.
  const int32_t handle = diag_dak_handle.exchange(-1);
  EXPECT_EQ(event_report(kId), 0) << "closed device";
  diag_dak_handle = handle;
  EXPECT_TRUE(driver_.sends().empty());
  // Runs after the check for no sends, since this one does send. Its success shows that the id was
  // enabled all along and the refusals came from their arguments or the closed device.
  EXPECT_EQ(event_report_payload(kId, 255, big.data()), 1) << "255 bytes do";
}

TEST_F(Events, AShortSendIsAFailure) {
  enable_event(1, kId);
  tp::sim::fail_method(tp::sim::kDiagDevicePath, tp::sim::kDiagMethodSend, 10);
  EXPECT_EQ(event_report(kId), 0);
  tp::sim::fail_method(tp::sim::kDiagDevicePath, tp::sim::kDiagMethodSend, -1);
  EXPECT_EQ(event_report(kId), 0);
  // Succeeds with nothing reset: each injected result served one send only.
  EXPECT_EQ(event_report(kId), 1);
}

TEST_F(Events, AReusedPoolBufferLeavesNoOldBytes) {
  enable_event(1, kId);
  // Dirty every pool-1 buffer, as an earlier response would.
  std::vector<void*> buffers;
  // The buffers are held until the loop ends, so each allocation gives a different one; freeing
  // inside the loop could dirty the same buffer repeatedly.
  while (void* b = diagpkt_buf_alloc(64, 1)) {
    std::memset(b, 0xEE, 64);
    buffers.push_back(b);
    if (buffers.size() == 10) break;
  }
  for (void* b : buffers) diagpkt_buf_free(b, 1);
  ASSERT_EQ(event_report_payload(kId, 4, nullptr), 1);
  const auto sent = events();  // the decoder checks bytes 4-12
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, Bytes(4, 0)) << "no payload given: zeros, not old bytes";
}

TEST_F(Events, MaskUpdatesAnswerForTheirStreamOnly) {
  EXPECT_EQ(event_mask_check_any(1), 0);
  enable_event(1, 7);
  EXPECT_EQ(event_mask_check_any(1), 1);
  EXPECT_EQ(event_mask_check_any(2), 0);
  EXPECT_EQ(diag_mask_changed_flags.load() & 0x1, 0x1u);
  // 3 is 1 | 2, a combination and not a single stream, so it is refused.
  EXPECT_EQ(event_mask_update(3), 0);
  // The latest request is still the one for stream 1, which shows that the refused stream 3 sent
  // none.
  const auto control = driver_.controls().back();
  EXPECT_EQ(control.code, DIAG_IOCTL_EVENT_MASK);
  EXPECT_EQ(control.input_length, 1u) << "the stream in the input length";
  EXPECT_EQ(control.output_length, EVENT_MASK_BYTES);
  driver_.set_control_answer(DIAG_IOCTL_EVENT_MASK, {0, {}, -1});
  EXPECT_EQ(event_mask_update(1), 0);
  EXPECT_EQ(event_mask_check_any(1), 1) << "a failed request keeps the mask";
  // The answer carries a full mask of ones, so id 8 would become enabled if the update stored it
  // despite the failure.
  driver_.set_control_answer(DIAG_IOCTL_EVENT_MASK, {0x100, Bytes(512, 0xFF), 512});
  EXPECT_EQ(event_mask_update(1), 0) << "a result whose low byte is 0 is a failure";
  EXPECT_EQ(event_report(8), 0) << "and keeps the mask";
  // Only 1 of the 512 bytes counts as returned: ids 0 to 7 are enabled, while id 8, bit 0 of byte
  // 1, stays clear.
  driver_.set_control_answer(DIAG_IOCTL_EVENT_MASK, {1, Bytes(512, 0xFF), 1});
  ASSERT_EQ(event_mask_update(1), 1);
  EXPECT_EQ(event_report(7), 1) << "byte 0 was written";
  EXPECT_EQ(event_report(8), 0) << "the rest reads as zero";
}

TEST(EventMaskBits, IdsMapToTheirByteAndBit) {
  uint8_t mask[EVENT_MASK_BYTES] = {};
  // 4095 / 8 = 511 remainder 7, hence 0x80 in the last byte. 4094 is bit 6 of the same byte, and
  // 4096 would fall in byte 512, past the end of the array.
  mask[511] = 0x80;
  EXPECT_EQ(event_mask_bit_test(mask, 4095), 1);
  EXPECT_EQ(event_mask_bit_test(mask, 4094), 0);
  EXPECT_EQ(event_mask_bit_test(mask, 4096), 0);
}

}  // namespace
