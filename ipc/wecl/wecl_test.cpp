// The client framework over the client transport and the simulated router:
// a peer on node 1 plays the server (announces, answers, holds flow
// control, goes away) while the router reader delivers to the clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/wecl/wecl_internal.h"
#include "ipc/wesv/wesv_test_fixture.h"
#include "ipc/wex/wex_test_service.h"
#include "platform/rootdomain/ipc_router.h"
#include "platform/testing/wait_until.h"
#include "tasks/tasks_test_support.h"

namespace {

using tp::sim::ipc_router_driver;
using tp::sim::IpcRouterAddress;
using tp::wesvtest::wex_msg;

// Clock ticks per millisecond: advancing by 499 * kMs leaves a 500 ms time-out one millisecond
// short of running out.
constexpr uint64_t kMs = 19'200;
constexpr uint32_t kInstance = 1;

const wex_idl_service_object* ping() {
  return wex_ping_get_service_object(1, 7, 6);
}

// The IDL version sits in the low byte and the instance starts at bit 8, so instance 3 with IDL
// version 2 gives 0x302. An IDL version above 255 would run into the instance bits.
uint32_t instance_word(uint32_t instance, uint32_t idl = WEX_PING_IDL_MAJOR) {
  return idl | instance << 8;
}

// A header that does not parse is recorded as a failure without ending the test, and the caller
// goes on with whatever the zeroed structure then holds.
wex_msg_header header_of(const std::vector<uint8_t>& msg) {
  wex_msg_header hdr{};
  EXPECT_TRUE(wex_header_parse(msg.data(), msg.size(), &hdr));
  return hdr;
}

// The ping response "pong" for transaction |txn_id|.
std::vector<uint8_t> pong(uint16_t txn_id) {
  return wex_msg(WEX_CONTROL_RESPONSE, txn_id, WEX_PING_MSG_PING,
                 tp::wextest::hex("02 04 00 00 00 00 00 10 04 00 70 6F 6E 67"));
}

// Runs |body| on a thread of its own, left to itself: a test waits for the
// result with a deadline, and a body that never returns cannot hold it up.
std::future<int32_t> detached(std::function<int32_t()> body) {
  std::packaged_task<int32_t()> task(std::move(body));
  // The future has to be taken before the task moves into its thread. Unlike a future from
  // std::async, this one does not block in its destructor, so a test can give up on a body that
  // hangs.
  std::future<int32_t> result = task.get_future();
  std::thread(std::move(task)).detach();
  return result;
}

// Polls with a zero wait. The future must still be valid, so this cannot be asked again after
// get().
bool ready(const std::future<int32_t>& result) {
  return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// What an error callback reported.
struct ErrorReports {
  std::atomic<int> count{0};
  std::atomic<int32_t> last{0};
  static void record(wex_client_handle, int32_t error, void* data) {
    auto* reports = static_cast<ErrorReports*>(data);
    // The error is stored before the count goes up, so a waiter that sees a non-zero count also
    // reads the error that belongs to it.
    reports->last = error;
    ++reports->count;
  }
};

// Fixture in which each test gets a fresh server peer on node 1 that offers nothing until
// announce() is called. That lets a test choose whether a client finds the server straight away or
// has to wait for it.
class Wecl : public tp::tasks_test::TimerTest {
 protected:
  void SetUp() override {
    TimerTest::SetUp();
    tp::sim::install_ipc_router_driver();
    ipc_router_dak_reader_init();
    wecl_init();
    // The transport has to be registered before a test creates a client, because connecting and
    // creating a notifier both look for their transport in the registry's rows.
    wecl_register_xport(&wecl_ipc_ops, nullptr);
    server_ = router().add_peer(1);
  }
  void TearDown() override {
    // Its announcements go with it: the next test's lookups find only its own server.
    router().peer_close(server_);
    // The peer's closing is dispatched before the base fixture is taken down, so its events do not
    // run on into the next test.
    wait_for_reader();
    TimerTest::TearDown();
  }

  static tp::sim::IpcRouterDriver& router() { return ipc_router_driver(); }

  void announce(IpcRouterAddress at, uint32_t instance = kInstance,
                uint32_t idl = WEX_PING_IDL_MAJOR) {
    router().peer_register_server(at, WEX_PING_SERVICE_ID, instance_word(instance, idl));
  }

  // Announces the server peer and connects a client to it.
  wex_client_handle connect(wex_ind_cb ind_cb = nullptr, void* ind_data = nullptr) {
    announce(server_);
    wecl_service_info info{};
    // These checks are EXPECT because a function that returns a value cannot use ASSERT; after a
    // failure the handle may still be 0. The lookup record goes to wecl_connect as found, and
    // wecl_connect looks the server up again, so the announcement has to stay in place until then.
    EXPECT_EQ(wecl_find_service(ping(), kInstance, &info), 0);
    wex_client_handle handle = 0;
    EXPECT_EQ(wecl_connect(&info, ping(), ind_cb, ind_data, nullptr, &handle), 0);
    return handle;
  }

  // A ping request from |handle| on another thread.
  static std::future<int32_t> ping_async(wex_client_handle handle, wex_ping_ping_resp* resp,
                                         uint32_t timeout_ms = 0) {
    // The lambda copies the pointer, not the structure, so |resp| must outlive the request. The
    // returned future comes from std::async and blocks in its destructor until the request has
    // ended.
    return std::async(std::launch::async, [=] {
      return wecl_request_sync(handle, WEX_PING_MSG_PING, nullptr, 0, resp, sizeof *resp,
                               timeout_ms);
    });
  }

  // The next request the server peer got, with the client's address.
  tp::sim::IpcRouterReceived next_request() {
    auto received = router().peer_receive(server_);
    EXPECT_TRUE(received.has_value()) << "the request must reach the server";
    // A request that never arrives yields an empty record, so the test carries on after the
    // recorded failure instead of reading an empty optional.
    return received.value_or(tp::sim::IpcRouterReceived{});
  }

  void answer(const tp::sim::IpcRouterReceived& request, IpcRouterAddress from = {}) {
    // Node 0 stands for "no sender given" and selects the server peer. The response takes its
    // transaction id from the request, which is how the client pairs the two.
    if (from.node == 0) from = server_;
    ASSERT_EQ(router().peer_send(from, request.from, pong(header_of(request.bytes).txn_id)), 0);
  }

  // Waits until the reader has dispatched everything queued so far.
  static void wait_for_reader() {
    tp::sim::IpcRouterEventRecord ignored{};
    ignored.type = 99;
    router().inject_event(0, ignored);
    // ASSERT leaves only this helper: after a failed drain the calling test still runs on.
    ASSERT_TRUE(router().wait_until_drained());
  }

  // The port the domain opened last among those still open (0: none).
  static uint32_t newest_open_port() {
    // The highest number among the open ports is taken as the latest one, which relies on the
    // router numbering its ports upwards. Closed ports stay in the router's list and have to be
    // skipped.
    uint32_t newest = 0;
    for (const auto& port : router().domain_ports()) {
      if (!port.closed) newest = std::max(newest, port.address.port);
    }
    return newest;
  }

  IpcRouterAddress server_{};
};

TEST_F(Wecl, FindServiceByInstance) {
  announce(server_, 3);
  const IpcRouterAddress other = router().add_peer(2);
  announce(other, 4);
  struct Case {
    uint32_t instance;
    int32_t result;
    uint8_t found_instance;
  };
  // 0xFFFF accepts any instance and yields the first server, 3. 256 is one more than a byte can
  // hold and must find nothing rather than be cut down to its low byte; 5 would fit but nobody
  // announced it.
  for (const Case& c : {Case{0xFFFF, 0, 3}, Case{4, 0, 4}, Case{256, WECL_ERR_SERVER_GONE, 0},
                        Case{5, WECL_ERR_SERVER_GONE, 0}}) {
    wecl_service_info info{};
    EXPECT_EQ(wecl_find_service(ping(), c.instance, &info), c.result) << c.instance;
    if (c.result != 0) continue;
    EXPECT_EQ(info.instance_id, c.found_instance);
    EXPECT_EQ(info.idl_version, WEX_PING_IDL_MAJOR);
    ipc_router_addr addr{};
    // The record carries the address as plain bytes, so it is copied out into the router's type
    // rather than read through a cast pointer.
    std::memcpy(&addr, info.addr, sizeof addr);
    EXPECT_EQ(addr.node_id, c.found_instance == 3 ? server_.node : other.node);
  }
  // TearDown() closes only server_. Left open, this peer would keep instance 4 announced for the
  // tests that follow.
  router().peer_close(other);
}

TEST_F(Wecl, RequestIsAnsweredAndDecoded) {
  const wex_client_handle handle = connect();
  wex_ping_ping_resp resp{};
  auto result = ping_async(handle, &resp);
  const auto request = next_request();
  // A new client numbers its transactions from 1, and a ping without a request structure goes out
  // as a header with no payload.
  EXPECT_EQ(request.bytes, wex_msg(WEX_CONTROL_REQUEST, 1, WEX_PING_MSG_PING, {}));
  answer(request);
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(resp.pong_valid, 1);
  EXPECT_EQ(std::memcmp(resp.pong, "pong", 4), 0);
  EXPECT_EQ(wecl_release(handle), 0);
  // The first release retired the handle, so wecl_release_async() finds no client and never runs
  // the callback. wecl_release() then drops both references to its wait record by itself.
  EXPECT_EQ(wecl_release(handle), WECL_ERR_BAD_HANDLE) << "a released handle is unknown";
}

TEST_F(Wecl, RequestArgumentsAreChecked) {
  const wex_client_handle handle = connect();
  wex_ping_ping_resp resp{};
  wex_ping_ping_req req{};
  // One byte less than the structure is refused with the same error as the missing response buffer
  // below.
  EXPECT_EQ(
      wecl_request_sync(handle, WEX_PING_MSG_PING, &req, sizeof req - 1, &resp, sizeof resp, 0),
      WECL_ERR_BAD_ARG)
      << "a request length must be the structure's";
  EXPECT_EQ(wecl_request_sync(handle, WEX_PING_MSG_PING, nullptr, 0, nullptr, 0, 0),
            WECL_ERR_BAD_ARG);
  EXPECT_EQ(wecl_request_sync(handle + 1, WEX_PING_MSG_PING, nullptr, 0, &resp, sizeof resp, 0),
            WECL_ERR_BAD_HANDLE);
  EXPECT_EQ(wecl_set_error_cb(handle, nullptr, nullptr), WECL_ERR_BAD_ARG);
  // Each call above has to fail before anything is queued for the server, so the peer must have
  // nothing to read.
  EXPECT_EQ(router().peer_pending(server_), 0u) << "nothing refused is sent";
  EXPECT_EQ(wecl_release(handle), 0);
}

// Either order of the two threads must work. If the announcement comes first, the first lookup
// connects without a notifier. Otherwise the notifier wakes the waiter, which clears its signal
// before each new lookup, so an announcement between lookup and wait is not lost.
TEST_F(Wecl, ConnectWaitsUntilTheServerIsAnnounced) {
  auto result = std::async(std::launch::async, [] {
    wex_client_handle handle = 0;
    const int32_t rc = wecl_connect_wait(ping(), kInstance, nullptr, nullptr, nullptr, 0, &handle);
    if (rc == 0) wecl_release(handle);
    return rc;
  });
  // Another IDL version of the service is no server of this one.
  announce(router().add_peer(3), kInstance, 2);
  announce(server_);
  EXPECT_EQ(result.get(), 0);
}

TEST_F(Wecl, ConnectWaitTimesOut) {
  auto result = std::async(std::launch::async, [] {
    wex_client_handle handle = 0;
    return wecl_connect_wait(ping(), kInstance, nullptr, nullptr, nullptr, 500, &handle);
  });
  // Time that passes before the timer is armed would not count towards the 500 ms, and the get()
  // below could then wait forever.
  ASSERT_TRUE(driver().wait_until_armed(1)) << "the notifier's timer must be armed";
  advance_and_deliver(499 * kMs);
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "not before its 500 ms";
  // 499 + 2 = 501 ms have now passed, just beyond the limit.
  advance_and_deliver(2 * kMs);
  EXPECT_EQ(result.get(), WECL_ERR_TIMEOUT);
}

TEST_F(Wecl, ConnectToAVanishedServerFailsAndFreesTheClient) {
  announce(server_);
  wecl_service_info info{};
  ASSERT_EQ(wecl_find_service(ping(), kInstance, &info), 0);
  // The record in |info| is now out of date: the address was right when it was found, but no
  // server is announced there any more.
  router().peer_unregister_server(server_, WEX_PING_SERVICE_ID, instance_word(kInstance));
  wex_client_handle handle = 0;
  EXPECT_EQ(wecl_connect(&info, ping(), nullptr, nullptr, nullptr, &handle), WECL_ERR_SERVER_GONE);
  wait_for_reader();
  // wecl_connect() opens the port before it checks that the server still exists, so this failure
  // leaves a port to close. No handle came back to single it out, hence the look at every port of
  // the domain.
  for (const auto& port : router().domain_ports()) {
    EXPECT_TRUE(port.closed) << "the client's port is closed again (ASan sees the free)";
  }
}

TEST_F(Wecl, ServerGoneFailsRequestsAndCallsTheErrorCallback) {
  const wex_client_handle handle = connect();
  wex_ping_ping_resp resp{};
  auto pending = ping_async(handle, &resp);
  // Taking the request off the peer proves that it was sent, so the loss of the server meets a
  // transaction in flight and not one yet to start.
  next_request();
  std::promise<int32_t> reported;
  ASSERT_EQ(wecl_set_error_cb(
                handle,
                [](wex_client_handle, int32_t error, void* data) {
                  // A second set_value() on the same promise would throw, so this callback also
                  // relies on being told only once.
                  static_cast<std::promise<int32_t>*>(data)->set_value(error);
                },
                &reported),
            0);
  router().peer_unregister_server(server_, WEX_PING_SERVICE_ID, instance_word(kInstance));
  EXPECT_EQ(pending.get(), WECL_ERR_SERVER_GONE);
  EXPECT_EQ(reported.get_future().get(), WECL_ERR_SERVER_GONE);

  // A plain int is enough here: the callback runs inside wecl_set_error_cb(), before the value is
  // read.
  int32_t late = 0;
  EXPECT_EQ(wecl_set_error_cb(
                handle,
                [](wex_client_handle, int32_t error, void* data) {
                  *static_cast<int32_t*>(data) = error;
                },
                &late),
            0);
  EXPECT_EQ(late, WECL_ERR_SERVER_GONE) << "a server already gone is reported at once";
  EXPECT_EQ(wecl_request_sync(handle, WEX_PING_MSG_PING, nullptr, 0, &resp, sizeof resp, 0),
            WECL_ERR_SERVER_GONE);
  EXPECT_EQ(wecl_release(handle), 0);
}

TEST_F(Wecl, LateResponseWritesNothing) {
  const wex_client_handle handle = connect();
  wex_ping_ping_resp resp{};
  // The fill covers the whole structure, padding included, so a write of even one byte shows up in
  // the comparison below.
  std::memset(&resp, 0xA5, sizeof resp);
  auto pending = ping_async(handle, &resp, 100);
  const auto request = next_request();
  ASSERT_TRUE(driver().wait_until_armed(1));
  // The timer is armed by now, and 101 ms take it past its 100 ms before the server has answered.
  advance_and_deliver(101 * kMs);
  EXPECT_EQ(pending.get(), WECL_ERR_TIMEOUT);
  answer(request);
  // Without this wait the bytes could be checked before the reader has handled the late response,
  // and the test would pass without having tried anything.
  wait_for_reader();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&resp);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof resp, [](uint8_t b) { return b == 0xA5; }));
  EXPECT_EQ(wecl_release(handle), 0);
}

TEST_F(Wecl, AResponseOfAnotherMessageIdFailsTheRequestWithoutWriting) {
  const wex_client_handle handle = connect();
  wex_ping_ping_resp resp{};
  std::memset(&resp, 0xA5, sizeof resp);
  auto pending = ping_async(handle, &resp);
  const auto request = next_request();
  // The pong's payload, answered as if the request had been an echo.
  std::vector<uint8_t> answer = pong(header_of(request.bytes).txn_id);
  // Only the message id changes. Transaction id and payload length are kept, so the response still
  // finds its transaction and fails on the id alone. The old header is read in full before the
  // store overwrites it, since arguments are evaluated before the call.
  wex_header_store(answer.data(), wex_msg_header{WEX_CONTROL_RESPONSE,
                                                 header_of(request.bytes).txn_id,
                                                 WEX_PING_MSG_DATA, header_of(answer).payload_len});
  ASSERT_EQ(router().peer_send(server_, request.from, answer), 0);
  EXPECT_EQ(pending.get(), WECL_ERR_WRONG_MSG_ID);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&resp);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof resp, [](uint8_t b) { return b == 0xA5; }));
  EXPECT_EQ(wecl_release(handle), 0);
}

// Rounds of synchronous requests whose time-outs run out while their
// responses arrive: a caller that got -3 finds its structure as it left it,
// also when the response was being delivered as it gave up.  The callers
// are the same threads every round.
TEST_F(Wecl, ResponsesRacingTimeOutsWriteNothingForTheTimedOut) {
  constexpr int kCallers = 4;
  constexpr uint32_t kTimeoutMs = 100;
  const wex_client_handle handle = connect();
  std::vector<wex_ping_ping_resp> resps(kCallers);
  std::vector<int32_t> results(kCallers);
  // The main thread is the fifth party. Each round crosses the barrier twice, once to start the
  // requests and once after they have returned. The crossings also order the accesses to |resps|
  // and |results|, which need no lock of their own.
  std::barrier round_edge(kCallers + 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      // |stop| is read right after the starting edge, so a caller that sees it leaves without
      // arriving at the closing edge.
      for (round_edge.arrive_and_wait(); !stop; round_edge.arrive_and_wait()) {
        std::memset(&resps[i], 0xA5, sizeof resps[i]);
        results[i] = wecl_request_sync(handle, WEX_PING_MSG_PING, nullptr, 0, &resps[i],
                                       sizeof resps[i], kTimeoutMs);
        round_edge.arrive_and_wait();
      }
    });
  }
  int timed_out = 0;
  int answered = 0;
  bool intact = true;
  // Runs until both outcomes are common enough: four callers need at least 300 rounds for 1000
  // time-outs and 200 answers. The cap of 5000 rounds ends the test if one outcome hardly ever
  // occurs, and a damaged structure ends it at once.
  for (int round = 0; round < 5000 && intact && (timed_out < 1000 || answered < 200); ++round) {
    round_edge.arrive_and_wait();  // the callers send
    std::vector<tp::sim::IpcRouterReceived> requests;
    for (int i = 0; i < kCallers; ++i) requests.push_back(next_request());
    // All four timers must be armed before the clock moves, or a caller could miss this round's
    // time-out.
    ASSERT_TRUE(driver().wait_until_armed(kCallers));
    // The timer worker wakes the callers while the reader delivers; which
    // of the two starts first alternates.
    if (round % 2 == 0) tp::sim::clock_advance((kTimeoutMs + 1) * kMs);
    for (const auto& request : requests) answer(request);
    if (round % 2 != 0) tp::sim::clock_advance((kTimeoutMs + 1) * kMs);
    ASSERT_TRUE(driver().wait_until_idle());
    round_edge.arrive_and_wait();  // every caller has returned
    // The callers are back, but the reader may still hold their late responses. These must be
    // handled before the bytes are checked, and before the next round fills the structures again.
    wait_for_reader();
    for (int i = 0; i < kCallers; ++i) {
      if (results[i] == 0) {
        ++answered;
        continue;
      }
      // Zero was dealt with above, so a time-out is the only other result allowed. Only these
      // structures must still hold the fill; an answered one was written on purpose.
      EXPECT_EQ(results[i], WECL_ERR_TIMEOUT);
      ++timed_out;
      const auto* bytes = reinterpret_cast<const uint8_t*>(&resps[i]);
      intact = intact && std::all_of(bytes, bytes + sizeof resps[i],
                                     [](uint8_t b) { return b == 0xA5; });
    }
  }
  // Set before the last starting edge, so that all callers read it on passing and end their loops;
  // otherwise they would send another round.
  stop = true;
  round_edge.arrive_and_wait();
  for (std::thread& caller : callers) caller.join();
  EXPECT_TRUE(intact) << "a response written after its caller timed out";
  EXPECT_GE(timed_out, 1000) << "time-outs must meet responses";
  EXPECT_GE(answered, 200);
  EXPECT_EQ(wecl_release(handle), 0);
}

// The router closes a domain port on its own.  A client's handle stays
// known: its server counts as gone (error callback once, requests fail with
// -2) until the holder releases it.  A notifier inside wecl_connect_wait
// gives way to a new one, and the wait still ends when a server comes.
TEST_F(Wecl, APortTheRouterClosesOnItsOwnIsLostToItsHolder) {
  struct Holder {
    wex_client_handle handle = 0;
    ErrorReports reports;
    wex_ping_ping_resp resp{};
    std::future<int32_t> pending;  // a request, or wecl_connect_wait
  };
  const auto connected = [this](Holder& h) {
    h.handle = connect();
    // ASSERT in a lambda returns from the lambda only, so the case itself still goes on.
    ASSERT_EQ(wecl_set_error_cb(h.handle, ErrorReports::record, &h.reports), 0);
  };
  const auto lost_its_server = [this](Holder& h) {
    // The callback is waited for first because the router's closing is handled on another thread.
    // The count is compared again after the release, to catch a second report made on the way out.
    ASSERT_TRUE(tp::testing::wait_until("the error callback runs",
                                        [&] { return h.reports.count.load() != 0; }));
    EXPECT_EQ(h.reports.last, WECL_ERR_SERVER_GONE);
    EXPECT_EQ(wecl_request_sync(h.handle, WEX_PING_MSG_PING, nullptr, 0, &h.resp, sizeof h.resp, 0),
              WECL_ERR_SERVER_GONE);
    EXPECT_EQ(wecl_release(h.handle), 0);
    EXPECT_EQ(h.reports.count, 1) << "told once";
  };
  // |before| must leave the holder's port as the newest one open, since that is the port the loop
  // closes between the two steps.
  struct Case {
    const char* what;
    std::function<void(Holder&)> before;  // until the port is the holder's
    std::function<void(Holder&)> after;
  };
  const Case cases[] = {
      {"idle client", connected, lost_its_server},
      {"client with a request in flight",
       [&](Holder& h) {
         connected(h);
         const wex_client_handle handle = h.handle;
         wex_ping_ping_resp* resp = &h.resp;
         h.pending = detached([=] {
           return wecl_request_sync(handle, WEX_PING_MSG_PING, nullptr, 0, resp, sizeof *resp, 0);
         });
         next_request();
       },
       [&](Holder& h) {
         ASSERT_TRUE(tp::testing::wait_until("the request ends", [&] { return ready(h.pending); }));
         EXPECT_EQ(h.pending.get(), WECL_ERR_SERVER_GONE);
         lost_its_server(h);
       }},
      {"notifier inside wecl_connect_wait",
       [](Holder& h) {
         // The notifier's handle stays inside wecl_connect_wait(), so its port is recognised by a
         // number above the highest one open before the call.
         const uint32_t before = newest_open_port();
         h.pending = detached([out = &h.handle] {
           return wecl_connect_wait(ping(), kInstance, nullptr, nullptr, nullptr, 0, out);
         });
         ASSERT_TRUE(tp::testing::wait_until("the notifier's port opens",
                                             [&] { return newest_open_port() > before; }));
       },
       [this](Holder& h) {
         // The announcement may come before or after the lost notifier is replaced. The loop in
         // wecl_connect_wait() looks for the server again after each renewal, and the new notifier
         // signals what comes later, so neither order leaves the wait hanging.
         announce(server_);
         ASSERT_TRUE(
             tp::testing::wait_until("wecl_connect_wait returns", [&] { return ready(h.pending); }));
         EXPECT_EQ(h.pending.get(), 0);
         EXPECT_EQ(wecl_release(h.handle), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Holder holder;
    c.before(holder);
    router().close_domain_port(newest_open_port());
    c.after(holder);
    // The next case must start without a server: one still announced would let wecl_connect_wait()
    // connect at once, without ever creating a notifier.
    router().peer_unregister_server(server_, WEX_PING_SERVICE_ID, instance_word(kInstance));
    wait_for_reader();
    EXPECT_EQ(newest_open_port(), 0u) << "every port is closed again";
  }
}

TEST_F(Wecl, ALookupCountAboveTheRoomIsClampedToIt) {
  announce(server_);
  wecl_service_info untouched{};
  std::memset(&untouched, 0xA5, sizeof untouched);
  // Four records are allocated although only one is offered, so that a write past the room lands
  // in the test's own memory and shows up as a changed fill.
  std::vector<wecl_service_info> infos(4, untouched);
  // The router now claims four records where one exists and one fits; both |count| and |total|
  // have to come back as 1.
  router().forge_next_lookup_count(4);
  uint32_t count = 1;
  uint32_t total = 0;
  EXPECT_EQ(wecl_lookup_services(ping(), infos.data(), &count, &total), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(total, 1u);
  // Record 0 is the one that was asked for and is rightly overwritten, so the comparison starts at
  // 1.
  for (size_t i = 1; i < infos.size(); ++i) {
    EXPECT_EQ(std::memcmp(&infos[i], &untouched, sizeof untouched), 0) << "record " << i;
  }
}

TEST_F(Wecl, FlowControlHoldsTheRequestUntilResume) {
  const wex_client_handle handle = connect();
  router().peer_hold(server_, true);
  wex_ping_ping_resp resp{};
  auto pending = ping_async(handle, &resp);
  // The refused request waits in the client's queue, not in the router.
  for (int tries = 0; tries < 2000 && router().peer_pending(server_) == 0; ++tries) {
    wait_for_reader();
    if (pending.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
  }
  EXPECT_EQ(router().peer_pending(server_), 0u);
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  router().peer_hold(server_, false);
  // Nothing is sent again by the test: lifting the hold must make the client send the queued
  // request by itself.
  answer(next_request());
  EXPECT_EQ(pending.get(), 0);
  EXPECT_EQ(wecl_release(handle), 0);
}

TEST_F(Wecl, TransactionIdsWrapToOne) {
  const wex_client_handle handle = connect();
  // Asking without retiring keeps the handle usable for the requests below; the reference gained
  // here is given back once the counter is set.
  wecl_client* client = tp::wecl::get_client(handle, false);
  {
    tp::wecl::Lock lock(&client->txn_lock);
    client->next_txn_id = 0xFFFF;
  }
  tp::wecl::put_client(client);
  // After 0xFFFF a 16-bit counter would come to 0, which is skipped. Each request finishes before
  // the next begins, so the ids come in this order.
  for (uint16_t expected : {0xFFFF, 1}) {
    wex_ping_ping_resp resp{};
    auto pending = ping_async(handle, &resp);
    const auto request = next_request();
    EXPECT_EQ(header_of(request.bytes).txn_id, expected);
    answer(request);
    EXPECT_EQ(pending.get(), 0);
  }
  EXPECT_EQ(wecl_release(handle), 0);
}

TEST_F(Wecl, ReceiveDropsWhatIsNotFromItsServerOrIsTruncated) {
  struct Indications {
    std::atomic<int> count{0};
    // Starts at a value no case sends, so that the 0 checked at the end must have come from the
    // callback.
    std::atomic<uint32_t> last_len{99};
    std::atomic<bool> last_null{false};
  } seen;
  const wex_client_handle handle = connect(
      [](wex_client_handle, uint32_t, const void* payload, uint32_t len, void* data) {
        auto* s = static_cast<Indications*>(data);
        s->last_len = len;
        s->last_null = payload == nullptr;
        ++s->count;
      },
      &seen);
  // wecl_receive() is called directly below, on the test's own thread and past the router. The
  // reference keeps the client alive for these calls.
  wecl_client* client = tp::wecl::get_client(handle, false);
  const ipc_router_addr server{server_.node, server_.port};
  const ipc_router_addr forger{server_.node, server_.port + 1};
  const auto ind = [](std::vector<uint8_t> payload) {
    return wex_msg(WEX_CONTROL_INDICATION, 1, WEX_PING_MSG_DATA_IND, std::move(payload));
  };
  auto over_claiming = ind({1, 2, 3});
  // Raises the payload length in the header to 4 while only 3 bytes follow it.
  over_claiming[5] = 4;
  struct Case {
    const char* what;
    const ipc_router_addr* sender;
    std::vector<uint8_t> msg;
    int32_t result;
    int delivered;
  };
  const Case cases[] = {
      {"empty indication", &server, ind({}), 0, 1},
      {"forged sender", &forger, ind({1}), WECL_ERR_RELEASED, 0},
      {"header claims more than arrived", &server, over_claiming, WECL_ERR_RELEASED, 0},
      {"shorter than a header", &server, std::vector<uint8_t>(6), WECL_ERR_BAD_ARG, 0},
      {"response for no transaction", &server, pong(9), WECL_ERR_RELEASED, 0},
      {"request", &server, wex_msg(WEX_CONTROL_REQUEST, 1, 1, {}), WECL_ERR_RELEASED, 0},
  };
  for (const Case& c : cases) {
    const int before = seen.count;
    EXPECT_EQ(wecl_receive(client, c.sender, c.msg.data(), static_cast<uint32_t>(c.msg.size())),
              c.result)
        << c.what;
    // Only the empty indication may reach the callback, which is why |last_len| and |last_null|
    // can be checked after the loop: no later case is allowed to overwrite them.
    EXPECT_EQ(seen.count - before, c.delivered) << c.what;
  }
  EXPECT_EQ(seen.last_len, 0u);
  EXPECT_TRUE(seen.last_null) << "an empty indication comes without a payload";
  tp::wecl::put_client(client);
  EXPECT_EQ(wecl_release(handle), 0);
}

TEST_F(Wecl, NotifierIgnoresAnotherIdlVersion) {
  wex_os_sig sig{};
  wex_os_params_default(&sig.params);
  sig.params.timer_mask = 0;
  wex_client_handle notifier = 0;
  ASSERT_EQ(wecl_notifier_create(ping(), &sig, &notifier), 0);
  // Creating a notifier sets the signal if a server is already known, so it is cleared before the
  // announcements under test.
  wex_os_sig_clear(&sig);
  announce(router().add_peer(3), kInstance, 2);
  wait_for_reader();
  // Read without waiting, once the reader has handled the announcement: a bit set here would mean
  // that the other version had woken the notifier.
  EXPECT_EQ(velo_signal_get(&sig.signal) & WEX_OS_DEFAULT_WAIT_MASK, 0u);
  announce(server_);
  wex_os_sig_wait(&sig, 0);
  // The notifier keeps a pointer to |sig| in this frame, so it has to be released before the
  // function returns.
  EXPECT_EQ(wecl_release(notifier), 0);
}

TEST_F(Wecl, ReleaseFailsPendingRequestsAndCompletesAfterThePortCloses) {
  const wex_client_handle handle = connect();
  wex_ping_ping_resp resp{};
  auto pending = ping_async(handle, &resp);
  next_request();
  std::promise<void> done;
  ASSERT_EQ(
      wecl_release_async(
          handle, [](void* data) { static_cast<std::promise<void>*>(data)->set_value(); }, &done),
      0);
  EXPECT_EQ(pending.get(), WECL_ERR_RELEASED);
  // Returns only once the client's last reference is gone. Each open port holds one, so the ports
  // can be checked right after.
  done.get_future().get();
  for (const auto& port : router().domain_ports()) EXPECT_TRUE(port.closed);
}

// Four tasks in synchronous requests while their client is released and
// the server goes away: each ends with a result a caller can expect, and
// nothing leaks.
TEST_F(Wecl, ConcurrentRequestsDuringReleaseAndServerLoss) {
  const wex_client_handle handle = connect();
  std::vector<std::future<int32_t>> callers;
  // Sized up front, because the requests keep pointers to the elements and a growing vector would
  // move them.
  std::vector<wex_ping_ping_resp> resps(4);
  for (auto& resp : resps) callers.push_back(ping_async(handle, &resp));
  std::thread answering([&] {
    for (int i = 0; i < 2; ++i) {
      // The client's port may be closed by now: the router answers 11 then.
      auto request = router().peer_receive(server_, 200);
      if (request)
        router().peer_send(server_, request->from, pong(header_of(request->bytes).txn_id));
    }
  });
  router().peer_unregister_server(server_, WEX_PING_SERVICE_ID, instance_word(kInstance));
  wecl_release(handle);
  for (auto& caller : callers) {
    const int32_t rc = caller.get();
    // Which result a caller gets depends on how far it had come: a request that starts after the
    // release finds its handle unknown, while one already queued or sent is failed by whichever
    // event reaches it first.
    EXPECT_TRUE(rc == 0 || rc == WECL_ERR_RELEASED || rc == WECL_ERR_SERVER_GONE ||
                rc == WECL_ERR_TIMEOUT || rc == WECL_ERR_BAD_HANDLE)
        << rc;
  }
  answering.join();
}

}  // namespace
