/*
 * Plays a client of the ping service over the simulated IPC router, on a detached thread.
 * PingPeer::run waits for the service, registers its own address, then makes three exchanges in
 * order, each starting only if the one before got a decodable answer. Every exchange goes through
 * send, which encodes a structure behind a header, and receive, which checks the next datagram's
 * type and message id before decoding it. Results are only reported; nothing is returned to the
 * caller.
 */
#include "platform/start/ping_peer.h"

#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "ipc/ipc.h"
#include "platform/rootdomain/ipc_router.h"
#include "platform/sim/driver.h"
#include "platform/start/wex_datagram.h"

namespace tp::sim {
namespace {

constexpr uint32_t kPeerNode = 1;
constexpr uint32_t kIdlMajorMask = 0xFF;
// Start-up and each answer: generous, the domain's tasks only need the CPU.
constexpr uint32_t kServiceWaitMs = 10000;
constexpr uint32_t kAnswerWaitMs = 5000;
constexpr uint32_t kTypeRequest = 0;
constexpr uint32_t kTypeResponse = 1;
constexpr uint32_t kTypeIndication = 2;
// The largest payload the message allows, so the echo exercises a full-size datagram in both
// directions.
constexpr uint32_t kEchoBytes = WEX_PING_DATA_MAX;

using Bytes = std::vector<uint8_t>;

// Lives on one thread, which makes one blocking exchange at a time, so its members need no lock.
class PingPeer {
 public:
  PingPeer() : router_(ipc_router_driver()), object_(wex_ping_get_service_object(
                                                  WEX_PING_IDL_MAJOR, WEX_PING_IDL_MINOR,
                                                  WEX_PING_LIB_VERSION)) {}

  void run() {
    const std::optional<IpcRouterServer> server =
        router_.wait_for_server(WEX_PING_SERVICE_ID, WEX_PING_IDL_MAJOR, kIdlMajorMask,
                                kServiceWaitMs);
    if (!server) {
      report("ping peer: service %u not announced within %u ms", WEX_PING_SERVICE_ID,
             kServiceWaitMs);
      return;
    }
    // self_ and service_ must be set before the first exchange, because send and receive use them
    // as the two ends of the conversation.
    self_ = router_.add_peer(kPeerNode);
    service_ = {server->node, server->port};
    report("ping peer %u:0x%x: service %u instance 0x%04x at %u:0x%x", self_.node, self_.port,
           server->service, server->instance, server->node, server->port);
    if (ping() && echo()) burst();
  }

 private:
  // True means that an answer arrived and decoded. The service's own result and error codes are
  // printed, not judged, so the echo follows even if they report a failure.
  bool ping() {
    wex_ping_ping_req req{};
    std::memcpy(req.ping, "ping", sizeof req.ping);
    if (!send(1, WEX_PING_MSG_PING, &req, sizeof req)) return false;
    wex_ping_ping_resp resp{};
    if (!receive(kTypeResponse, WEX_PING_MSG_PING, &resp, sizeof resp)) return false;
    // The precision in %.4s stops the print after four bytes, so pong needs no terminating zero.
    report("ping peer:   result %u error %u, pong %s\"%.4s\"", resp.resp.result, resp.resp.error,
           resp.pong_valid != 0 ? "" : "(absent) ", reinterpret_cast<const char*>(resp.pong));
    return true;
  }

  bool echo() {
    // The request and response each hold the full data array, so they go on the heap and not on
    // the thread's stack.
    auto req = std::make_unique<wex_ping_data_req>();
    req->data_len = kEchoBytes;
    // Neighbouring bytes differ by 7 modulo 256, so shifted or dropped data shows up in the
    // comparison; for example, i = 37 gives 259, stored as 3.
    for (uint32_t i = 0; i < kEchoBytes; ++i) req->data[i] = static_cast<uint8_t>(i * 7);
    if (!send(2, WEX_PING_MSG_DATA, req.get(), sizeof *req)) return false;
    auto resp = std::make_unique<wex_ping_data_resp>();
    if (!receive(kTypeResponse, WEX_PING_MSG_DATA, resp.get(), sizeof *resp)) return false;
    // The length is compared before memcmp, so the contents are examined only when the service
    // reports the full count. A mismatch is reported but still returns true.
    const bool intact = resp->data_valid != 0 && resp->data_len == kEchoBytes &&
                        std::memcmp(resp->data, req->data, kEchoBytes) == 0;
    report("ping peer:   result %u error %u, %u bytes echoed, %s", resp->resp.result,
           resp->resp.error, resp->data_len, intact ? "intact" : "NOT what was sent");
    return true;
  }

  void burst() {
    const wex_ping_ind_req req{};  // no optional TLV: ten 32-byte indications
    if (!send(3, WEX_PING_MSG_IND_REQUEST, &req, sizeof req)) return;
    wex_ping_ind_resp resp{};
    // The response has to come before any indication: receive takes whatever is next and fails on
    // another type.
    if (!receive(kTypeResponse, WEX_PING_MSG_IND_REQUEST, &resp, sizeof resp)) return;
    report("ping peer:   result %u error %u", resp.resp.result, resp.resp.error);
    auto ind = std::make_unique<wex_ping_data_ind>();
    for (uint16_t n = 0; n < WEX_PING_DEFAULT_BURST_COUNT; ++n) {
      if (!receive(kTypeIndication, WEX_PING_MSG_DATA_IND, ind.get(), sizeof *ind)) return;
      report("ping peer:   %u data bytes", ind->data_len);
    }
    report("ping peer: burst of %u indications complete", WEX_PING_DEFAULT_BURST_COUNT);
  }

  // Encodes |request| (a structure of |len| bytes) and sends it.
  bool send(uint16_t txn, uint16_t msg_id, const void* request, uint32_t len) {
    uint32_t max_len = 0;
    if (wex_idl_get_msg_max_len(object_, kTypeRequest, msg_id, &max_len) != 0) return false;
    // Sized for the longest encoding, since the real length is known only after encoding. The
    // header is therefore written afterwards, and the resize cuts the unused tail so that the
    // datagram ends with its payload.
    Bytes msg(WEX_HEADER_LEN + max_len);
    uint32_t encoded = 0;
    if (const int32_t rc = wex_idl_encode_msg(object_, kTypeRequest, msg_id, request, len,
                                              msg.data() + WEX_HEADER_LEN, max_len, &encoded);
        rc != 0) {
      report("ping peer: request 0x%04x does not encode (%d)", msg_id, rc);
      return false;
    }
    wex_header_store(msg.data(), {wex_control_for_type(kTypeRequest), txn, msg_id,
                                  static_cast<uint16_t>(encoded)});
    msg.resize(WEX_HEADER_LEN + encoded);
    report("ping peer: sends %s", describe_wex_datagram(msg).c_str());
    if (const int rc = router_.peer_send(self_, service_, msg); rc != 0) {
      report("ping peer: the router refused the send (%d)", rc);
      return false;
    }
    return true;
  }

  // Receives the next answer, which must be |msg_id| of |type|, and decodes
  // it into |out| (|len| bytes).
  bool receive(uint32_t type, uint16_t msg_id, void* out, uint32_t len) {
    const std::optional<IpcRouterReceived> got = router_.peer_receive(self_, kAnswerWaitMs);
    // Nothing arrived in time. Returning false here ends the whole sequence, as does an unexpected
    // or undecodable message below.
    if (!got) {
      report("ping peer: no answer within %u ms", kAnswerWaitMs);
      return false;
    }
    const Bytes& msg = got->bytes;
    report("ping peer: got %s", describe_wex_datagram(msg).c_str());
    wex_msg_header hdr{};
    uint32_t got_type = 0;
    // The order matters: hdr is read only once the parse has filled it, and got_type only once the
    // control value has mapped to a type.
    if (!wex_header_parse(msg.data(), msg.size(), &hdr) ||
        !wex_type_for_control(hdr.control, &got_type) || got_type != type ||
        hdr.msg_id != msg_id) {
      report("ping peer: expected message 0x%04x of type %u", msg_id, type);
      return false;
    }
    // Relies on the parse having refused anything shorter than a header; otherwise this
    // subtraction would wrap. An empty payload is passed as a null pointer with length 0.
    const uint32_t payload = static_cast<uint32_t>(msg.size() - WEX_HEADER_LEN);
    if (const int32_t rc = wex_idl_decode_msg(object_, type, msg_id,
                                              payload != 0 ? msg.data() + WEX_HEADER_LEN : nullptr,
                                              payload, out, len);
        rc != 0) {
      report("ping peer: the answer does not decode (%d)", rc);
      return false;
    }
    return true;
  }

  // A reference, not a copy: the router must outlive the detached thread that uses it.
  IpcRouterDriver& router_;
  const wex_idl_service_object* const object_;
  IpcRouterAddress self_{};
  IpcRouterAddress service_{};
};

}  // namespace

void start_ping_peer() {
  // Returns at once, so the wait for the service does not hold up the caller, which enters the
  // domain later. The PingPeer is a temporary inside the thread and lasts until run returns;
  // nothing joins the thread, so a process exit cuts it off.
  std::thread([] { PingPeer().run(); }).detach();
}

}  // namespace tp::sim
