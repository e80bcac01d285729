// The service transport end to end: a peer on node 1 talks through the
// simulated router to a service whose task runs the framework, with the
// router reader, the service task and the peer on their own threads.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/wesv/wesv_internal.h"
#include "ipc/wesv/wesv_test_fixture.h"
#include "ipc/wex/wex_test_service.h"
#include "platform/rootdomain/ipc_router.h"
#include "platform/testing/case_name.h"

namespace {

using tp::sim::ipc_router_driver;
using tp::sim::IpcRouterAddress;
using tp::wesvtest::ping_request;
using tp::wesvtest::wex_msg;

constexpr uint32_t kWakeMask = 0x10;
constexpr uint16_t kBurstIndSize = 4;

// Set on the service task's thread, so that log lines say where they ran.
thread_local bool on_service_task = false;

// Burst request 0x23 asking for |count| indications.
std::vector<uint8_t> burst_request(uint16_t txn_id, uint16_t count) {
  return wex_msg(WEX_CONTROL_REQUEST, txn_id, WEX_PING_MSG_IND_REQUEST,
                 {0x10, 0x02, 0x00, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
}

wex_msg_header header_of(const std::vector<uint8_t>& msg) {
  wex_msg_header hdr{};
  EXPECT_TRUE(wex_header_parse(msg.data(), msg.size(), &hdr)) << "every message has a header";
  return hdr;
}

// A service with the ping object: 0x20 answers "pong", 0x23 answers and then
// sends a burst of indications, pausing at WESV_ERR_LIMIT until resumed.
class Service {
 public:
  struct Client {
    wesv_client_handle handle;
    uint32_t burst_left = 0;
  };

  uint32_t start(wex_svc_options extra) {
    static constexpr wesv_handler_entry kHandlers[] = {
        {WEX_PING_MSG_PING, 1, on_ping},
        {WEX_PING_MSG_IND_REQUEST, 1, on_burst},
    };
    extra.flags |= WEX_SVC_OPT_HANDLERS | WEX_SVC_OPT_RESUME;
    extra.handlers = kHandlers;
    extra.handler_count = std::size(kHandlers);
    extra.resume = on_resume;
    return wesv_register_service(wex_ping_get_service_object(1, 7, 6), on_connect, on_disconnect,
                                 nullptr, this, &params, &extra, &handle);
  }

  // The service task: a thread that waits on its kernel signal.
  void run_task() {
    task = std::thread([this] {
      on_service_task = true;
      for (;;) {
        velo_signal_wait(&wake, kWakeMask, VELO_SIGNAL_ANY);
        velo_signal_clear(&wake, kWakeMask);
        if (stop.load()) return;
        wesv_handle_event(handle, &params);
      }
    });
  }

  void stop_task() {
    if (!task.joinable()) return;
    stop.store(true);
    velo_signal_set(&wake, kWakeMask);
    task.join();
  }

  // Waits until the log has |count| lines.
  std::vector<std::string> wait_for_log(size_t count) {
    std::unique_lock lock(mu);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return log.size() >= count; });
    return log;
  }

  void note(std::string line) {
    std::lock_guard lock(mu);
    log.push_back(std::move(line) + (on_service_task ? "@task" : "@elsewhere"));
    changed.notify_all();
  }

  velo_signal wake{};
  wex_os_params params{nullptr, &wake, kWakeMask, 0};
  wesv_service_handle handle = 0;
  std::atomic<bool> stop{false};
  std::thread task;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> log;  // guarded by mu

 private:
  static Service* self(void* cookie) { return static_cast<Service*>(cookie); }

  static uint32_t on_connect(wesv_client_handle client, void* svc, void** cookie) {
    self(svc)->note("connect");
    *cookie = new Client{client};
    return WESV_CONNECT_ACCEPT;
  }
  static void on_disconnect(void* cookie, void* svc) {
    self(svc)->note("disconnect");
    delete static_cast<Client*>(cookie);
  }
  static uint32_t on_ping(void*, wesv_txn_handle txn, uint16_t, const void*, uint32_t, void* svc) {
    self(svc)->note("ping");
    return tp::wesvtest::send_pong(txn);
  }
  static uint32_t on_burst(void* cookie, wesv_txn_handle txn, uint16_t, const void* request,
                           uint32_t, void* svc) {
    const auto* req = static_cast<const wex_ping_ind_req*>(request);
    wex_ping_ind_resp resp{};
    if (wesv_send_response(txn, WEX_PING_MSG_IND_REQUEST, &resp, sizeof resp) != 0) return 1;
    auto* client = static_cast<Client*>(cookie);
    client->burst_left = req->num_inds;
    self(svc)->send_burst(client);
    return 0;
  }
  static void on_resume(wesv_client_handle, void* cookie, void* svc) {
    self(svc)->note("resume");
    self(svc)->send_burst(static_cast<Client*>(cookie));
  }

  void send_burst(Client* client) {
    auto ind = std::make_unique<wex_ping_data_ind>();
    ind->data_len = kBurstIndSize;
    while (client->burst_left > 0) {
      const uint32_t sent =
          wesv_send_indication(client->handle, WEX_PING_MSG_DATA_IND, ind.get(), sizeof *ind);
      if (sent == WESV_ERR_LIMIT) {
        note("paused");
        return;
      }
      --client->burst_left;
    }
  }
};

class ServiceTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    tp::sim::install_ipc_router_driver();
    ipc_router_dak_reader_init();
    wesv_register_xport(&wesv_ipc_ops, nullptr);
    peer_ = router().add_peer(1);
  }
  void TearDown() override {
    service_.stop_task();
    // The reader may still be waking the task through this fixture's signal.
    wait_for_reader();
  }

  static tp::sim::IpcRouterDriver& router() { return ipc_router_driver(); }

  // Registers the service and finds its port the way a peer would.
  void start_service(wex_svc_options extra = {}) {
    ASSERT_EQ(service_.start(extra), WESV_SUCCESS);
    const auto servers = router().lookup(WEX_PING_SERVICE_ID, WEX_PING_IDL_MAJOR, 0xFF);
    ASSERT_EQ(servers.size(), 1u) << "the service must be announced on its port";
    service_addr_ = {servers[0].node, servers[0].port};
  }

  void send(const std::vector<uint8_t>& msg, IpcRouterAddress from = {}) {
    if (from.node == 0) from = peer_;
    ASSERT_EQ(router().peer_send(from, service_addr_, msg), 0);
  }

  std::vector<uint8_t> receive(IpcRouterAddress at = {}) {
    if (at.node == 0) at = peer_;
    auto received = router().peer_receive(at);
    EXPECT_TRUE(received.has_value()) << "the peer must get an answer";
    return received ? received->bytes : std::vector<uint8_t>{};
  }

  // Waits until the reader has dispatched everything queued so far: an
  // event for no port is queued behind it, and the reader takes it only
  // once it is done with the others.
  static void wait_for_reader() {
    tp::sim::IpcRouterEventRecord ignored{};
    ignored.type = 99;
    router().inject_event(0, ignored);
    ASSERT_TRUE(router().wait_until_drained());
  }

  Service service_;
  IpcRouterAddress peer_{};
  IpcRouterAddress service_addr_{};
};

TEST(WexIpcBuf, CopyIsBoundedByTheMessageAndFreeClearsTheHolder) {
  wex_ipc_buf holder{std::malloc(5), 5};
  std::memcpy(holder.buf, "hello", 5);
  char out[8] = {};
  EXPECT_EQ(wex_ipc_copy(&holder, out, 3), 3u);
  EXPECT_EQ(wex_ipc_copy(&holder, out, sizeof out), 5u) << "never more than the message";
  EXPECT_EQ(std::string(out, 5), "hello");
  EXPECT_EQ(wex_ipc_copy(&holder, nullptr, 3), 0u);
  EXPECT_EQ(wex_ipc_buf_ptr(&holder), holder.buf);
  wex_ipc_free_buf(&holder);
  EXPECT_EQ(holder.buf, nullptr);
  EXPECT_EQ(holder.len, 0u);
}

TEST_F(ServiceTransport, PeerRequestIsAnsweredThroughTheRouter) {
  start_service();
  service_.run_task();
  send(ping_request(1));
  // Worked out by hand: response header, result TLV {0, 0}, TLV 0x10 "pong".
  EXPECT_EQ(receive(),
            tp::wextest::hex("02 01 00 20 00 0E 00 02 04 00 00 00 00 00 10 04 00 70 6F 6E 67"));
  EXPECT_EQ(router().confirmations(peer_), 1u) << "a request asking for it is confirmed";
  const auto log = service_.wait_for_log(2);
  EXPECT_EQ(log[1], "ping@task") << "handlers run on the service task";
}

TEST_F(ServiceTransport, MessagesWaitInOrderWhileThePeerHoldsFlowControl) {
  start_service();
  service_.run_task();
  router().peer_hold(peer_, true);
  send(burst_request(7, 5));
  send(ping_request(8));
  service_.wait_for_log(2);  // connect, ping: both requests handled
  EXPECT_EQ(router().peer_pending(peer_), 0u) << "nothing reaches a peer that holds";
  router().peer_hold(peer_, false);

  const auto response = receive();
  EXPECT_EQ(header_of(response).control, WEX_CONTROL_RESPONSE);
  EXPECT_EQ(header_of(response).txn_id, 7);
  for (uint16_t id = 1; id <= 5; ++id) {
    const wex_msg_header hdr = header_of(receive());
    EXPECT_EQ(hdr.control, WEX_CONTROL_INDICATION);
    EXPECT_EQ(hdr.txn_id, id) << "indications keep their order";
  }
  EXPECT_EQ(header_of(receive()).txn_id, 8) << "the later response waited behind the burst";
}

TEST_F(ServiceTransport, MessageLimitPausesTheBurstUntilTheQueueDrains) {
  wex_svc_options options{};
  options.flags = WEX_SVC_OPT_MAX_Q_MSGS;
  options.max_q_msgs = 3;
  start_service(options);
  service_.run_task();
  router().peer_hold(peer_, true);
  send(burst_request(1, 10));
  // The response (never limited) and two indications wait; the third is refused.
  const auto paused = service_.wait_for_log(2);
  EXPECT_EQ(paused[1], "paused@task");
  router().peer_hold(peer_, false);

  EXPECT_EQ(header_of(receive()).control, WEX_CONTROL_RESPONSE);
  for (uint16_t id = 1; id <= 10; ++id) {
    EXPECT_EQ(header_of(receive()).txn_id, id) << "the burst resumes where it paused";
  }
  const auto log = service_.wait_for_log(3);
  EXPECT_EQ(log[2], "resume@task");
  EXPECT_EQ(log.size(), 3u) << "one pause, one resume";
}

// Limits on one client's queue, applied while the peer holds flow control.
struct LimitCase {
  const char* name;
  uint32_t max_msgs;
  uint32_t max_bytes;
  uint32_t flags;
  std::vector<uint32_t> waiting;  // lengths queued first, with |flags|
  uint32_t len;
  uint32_t expected;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

const LimitCase kLimitCases[] = {
    {"ByteSumReachingTheLimitIsRefused", 30, 1000, WESV_SEND_BYTE_LIMIT, {600}, 400, WESV_ERR_LIMIT},
    {"ByteSumBelowTheLimitWaits", 30, 1000, WESV_SEND_BYTE_LIMIT, {600}, 399, WESV_SUCCESS},
    {"HugeLengthDoesNotWrapPastTheLimit", 30, 1000, WESV_SEND_BYTE_LIMIT, {600}, 0xFFFFFF00u,
     WESV_ERR_LIMIT},
    {"MessageLimitRefusesTheNextOne", 2, 0, WESV_SEND_MSG_LIMIT, {10, 10}, 10, WESV_ERR_LIMIT},
    {"ResponsesAreNeverLimited", 1, 100, 0, {90, 90}, 90, WESV_SUCCESS},
};

class ServiceTransportLimits : public ServiceTransport,
                               public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ServiceTransportLimits, QueueAcceptsOnlyWithinTheLimits) {
  const LimitCase& c = GetParam();
  // A port of its own, outside any service (the framework gives it up at
  // once, as after a failed registration).
  wesv_xport_handle handle{};
  const wesv_xport_options options{c.max_msgs, c.max_bytes, 0, 0};
  void* xport = wesv_ipc_open(nullptr, &handle, &service_.params, 0, &options);
  ASSERT_NE(xport, nullptr);
  router().peer_hold(peer_, true);
  const ipc_router_addr to{peer_.node, peer_.port};
  const std::vector<uint8_t> bytes(1000, 0x5A);
  for (uint32_t len : c.waiting) {
    ASSERT_EQ(wesv_ipc_send(xport, &to, bytes.data(), len, c.flags, 0), WESV_SUCCESS);
  }
  EXPECT_EQ(wesv_ipc_send(xport, &to, bytes.data(), c.len, c.flags, 0), c.expected);
  wesv_ipc_close(xport);
  wait_for_reader();
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceTransportLimits, ::testing::ValuesIn(kLimitCases),
                         tp::testing::CaseName());

TEST_F(ServiceTransport, ClientGoneBeforeItsRequestIsHandledIsDisconnectedAfterIt) {
  start_service();
  const IpcRouterAddress silent = router().add_peer(1);
  send(ping_request(1));
  // Both peers go while the request still waits for the service task.
  router().peer_close(peer_);
  router().peer_close(silent);
  wait_for_reader();
  service_.run_task();
  velo_signal_set(&service_.wake, kWakeMask);
  const auto log = service_.wait_for_log(3);
  const std::string on_task = "@task";
  EXPECT_EQ(log, (std::vector<std::string>{"connect" + on_task, "ping" + on_task,
                                           "disconnect" + on_task}))
      << "the request is served, then its client is let go; the silent peer is ignored";
}

TEST_F(ServiceTransport, PortClosedByTheRouterEndsTheServiceOnItsTask) {
  start_service();
  service_.run_task();
  send(ping_request(1));
  receive();
  router().close_domain_port(service_addr_.port);
  const auto log = service_.wait_for_log(3);
  EXPECT_EQ(log[2], "disconnect@task");
  service_.stop_task();
  EXPECT_EQ(wesv_handle_event(service_.handle, &service_.params), WESV_ERR_UNKNOWN)
      << "the service goes with its only port";
}

TEST_F(ServiceTransport, FailedAnnouncementClosesAndFreesThePort) {
  tp::sim::fail_method(tp::sim::kIpcRouterPath, 260, tp::sim::kIpcRouterBadArgument);
  EXPECT_EQ(service_.start({}), WESV_ERR_INTERNAL);
  wait_for_reader();
  const auto ports = router().domain_ports();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_TRUE(ports[0].closed);
  // The transport record and the framework's handle are freed on the closed
  // event; the leak checker of the sanitizer builds tells otherwise.
}

// The test thread plays the service task here: it hands the queue over and
// resolves the deferred request itself.
TEST_F(ServiceTransport, RejectedClientIsDisconnectedAndDeferredAgain) {
  wex_svc_options options{};
  options.flags = WEX_SVC_OPT_DEFERRED_CONNECT;
  start_service(options);
  send(ping_request(1));
  wait_for_reader();
  wesv_handle_event(service_.handle, &service_.params);  // connected, then deferred
  EXPECT_EQ(wesv_resolve_deferred(service_.handle, 0), WESV_SUCCESS);
  EXPECT_EQ(receive(), tp::wesvtest::error_response(1, WEX_PING_MSG_PING, WEX_PERR_CLIENT_REFUSED));
  EXPECT_EQ(service_.wait_for_log(2)[1], "disconnect@elsewhere") << "a refused client goes";

  send(ping_request(2));
  wait_for_reader();
  wesv_handle_event(service_.handle, &service_.params);
  EXPECT_EQ(router().peer_pending(peer_), 0u) << "its next request is deferred again";
  EXPECT_EQ(wesv_resolve_deferred(service_.handle, 1), WESV_SUCCESS);
  wesv_handle_event(service_.handle, &service_.params);
  EXPECT_EQ(header_of(receive()).txn_id, 2) << "an accepted request is served";
  EXPECT_EQ(service_.wait_for_log(4)[3], "ping@elsewhere");
  EXPECT_EQ(wesv_resolve_deferred(service_.handle + 1, 1), WESV_ERR_UNKNOWN);
}

}  // namespace
