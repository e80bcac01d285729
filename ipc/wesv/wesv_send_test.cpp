// Responses and indications through the service framework: one answer per
// transaction, indication ids, flow control until the client resumes, and a
// failed send that must retire its transaction exactly once.
#include <gtest/gtest.h>

#include <cstring>

#include "ipc/wesv/wesv_test_fixture.h"
#include "ipc/wex/wex_test_service.h"

namespace {

using namespace tp::wesvtest;
using tp::wextest::hex;

// Drives the framework's send calls on the test thread and checks the bytes, ids and flags that
// reach the test port. start() registers a ping service, feeds it one request and leaves that
// unanswered, so a test that calls it begins with a live client_ and a pending txn_. The tests
// then answer transactions or send indications, with the port told to fail or hold back messages
// where the case needs it. Handlers and resume callbacks run inside request() or pump(), so the
// place of those calls fixes the order of events.
class WesvSend : public ::testing::Test {
 protected:
  // A ping service whose handlers leave every request pending, with one
  // request of kPeer received; client_ and txn_ name it.
  void start(wex_svc_options options = {}) {
    ASSERT_EQ(svc.start_ping(options), WESV_SUCCESS);
    // The default handler answers a ping at once, which would leave no pending transaction for
    // txn_ to name.
    svc.on_request = [](const HandlerCall&) { return WESV_RESULT_OK; };
    svc.request(ping_request(0x1234));
    client_ = svc.connects().at(0);
    txn_ = svc.calls().at(0).txn;
    svc.port->forget_sent();
  }

  // Raw indication 0x24 of |payload_len| zero bytes.
  uint32_t indicate(uint32_t payload_len = 0) {
    const std::vector<uint8_t> payload(payload_len);
    return wesv_send_indication_ex(client_, WEX_PING_MSG_DATA_IND, payload.data(), payload_len, 0);
  }

  TestService svc;
  wesv_client_handle client_ = 0;
  wesv_txn_handle txn_ = 0;
};

uint16_t txn_id_of(const Sent& sent) {
  wex_msg_header hdr{};
  EXPECT_TRUE(wex_header_parse(sent.bytes.data(), sent.bytes.size(), &hdr));
  return hdr.txn_id;
}

TEST_F(WesvSend, ATransactionIsAnsweredOnce) {
  start();
  // The three refusals have different causes: a message id that is not the request's, a pointer
  // with length zero, and one byte where a whole response structure is expected. None may use up
  // the transaction, or the send_pong() after them would fail.
  EXPECT_EQ(wesv_send_response(txn_, WEX_PING_MSG_DATA, "x", 1), WESV_ERR_UNKNOWN)
      << "another message id leaves the transaction pending";
  EXPECT_EQ(wesv_send_response(txn_, WEX_PING_MSG_PING, "x", 0), WESV_ERR_BAD_ARG);
  EXPECT_EQ(wesv_send_response(txn_, WEX_PING_MSG_PING, "x", 1), WESV_ERR_ENCODE)
      << "not the response's structure size";
  ASSERT_EQ(send_pong(txn_), WESV_SUCCESS);
  EXPECT_EQ(send_pong(txn_), WESV_ERR_UNKNOWN) << "the transaction is gone";

  const auto sent = svc.port->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(txn_id_of(sent[0]), 0x1234);
}

TEST_F(WesvSend, ARawResponseIsSentAsGiven) {
  start();
  // Two TLVs, 14 bytes in all: type 0x02 with four zero bytes, then type 0x10 with the four bytes
  // "abcd". The _ex call takes a payload that is already encoded, so only the header is put in
  // front of it.
  const auto payload = hex("02 04 00 00 00 00 00 10 04 00 61 62 63 64");
  ASSERT_EQ(wesv_send_response_ex(txn_, WEX_PING_MSG_PING, payload.data(),
                                  static_cast<uint32_t>(payload.size()), 0),
            WESV_SUCCESS);
  EXPECT_EQ(svc.port->sent().at(0).bytes, wex_msg(WEX_CONTROL_RESPONSE, 0x1234, 0x20, payload));
}

TEST_F(WesvSend, SixPendingTransactionsAreEachAnsweredWithTheirOwnId) {
  start();
  // Retires the transaction left by start(), so the six requests below are the only ones pending.
  ASSERT_EQ(send_pong(txn_), WESV_SUCCESS);
  svc.port->forget_sent();
  for (uint16_t id = 1; id <= 6; ++id) svc.request(ping_request(id));  // five pooled, one not
  const auto calls = svc.calls();
  ASSERT_EQ(calls.size(), 7u);
  // Answers calls[6] down to calls[1] and skips calls[0], which is already answered. Ids therefore
  // leave as 6, 5, ... 1, which shows that an answer takes its id from its handle and not from
  // arrival order.
  for (size_t i = calls.size(); i-- > 1;) ASSERT_EQ(send_pong(calls[i].txn), WESV_SUCCESS);

  const auto sent = svc.port->sent();
  ASSERT_EQ(sent.size(), 6u);
  for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(txn_id_of(sent[i]), 6 - i);
}

TEST_F(WesvSend, AFailedSendRetiresItsTransactionOnce) {
  start();
  ASSERT_EQ(send_pong(txn_), WESV_SUCCESS);
  svc.port->forget_sent();
  // As a handler does whose answer could not be sent: it reports a failure.
  svc.on_request = [&](const HandlerCall& call) {
    // Armed inside the handler so that the failure hits this answer and no other send.
    svc.port->fail_next_send(WESV_ERR_GONE);
    return send_pong(call.txn) == WESV_SUCCESS ? WESV_RESULT_OK : WESV_RESULT_INTERNAL;
  };
  EXPECT_TRUE(svc.request(ping_request(1)).empty()) << "no error answer after the answer";
  EXPECT_EQ(send_pong(svc.calls().back().txn), WESV_ERR_UNKNOWN);

  // Twice retired, a pooled record would serve two of these at once.
  svc.on_request = [](const HandlerCall&) { return WESV_RESULT_OK; };
  // With start()'s call and the failed one before them, these six are calls 2 to 7 of eight, hence
  // the size() - 6 below.
  for (uint16_t id = 10; id < 16; ++id) svc.request(ping_request(id));
  const auto calls = svc.calls();
  for (size_t i = calls.size() - 6; i < calls.size(); ++i) {
    ASSERT_EQ(send_pong(calls[i].txn), WESV_SUCCESS);
  }
  const auto sent = svc.port->sent();
  ASSERT_EQ(sent.size(), 6u);
  for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(txn_id_of(sent[i]), 10 + i);
}

// The counterpart of a failed send: here encoding fails before anything is sent, because four
// bytes are not the response structure. The transaction is still pending when the handler reports
// its failure, so the framework itself answers with an error.
TEST_F(WesvSend, AResponseThatCannotBeBuiltLeavesTheRequestToBeRefused) {
  ASSERT_EQ(svc.start_ping(), WESV_SUCCESS);
  svc.on_request = [](const HandlerCall& call) {
    const uint8_t short_struct[4] = {};
    return wesv_send_response(call.txn, call.msg_id, short_struct, 4) == WESV_SUCCESS
               ? WESV_RESULT_OK
               : WESV_RESULT_INTERNAL;
  };
  const auto sent = svc.request(ping_request(3));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, error_response(3, 0x20, WEX_PERR_INTERNAL));
}

TEST_F(WesvSend, IndicationsCountFromOneAndWrapPast65535) {
  start();
  wex_ping_data_ind ind{};
  ind.data_len = 2;
  ASSERT_EQ(wesv_send_indication(client_, WEX_PING_MSG_DATA_IND, &ind, sizeof ind), WESV_SUCCESS);
  // Control 0x04, id 1, message 0x24 and payload length 7, each number low byte first; then TLV
  // 0x01 of four bytes holding data_len 2.
  EXPECT_EQ(svc.port->sent().at(0).bytes, hex("04 01 00 24 00 07 00 01 04 00 02 00 00 00"));
  EXPECT_EQ(svc.port->sent().at(0).flags, WESV_SEND_MSG_LIMIT);

  // Three failures at different stages: in the transport, in encoding (4 bytes is not the
  // structure) and in the client lookup. The next good indication must still get id 2.
  svc.port->fail_next_send(WESV_ERR_INTERNAL);
  EXPECT_EQ(indicate(), WESV_ERR_INTERNAL);
  EXPECT_EQ(wesv_send_indication(client_, WEX_PING_MSG_DATA_IND, &ind, 4), WESV_ERR_ENCODE);
  EXPECT_EQ(wesv_send_indication(client_ + 1000, WEX_PING_MSG_DATA_IND, &ind, sizeof ind),
            WESV_ERR_UNKNOWN);
  ASSERT_EQ(indicate(), WESV_SUCCESS);
  EXPECT_EQ(txn_id_of(svc.port->sent().back()), 2) << "failures did not use up an id";

  // The counter is 32 bits wide because a uint16_t would wrap to 0 after 0xFFFF and the loop would
  // not end.
  for (uint32_t id = 3; id <= 0xFFFF; ++id) ASSERT_EQ(indicate(), WESV_SUCCESS);
  EXPECT_EQ(txn_id_of(svc.port->sent().back()), 0xFFFF);
  svc.port->forget_sent();
  ASSERT_EQ(indicate(), WESV_SUCCESS);
  EXPECT_EQ(txn_id_of(svc.port->sent().back()), 1) << "0 is never used";
}

TEST_F(WesvSend, IndicationsWaitUpToTheLimitUntilTheClientResumes) {
  start();
  // While the peer is blocked, accepted messages stay in the port's waiting count, and that is
  // what the limit is measured against.
  svc.port->block(kPeer);
  for (uint32_t i = 0; i < WESV_DEFAULT_MAX_Q_MSGS; ++i) ASSERT_EQ(indicate(), WESV_SUCCESS);
  EXPECT_EQ(indicate(), WESV_ERR_LIMIT) << "the 31st indication";
  ASSERT_EQ(send_pong(txn_), WESV_SUCCESS) << "a response is never refused for the limit";
  // Thirty indications plus the response, which was queued although the limit had been reached.
  EXPECT_EQ(svc.port->waiting(kPeer), WESV_DEFAULT_MAX_Q_MSGS + 1);
  svc.pump();
  EXPECT_TRUE(svc.resumes().empty());

  svc.port->unblock(kPeer);
  const auto sent = svc.port->sent();
  ASSERT_EQ(sent.size(), WESV_DEFAULT_MAX_Q_MSGS + 1);
  EXPECT_EQ(txn_id_of(sent.front()), 1);
  EXPECT_EQ(sent.back().bytes[0], WEX_CONTROL_RESPONSE) << "order is kept";
  // Unblocking alone does not call the service back; the resume is delivered when the service
  // handles its events.
  svc.pump();
  ASSERT_EQ(svc.resumes().size(), 1u);
  EXPECT_EQ(svc.resumes()[0], client_);
  EXPECT_EQ(indicate(), WESV_SUCCESS);
  EXPECT_EQ(txn_id_of(svc.port->sent().back()), WESV_DEFAULT_MAX_Q_MSGS + 1)
      << "the refused indication did not take an id";
}

TEST_F(WesvSend, AByteLimitAddsItsFlagAndIsStrict) {
  wex_svc_options options{};
  options.flags = WEX_SVC_OPT_MAX_Q_BYTES;
  options.max_q_bytes = 1000;
  start(options);
  svc.port->block(kPeer);
  // The header counts towards the byte limit, so it is subtracted to make the whole message 600
  // bytes. With 600 waiting, 400 more gives exactly 1000 and is refused, while 399 gives 999 and
  // fits.
  ASSERT_EQ(indicate(600 - WEX_HEADER_LEN), WESV_SUCCESS);
  EXPECT_EQ(indicate(400 - WEX_HEADER_LEN), WESV_ERR_LIMIT) << "600 + 400 is not below 1000";
  EXPECT_EQ(indicate(399 - WEX_HEADER_LEN), WESV_SUCCESS);
  svc.port->unblock(kPeer);
  // Setting a byte limit does not replace the default message limit, so both flags are passed to
  // the port.
  EXPECT_EQ(svc.port->sent().at(0).flags, WESV_SEND_MSG_LIMIT | WESV_SEND_BYTE_LIMIT);
}

}  // namespace
