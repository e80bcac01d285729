// The buffer-log test command (mode 2 of sub-command 12) and the
// notification it installs.
#include <gtest/gtest.h>

#include "diagnostics/buftest/diag_builtin_test_fixture.h"

namespace tp::testing {
namespace {

// Each test sends raw request bytes through run(), which commits the handler's packet and returns
// it as the simulated driver received it. The tests then compare that packet byte for byte, and
// look into the log, the driver's records and the drained messages for the side effects.
class BufferLogTestCommand : public DiagBuiltinTest {
 protected:
  // {0x4B, 18, code, 12, 0, 2, id, operation, 0} and the operation's data.
  static Bytes request(uint8_t id, uint8_t operation, const Bytes& data) {
    return joined({0x4B, 18, 0x00, 0x0C, 12, 0, 2, id, operation, 0}, data);
  }
  // An answer starts with the same ten bytes as its request: the header and bytes 4-8 are
  // repeated, and byte 9 is 0 in both. Only the data from byte 10 on differs.
  static Bytes answer(uint8_t id, uint8_t operation, const Bytes& data) {
    return request(id, operation, data);
  }
  Bytes run(const Bytes& r) { return command(diag_lsm_diagbuffer_test_cmd, r); }

  // The extended messages drained from the shared ring so far.
  std::vector<std::string> extended_texts() {
    driver_.drain();
    std::vector<std::string> out;
    for (const sim::DiagDrainedPacket& packet : driver_.drained()) {
      // The ring also carries shrunk messages, which have another command code and are skipped.
      if (packet.payload.empty() || packet.payload[0] != MSG_EXT_CMD_CODE) continue;
      const auto m = sim::diag::decode_extended_message(packet.payload);
      EXPECT_EQ(m.error, "");
      out.push_back(m.value.text + " @" + m.value.file);
    }
    return out;
  }
};

TEST_F(BufferLogTestCommand, CreateAnswersTheSizeAndTheResult) {
  // 0x1000 bytes, little-endian in the request and in the answer.
  EXPECT_EQ(run(request(0x81, 0, {0x00, 0x10, 0, 0})),
            answer(0x81, 0, {0x00, 0x10, 0, 0, DIAGBUFFER_TEST_CREATED}));
  // Two messages come from one request: 0xF8004168 from the command before it creates, 0xF8004160
  // from the creation itself.
  EXPECT_TRUE(sent(0xF8004168, {0x81, 0x1000}));
  EXPECT_TRUE(sent(0xF8004160, {0x81, 0x1000}));
  // The request asks for size 0, yet the answer carries 0x1000, the size of the log made above.
  EXPECT_EQ(run(request(0x81, 0, {0, 0, 0, 0})),
            answer(0x81, 0, {0x00, 0x10, 0, 0, DIAGBUFFER_TEST_EXISTS}));
  // Id 5 lies just past the first range of valid ids, so there is no log whose size could be
  // answered.
  EXPECT_EQ(run(request(5, 0, {0, 0, 0, 0})), answer(5, 0, {0, 0, 0, 0, DIAGBUFFER_TEST_BAD_ID}));
  EXPECT_EQ(run(request(2, 0, {0, 0, 0, 0})),
            answer(2, 0, {0x00, 0x40, 0, 0, DIAGBUFFER_TEST_CREATED}))
      << "size 0 makes the default 16384 bytes";
}

TEST_F(BufferLogTestCommand, DrainModeAnswersTheLogsModeAndTheResult) {
  EXPECT_EQ(run(request(1, 1, {2})), answer(1, 1, {0xFF, 1})) << "no log yet";
  ULogHandle* log = nullptr;
  ASSERT_EQ(diagbuffer_test_create(&log, 1, 0, DIAGBUFFER_TEST_ATTRIBUTES), 0);
  EXPECT_EQ(run(request(1, 1, {2})), answer(1, 1, {2, 0}));
  EXPECT_TRUE(sent(0xF8004170, {1, 2}));
  // The first byte is the mode left from the request before, the second is the low byte of -1.
  EXPECT_EQ(run(request(1, 1, {1})), answer(1, 1, {2, 0xFF})) << "mode 1 is refused (-1)";
  // The newest mode request the driver holds is still the one for mode 2, so the refused mode 1
  // did not reach it.
  EXPECT_EQ(logs().mode_requests().back(),
            (std::pair<const sim::DiagProvidedHandle*, uint8_t>{provided(log), 2}));
}

TEST_F(BufferLogTestCommand, StreamingSetsAndRemovesTheNotification) {
  EXPECT_EQ(run(request(3, 2, {1})), answer(3, 2, {0xFF, 0, 1})) << "no log yet";
  ULogHandle* log = nullptr;
  ASSERT_EQ(diagbuffer_test_create(&log, 3, 0, DIAGBUFFER_TEST_ATTRIBUTES), 0);
  EXPECT_EQ(run(request(3, 2, {1})), answer(3, 2, {0, DIAGBUFFER_TRANSPORT_CIRCULAR, 0}));
  EXPECT_EQ(log->notify_callback, diagbuffer_test_notify_cb);
  EXPECT_TRUE(sent(0xF8004180, {3}));
  // Switch value 7 is neither set nor remove: result 2, with both modes still answered.
  EXPECT_EQ(run(request(3, 2, {7})), answer(3, 2, {0, DIAGBUFFER_TRANSPORT_CIRCULAR, 2}));
  EXPECT_EQ(run(request(3, 2, {0})), answer(3, 2, {0, DIAGBUFFER_TRANSPORT_CIRCULAR, 0}));
  EXPECT_EQ(log->notify_callback, nullptr);
  EXPECT_TRUE(sent(0xF8004178, {3}));
}

TEST_F(BufferLogTestCommand, TheNotificationFollowsTheTransportMode) {
  ULogHandle* log = nullptr;
  ASSERT_EQ(diagbuffer_test_create(&log, 4, 0, DIAGBUFFER_TEST_ATTRIBUTES), 0);
  // 13 bytes prove a regular answer, since an error response to this 11-byte request would have
  // 12: the code and the request.
  ASSERT_EQ(run(request(4, 2, {1})).size(), 13u);
  // A new log is in drain mode 0, so it is moved to mode 2 first; otherwise the change to 0 in the
  // next step could not be seen.
  ASSERT_EQ(diagbuffer_set_drain_mode(log, DIAGBUFFER_DRAIN_MODE_2), 0);
  ASSERT_EQ(diagbuffer_set_stream_mode(log, DIAGBUFFER_TRANSPORT_STREAMING), 0);
  EXPECT_EQ(log->drain_mode, DIAGBUFFER_DRAIN_MODE_0);
  ASSERT_EQ(diagbuffer_set_stream_mode(log, DIAGBUFFER_TRANSPORT_CIRCULAR), 0);
  EXPECT_EQ(log->drain_mode, DIAGBUFFER_DRAIN_MODE_2);
  // The whole list is compared, so each change of transport mode must have sent exactly one
  // message, in this order.
  EXPECT_EQ(extended_texts(),
            (std::vector<std::string>{
                "Notify Callback (buffer DBUF_TEST_4) : Set to streaming mode "
                "@diagbuffer_test_config_common",
                "Notify Callback (buffer DBUF_TEST_4) : Set to circular mode "
                "@diagbuffer_test_config_common"}));
  diagbuffer_test_notify_cb(log, 5);
  EXPECT_EQ(log->drain_mode, DIAGBUFFER_DRAIN_MODE_2) << "another mode changes nothing";
}

TEST_F(BufferLogTestCommand, ShortOrUnknownRequestsAreRefused) {
  // Each request misses its limit by as little as possible: 8 bytes where the operation needs 9,
  // 13 where create needs 14, 10 where the other two need 11. Operation 3 is the first unknown
  // code and is long enough, so only the code can be the reason. All are shorter than 16 bytes, so
  // the error response repeats them whole.
  const struct {
    const char* what;
    Bytes request;
    uint8_t error;
  } cases[] = {
      {"no operation", {0x4B, 18, 0x00, 0x0C, 12, 0, 2, 1}, DIAGPKT_ERR_BAD_LENGTH},
      {"create without its size", request(1, 0, {0, 0, 0}), DIAGPKT_ERR_BAD_LENGTH},
      {"drain mode without its mode", request(1, 1, {}), DIAGPKT_ERR_BAD_LENGTH},
      {"streaming without its switch", request(1, 2, {}), DIAGPKT_ERR_BAD_LENGTH},
      {"operation 3", request(1, 3, {0}), DIAGPKT_ERR_BAD_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.request), error_response(c.error, c.request));
  }
  // Id 1 is used in every case, so an empty slot shows that no refused request created a log.
  EXPECT_EQ(diagbuffer_test_get_handle(1), nullptr);
}

}  // namespace
}  // namespace tp::testing
