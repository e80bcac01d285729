// The ping service as peers on other nodes see it: started by the
// frameworks' start-up, reached through the simulated router and served on
// its task "WEX_PING_SVC".
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "core/core.h"
#include "ipc/ipc.h"
#include "ipc/wesv/wesv_test_fixture.h"
#include "ipc/wex/wex_test_service.h"
#include "platform/rootdomain/ipc_router.h"
#include "tasks/tasks_test_support.h"

namespace {

using tp::sim::ipc_router_driver;
using tp::sim::IpcRouterAddress;
using tp::wesvtest::wex_msg;
using tp::wextest::hex;
using Bytes = std::vector<uint8_t>;

// Drives the real ping task with raw messages from simulated peers and compares the bytes or
// headers that come back. The fixture installs the router driver, starts the framework and waits
// until the service is announced; each test then sends through send() or request() and reads the
// answers in order. Holding a peer lets its queue fill, which is how the tests make a burst pause.
// The last tests use the local client library and a repeated start-up instead.
wex_msg_header header_of(const Bytes& msg) {
  wex_msg_header hdr{};
  EXPECT_TRUE(wex_header_parse(msg.data(), msg.size(), &hdr));
  return hdr;
}

// The error response to |msg_id| of transaction |txn| with protocol |error|.
Bytes error_response(uint16_t txn, uint16_t msg_id, uint16_t error) {
  // The result TLV holds two 16-bit values, low byte first: result 1 for failure, then the error
  // code.
  return wex_msg(WEX_CONTROL_RESPONSE, txn, msg_id,
                 {0x02, 0x04, 0x00, 0x01, 0x00, static_cast<uint8_t>(error),
                  static_cast<uint8_t>(error >> 8)});
}

// An echo request carrying |n| bytes counting up from 0.
Bytes echo_request(uint16_t txn, uint16_t msg_id, uint32_t n) {
  // The TLV length counts the two bytes of the data count as well. For n = 8193 the length is
  // 8195, so the TLV starts 01 03 20 01 20.
  Bytes tlv = {0x01, static_cast<uint8_t>((n + 2) & 0xFF), static_cast<uint8_t>((n + 2) >> 8),
               static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
  for (uint32_t i = 0; i < n; ++i) tlv.push_back(static_cast<uint8_t>(i));
  return wex_msg(WEX_CONTROL_REQUEST, txn, msg_id, tlv);
}

// A burst request with TLV 0x10 (count) and 0x11 (size) when non-zero.
Bytes burst_request(uint16_t txn, uint16_t count, uint16_t size = 0) {
  Bytes tlvs;
  // Zero means "leave the TLV out", so this helper cannot send an explicit count of zero.
  if (count != 0) {
    tlvs.insert(tlvs.end(),
                {0x10, 0x02, 0x00, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
  }
  if (size != 0) {
    tlvs.insert(tlvs.end(),
                {0x11, 0x02, 0x00, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)});
  }
  return wex_msg(WEX_CONTROL_REQUEST, txn, WEX_PING_MSG_IND_REQUEST, tlvs);
}

class PingService : public tp::tasks_test::TimerTest {
 protected:
  void SetUp() override {
    TimerTest::SetUp();
    // The order matters: the driver must be in place before the router reader starts, and both
    // before the framework starts the service that registers through them.
    tp::sim::install_ipc_router_driver();
    ipc_router_dak_reader_init();
    wex_framework_init();
    // The service registers from its own task, so its address is unknown until then. A failure
    // here ends SetUp, and the test body is skipped.
    ASSERT_TRUE(wait_for_service());
    peer_ = router().add_peer(1);
  }

  static tp::sim::IpcRouterDriver& router() { return ipc_router_driver(); }

  // The ping task registers on its own: waits until it is announced.
  bool wait_for_service() {
    const auto server = router().wait_for_server(WEX_PING_SERVICE_ID, WEX_PING_IDL_MAJOR, 0xFF);
    if (server) server_ = *server;
    return server.has_value();
  }

  IpcRouterAddress service() const { return {server_.node, server_.port}; }

  void send(const Bytes& msg, IpcRouterAddress from = {}) {
    // A node of 0 stands for the default peer, so only other peers need to be passed. A failed
    // assertion leaves this helper, not the calling test.
    ASSERT_EQ(router().peer_send(from.node == 0 ? peer_ : from, service(), msg), 0);
  }
  Bytes receive(IpcRouterAddress at = {}) {
    // Takes the next message queued for that peer, whatever its kind. If none arrives the test is
    // marked failed and an empty message is returned.
    auto got = router().peer_receive(at.node == 0 ? peer_ : at);
    EXPECT_TRUE(got.has_value()) << "the peer must get an answer";
    return got ? got->bytes : Bytes{};
  }
  // Fits only when nothing else is waiting for the default peer, since the next message is taken
  // as the answer.
  Bytes request(const Bytes& msg) {
    send(msg);
    return receive();
  }
  // Receives |n| indications and checks their ids run from |first|.
  void expect_indications(uint32_t n, uint16_t first, uint32_t data_len, IpcRouterAddress at = {}) {
    for (uint32_t i = 0; i < n; ++i) {
      const Bytes ind = receive(at);
      const wex_msg_header hdr = header_of(ind);
      ASSERT_EQ(hdr.control, WEX_CONTROL_INDICATION);
      EXPECT_EQ(hdr.msg_id, WEX_PING_MSG_DATA_IND);
      // Ids must run without gaps, so a lost, repeated or reordered indication shows up here.
      EXPECT_EQ(hdr.txn_id, first + i);
      // TLV 0x01: 16-bit count and the data.
      EXPECT_EQ(hdr.payload_len, 3 + 2 + data_len);
      // The seven-byte header and the three-byte TLV header put the count at offset 10, low byte
      // first.
      EXPECT_EQ(ind[10] | ind[11] << 8, static_cast<int>(data_len));
    }
  }

  // The service task handles requests in order: once another peer's ping
  // is answered, everything sent before it has been handled.
  void served_after_what_was_sent() {
    // A separate peer is needed because the default one may be held and would then not receive its
    // answer.
    const IpcRouterAddress probe = router().add_peer(5);
    send(hex("00 07 00 20 00 00 00"), probe);
    EXPECT_EQ(header_of(receive(probe)).msg_id, WEX_PING_MSG_PING);
  }

  tp::sim::IpcRouterServer server_{};
  IpcRouterAddress peer_{};
};

TEST_F(PingService, PingAnswersPong) {
  // The response payload is 0x0E = 14 bytes: seven for the result TLV and seven for pong. The
  // optional service name is not sent.
  EXPECT_EQ(request(hex("00 01 00 20 00 07 00 01 04 00 70 69 6E 67")),
            hex("02 01 00 20 00 0E 00 02 04 00 00 00 00 00 10 04 00 70 6F 6E 67"));
}

TEST_F(PingService, RegistersWithTheDefaultInstanceWithoutItsNode) {
  // The high byte is the default instance 6; the low byte equals the IDL major version 1.
  EXPECT_EQ(server_.instance, 0x0601u);
  EXPECT_NE(ULogCore_FindByName(WEX_PING_ERR_LOG_NAME), nullptr);
}

TEST_F(PingService, CommonMessagesAreNotSupported) {
  // The service object lists both common messages, but the answer is still an error.
  EXPECT_EQ(request(wex_msg(WEX_CONTROL_REQUEST, 5, WEX_MSG_SUPPORTED_MSGS, {})),
            error_response(5, WEX_MSG_SUPPORTED_MSGS, WEX_PERR_NOT_SUPPORTED));
  EXPECT_EQ(request(wex_msg(WEX_CONTROL_REQUEST, 6, WEX_MSG_SUPPORTED_FIELDS,
                            {0x01, 0x02, 0x00, 0x20, 0x00})),
            error_response(6, WEX_MSG_SUPPORTED_FIELDS, WEX_PERR_NOT_SUPPORTED));
}

TEST_F(PingService, EchoesWholeOrRefusesTooMuch) {
  struct Case {
    uint16_t msg_id;
    uint32_t n;
    uint16_t error;  // 0: echoed
  };
  uint16_t txn = 1;
  // Covers an empty echo, both maxima, and one byte above the smaller maximum.
  for (const Case& c : {Case{WEX_PING_MSG_DATA, 0, 0}, Case{WEX_PING_MSG_DATA, 8192, 0},
                        Case{WEX_PING_MSG_LARGE_DATA, 65000, 0},
                        Case{WEX_PING_MSG_DATA, 8193, WEX_PERR_ARG_TOO_LONG}}) {
    const Bytes req = echo_request(txn, c.msg_id, c.n);
    const Bytes resp = request(req);
    if (c.error != 0) {
      EXPECT_EQ(resp, error_response(txn, c.msg_id, c.error)) << c.n;
    } else {
      // Result TLV, then TLV 0x10 with the request's TLV 0x01 value.
      Bytes expected =
          wex_msg(WEX_CONTROL_RESPONSE, txn, c.msg_id, {0x02, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
      expected.push_back(0x10);
      // Skips the seven header bytes and the TLV type, so the length, count and data are taken
      // over unchanged.
      expected.insert(expected.end(), req.begin() + 8, req.end());
      // The header was built for the result TLV alone, so its payload length must be set again.
      // For n = 0 it is 7 + 5 = 12.
      tp::store_le16(expected.data() + 5, static_cast<uint16_t>(expected.size() - 7));
      EXPECT_EQ(resp, expected) << c.n;
    }
    ++txn;
  }
}

TEST_F(PingService, BurstWithoutTlvsSendsTenIndications) {
  const Bytes resp = request(hex("00 04 00 23 00 00 00"));
  EXPECT_EQ(resp, hex("02 04 00 23 00 07 00 02 04 00 00 00 00 00"));
  expect_indications(10, 1, 32);
}

TEST_F(PingService, BurstPausesAtTheQueueLimitAndFinishesOnRelease) {
  router().peer_hold(peer_, true);
  send(burst_request(1, 40));
  // The burst must have reached the full queue before the peer is released; otherwise it might run
  // through without ever pausing.
  served_after_what_was_sent();
  router().peer_hold(peer_, false);
  EXPECT_EQ(header_of(receive()).control, WEX_CONTROL_RESPONSE);
  // 30 messages waited (the response and 29 indications); the resume sends the rest.
  expect_indications(40, 1, 32);
}

TEST_F(PingService, SecondBurstWhilePendingIsRefusedAndTheFirstGoesOn) {
  router().peer_hold(peer_, true);
  send(burst_request(1, 40));
  // Arrives while the first burst still has 11 indications to send, so it must be refused without
  // disturbing that burst.
  send(burst_request(2, 5));
  served_after_what_was_sent();
  router().peer_hold(peer_, false);
  EXPECT_EQ(header_of(receive()).txn_id, 1);
  // The first response and these 29 indications were queued before the refusal, so they come out
  // ahead of it. The remaining 11 follow with ids from 30, which makes 40 in all.
  expect_indications(29, 1, 32);
  EXPECT_EQ(receive(), error_response(2, WEX_PING_MSG_IND_REQUEST, WEX_PERR_INTERNAL));
  expect_indications(11, 30, 32);
}

TEST_F(PingService, BurstSizeAboveTheIndicationMaximumIsRefusedFirst) {
  EXPECT_EQ(request(burst_request(3, 2, 8193)),
            error_response(3, WEX_PING_MSG_IND_REQUEST, WEX_PERR_INTERNAL));
  // The largest allowed size works right after the refusal, and its ids start at 1: the refused
  // request left no burst pending and used up no id.
  EXPECT_EQ(request(burst_request(4, 2, 8192)), hex("02 04 00 23 00 07 00 02 04 00 00 00 00 00"));
  expect_indications(2, 1, 8192);
}

TEST_F(PingService, PeerClosingMidBurstFreesItsBurst) {
  router().peer_hold(peer_, true);
  send(burst_request(1, 40));
  served_after_what_was_sent();
  // Closes the peer while its burst is paused with indications still unsent.
  router().peer_close(peer_);
  // The service goes on serving others (ASan sees the burst's indication freed).
  peer_ = router().add_peer(2);
  EXPECT_EQ(header_of(request(hex("00 09 00 20 00 00 00"))).txn_id, 9);
}

TEST_F(PingService, TwoPeersBurstingAtOnceKeepTheirOwnIds) {
  const IpcRouterAddress other = router().add_peer(2);
  send(burst_request(1, 20));
  send(burst_request(1, 20), other);
  // Each peer has its own reader, so both streams are drained at once. Both expect ids from 1,
  // because the numbering belongs to the client and not to the service.
  std::thread second([&] {
    EXPECT_EQ(header_of(receive(other)).control, WEX_CONTROL_RESPONSE);
    expect_indications(20, 1, 32, other);
  });
  EXPECT_EQ(header_of(receive()).control, WEX_CONTROL_RESPONSE);
  expect_indications(20, 1, 32);
  // The thread uses the fixture and |other| by reference, so it must end before the test returns.
  second.join();
}

TEST_F(PingService, LoopbackClientPingsTheLocalService) {
  wex_client_handle client = 0;
  ASSERT_EQ(wecl_connect_wait(wex_ping_get_service_object(1, 7, 6), WECL_ANY_INSTANCE, nullptr,
                              nullptr, nullptr, 0, &client),
            0);
  // Zeroed, so client_name_valid is clear and the request carries only the mandatory TLV.
  wex_ping_ping_req req{};
  std::memcpy(req.ping, "ping", 4);
  wex_ping_ping_resp resp{};
  EXPECT_EQ(wecl_request_sync(client, WEX_PING_MSG_PING, &req, sizeof req, &resp, sizeof resp, 0),
            0);
  EXPECT_EQ(resp.resp.result, 0u);
  EXPECT_EQ(std::memcmp(resp.pong, "pong", 4), 0);
  EXPECT_EQ(wecl_release(client), 0);
}

TEST_F(PingService, SecondStartUpStartsNothing) {
  // Taken before the second start-up, so that a second service opening a port of its own would
  // change the count.
  const size_t ports = router().domain_ports().size();
  wex_framework_init();
  EXPECT_EQ(router().domain_ports().size(), ports);
  EXPECT_EQ(router().lookup(WEX_PING_SERVICE_ID, WEX_PING_IDL_MAJOR, 0xFF).size(), 1u);
}

}  // namespace
