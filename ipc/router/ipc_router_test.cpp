// The IPC router client against the simulated "/dev/ipc_router": opening
// with retries, argument checks, the reader thread's dispatch, port closure,
// and the lengths and ports the driver reports, which are outside input.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/ipc.h"
#include "platform/rootdomain/ipc_router.h"
#include "platform/testing/case_name.h"
#include "tasks/tasks_test_support.h"

namespace {

using tp::sim::IpcRouterAddress;
using tp::sim::ipc_router_driver;

// The client's records and the driver's view of them must agree.
static_assert(sizeof(ipc_router_msg_record) == sizeof(tp::sim::IpcRouterMessageRecord));
// Field offsets are compared as well as sizes, since two fields of equal size could change places
// and leave the total unchanged. The two sides name some fields differently, so the pairs are
// spelled out.
static_assert(offsetof(ipc_router_msg_record, buf_size) ==
              offsetof(tp::sim::IpcRouterMessageRecord, buffer_size));
static_assert(offsetof(ipc_router_msg_record, sender) ==
              offsetof(tp::sim::IpcRouterMessageRecord, sender));
static_assert(offsetof(ipc_router_msg_record, confirm) ==
              offsetof(tp::sim::IpcRouterMessageRecord, confirm));
static_assert(offsetof(ipc_router_msg_record, len) ==
              offsetof(tp::sim::IpcRouterMessageRecord, length));
static_assert(sizeof(ipc_router_event_record) == sizeof(tp::sim::IpcRouterEventRecord));
static_assert(offsetof(ipc_router_event_record, info) ==
              offsetof(tp::sim::IpcRouterEventRecord, info));
static_assert(sizeof(ipc_router_port_options) == sizeof(tp::sim::IpcRouterPortOptions));
static_assert(offsetof(ipc_router_port_options, option) ==
              offsetof(tp::sim::IpcRouterPortOptions, option));

// One second in the ticks that advance_and_deliver takes, so the ten-second retry is 192,000,000
// ticks.
constexpr uint64_t kSecond = 19'200'000;

// One callback, copied by value so that a test can check it after the buffer is freed. A message
// leaves |info| empty; an event leaves |bytes| and |sender| empty.
struct Delivery {
  std::vector<uint8_t> bytes;
  ipc_router_addr sender;
  uint8_t confirm;
  uint32_t event;  // 0 for a message
  ipc_router_event_info info;
  // Filled in by add(), on the thread that made the callback.
  std::string thread;
};

// Records what reaches a port, from whichever thread delivers it.
class Recorder {
 public:
  // The callback owns |buf|: it copies |len| bytes and then releases the buffer with std::free, so
  // the client has to hand over memory from the malloc family.
  static void on_rx(ipc_router_port*, void* data, void* buf, const ipc_router_addr* sender,
                    uint32_t len, uint8_t confirm) {
    const auto* bytes = static_cast<const uint8_t*>(buf);
    static_cast<Recorder*>(data)->add(Delivery{{bytes, bytes + len}, *sender, confirm, 0, {}, {}});
    std::free(buf);
  }
  static void on_event(ipc_router_port* port, void* data, uint32_t event,
                       const ipc_router_event_info* info) {
    auto* self = static_cast<Recorder*>(data);
    // The record is still whole while its closed event is delivered.
    if (event == IPC_ROUTER_EVENT_PORT_CLOSED) {
      EXPECT_EQ(port->event_data, data);
    }
    self->add(Delivery{{}, {}, 0, event, *info, {}});
  }

  // Returns once |count| deliveries are in, or after 20 seconds with whatever has arrived. A
  // timeout is not reported as a failure, so the caller checks the size before indexing.
  std::vector<Delivery> wait_for(size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= count; });
    return seen_;
  }
  // A snapshot without waiting, for tests that drain on their own thread: by the time
  // ipc_router_dak_read_all returns, the callbacks have run.
  std::vector<Delivery> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Runs inside the callback, so the name it reads belongs to the delivering thread. That is how a
  // test tells the reader from its own thread.
  void add(Delivery d) {
    char name[20] = {};
    velo_thread_get_name(0, name, sizeof name);
    d.thread = name;
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(d));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Delivery> seen_;
};

class IpcRouter : public tp::tasks_test::TimerTest {
 protected:
  void SetUp() override {
    TimerTest::SetUp();
    tp::sim::install_ipc_router_driver();
  }

  // Recorders outlive the reader's last dispatch: an event for no port is
  // queued behind everything, and the reader takes it only when done.
  void TearDown() override {
    // Without a started reader nobody would take the event, and with signals held the reader is
    // not woken for it, so waiting for the drain makes sense in neither case.
    if (started_ && !held_) {
      tp::sim::IpcRouterEventRecord ignored{};
      ignored.type = 99;
      ipc_router_driver().inject_event(0, ignored);
      EXPECT_TRUE(ipc_router_driver().wait_until_drained());
    }
    TimerTest::TearDown();
  }

  // Opens the device and starts the reader thread.
  void start() {
    // Can be called directly because the simulated open succeeds at once; while opens fail, this
    // call sleeps and needs a thread of its own.
    ipc_router_dak_reader_init();
    started_ = true;
  }

  // Keeps the driver's signals down: the test thread drains instead.
  void hold() {
    // Call it before anything is queued, or the reader may take the item first. From then on the
    // test has to call ipc_router_dak_read_all itself.
    ipc_router_driver().hold_signals(true);
    held_ = true;
  }

  bool started_ = false;
  bool held_ = false;
  Recorder recorder_;  // destroyed after TearDown

  // The same recorder serves as data for both callbacks, so messages and events land in one list
  // in their order of delivery. A failed open is recorded but does not stop the test, and the
  // result may then be null.
  ipc_router_port* open_port(Recorder* recorder, const ipc_router_port_options* options = nullptr) {
    ipc_router_port* port = nullptr;
    EXPECT_EQ(ipc_router_dak_open_ex(&port, 0, Recorder::on_rx, recorder, Recorder::on_event,
                                     recorder, options),
              0);
    return port;
  }

  // Needs an opened port, since the driver writes |port_id| during the open.
  static IpcRouterAddress address_of(const ipc_router_port* port) {
    return {tp::sim::kIpcRouterLocalNode, static_cast<uint32_t>(port->port_id)};
  }

  // The path is compared too, because a method number has a meaning only within one driver.
  static uint32_t router_calls(uint32_t method) {
    uint32_t count = 0;
    for (const auto& call : tp::sim::call_log()) {
      if (call.path == tp::sim::kIpcRouterPath && call.method == method) ++count;
    }
    return count;
  }
};

// start() is not called here, so the router handle is still -1.
TEST_F(IpcRouter, EveryPortOperationWaitsForTheDeviceToOpen) {
  Recorder& recorder = recorder_;
  ipc_router_port* port = nullptr;
  ipc_router_port fake{};
  const ipc_router_addr to{1, 2};
  const ipc_router_server_key key{15, 1};
  uint32_t total = 0;
  EXPECT_EQ(ipc_router_dak_open(&port, 0, Recorder::on_rx, &recorder, Recorder::on_event, &recorder),
            IPC_ROUTER_ERR_NOT_OPEN);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(ipc_router_dak_send(&fake, &to, "x", 1), IPC_ROUTER_ERR_NOT_OPEN);
  EXPECT_EQ(ipc_router_dak_confirm_rx(&fake, &to), IPC_ROUTER_ERR_NOT_OPEN);
  EXPECT_EQ(ipc_router_dak_register_server(&fake, &key), IPC_ROUTER_ERR_NOT_OPEN);
  EXPECT_EQ(ipc_router_dak_unregister_server(&fake, &key), IPC_ROUTER_ERR_NOT_OPEN);
  // These arguments are valid in themselves: a total, a nonzero mask, and neither array nor count.
  // The closed device is thus the one reason left for the refusal.
  EXPECT_EQ(ipc_router_dak_lookup(nullptr, &key, nullptr, nullptr, &total, 0xFF),
            IPC_ROUTER_ERR_NOT_OPEN);
  // Close answers differently from the others: what it misses is the port, as |fake| was never put
  // on the open-port list.
  EXPECT_EQ(ipc_router_dak_close(&fake), IPC_ROUTER_ERR_NO_PORT);
}

TEST_F(IpcRouter, StartUpRetriesTheOpenEveryTenSecondsThenStartsTheReader) {
  // The first two opens fail and the third succeeds, so start-up sleeps twice, 20 simulated
  // seconds in all.
  tp::sim::fail_open(tp::sim::kIpcRouterPath, DAK_ERR_NO_DEVICE, 2);
  std::thread init([] { ipc_router_dak_reader_init(); });
  for (int failed = 0; failed < 2; ++failed) {
    // The clock may move only once the sleep is armed. Time advanced earlier would not count
    // towards it, and the join below would wait for good.
    ASSERT_TRUE(driver().wait_until_armed(1)) << "a failed open must sleep before retrying";
    advance_and_deliver(10 * kSecond);
  }
  init.join();
  tp::sim::ThreadRecord reader{};
  ASSERT_TRUE(tp::sim::find_thread_by_name("IPCRTR_RDR", &reader));
  EXPECT_EQ(reader.priority, 204);
  EXPECT_EQ(reader.stack_size, 4096u);
  Recorder& recorder = recorder_;
  EXPECT_NE(open_port(&recorder), nullptr) << "ports open once the device is open";
}

struct LookupArgsCase {
  const char* name;
  bool with_servers;
  bool with_count;
  bool with_total;
  uint32_t mask;
};

void PrintTo(const LookupArgsCase& c, std::ostream* os) {
  *os << c.name;
}

// Each row breaks one rule and keeps the others: array and count go together, the mask is nonzero,
// and the total is required.
constexpr LookupArgsCase kLookupArgsCases[] = {
    {"ArrayWithoutCount", true, false, true, 0xFF},
    {"CountWithoutArray", false, true, true, 0xFF},
    {"MaskZero", true, true, true, 0},
    {"NoTotal", true, true, false, 0xFF},
};

class IpcRouterLookupArgs : public IpcRouter,
                            public ::testing::WithParamInterface<LookupArgsCase> {};

TEST_P(IpcRouterLookupArgs, AnswerTwoWithoutCallingTheDriver) {
  // The device has to be open, or the answer would be IPC_ROUTER_ERR_NOT_OPEN and the argument
  // checks would go untested.
  start();
  const LookupArgsCase& c = GetParam();
  const ipc_router_server_key key{15, 1};
  ipc_router_server servers[2];
  uint32_t count = 2;
  uint32_t total = 0;
  EXPECT_EQ(ipc_router_dak_lookup(nullptr, &key, c.with_servers ? servers : nullptr,
                                  c.with_count ? &count : nullptr, c.with_total ? &total : nullptr,
                                  c.mask),
            IPC_ROUTER_ERR_BAD_ARG);
  EXPECT_EQ(router_calls(262), 0u) << "a refused lookup must not reach the driver";
}

INSTANTIATE_TEST_SUITE_P(Cases, IpcRouterLookupArgs, ::testing::ValuesIn(kLookupArgsCases),
                         tp::testing::CaseName());

TEST_F(IpcRouter, LookupWritesUpToCountAndReportsTheTotal) {
  start();
  Recorder& recorder = recorder_;
  ipc_router_port* first = open_port(&recorder);
  ipc_router_port* second = open_port(&recorder);
  // The low byte of the instance word is the major version and the next byte the instance: 0x0601
  // is version 1, instance 6.
  const ipc_router_server_key v1_inst6{15, 0x0601};
  const ipc_router_server_key v1_inst7{15, 0x0701};
  const ipc_router_server_key v2{15, 0x0602};
  ASSERT_EQ(ipc_router_dak_register_server(first, &v1_inst6), 0);
  ASSERT_EQ(ipc_router_dak_register_server(second, &v1_inst7), 0);
  ASSERT_EQ(ipc_router_dak_register_server(second, &v2), 0);

  // Under mask 0xFF only the low byte counts: 0x0601 and 0x0701 both give 1 and match, while
  // 0x0602 gives 2 and does not. Hence a total of 2.
  const ipc_router_server_key any_v1{15, 0x0001};
  ipc_router_server servers[2] = {};
  // Goes in as the room in the array and comes back as the number of entries written. It is set
  // below the real size of 2, so that one entry is written while the total still reports both
  // matches.
  uint32_t count = 1;
  uint32_t total = 0;
  ASSERT_EQ(ipc_router_dak_lookup(nullptr, &any_v1, servers, &count, &total, 0xFF), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(total, 2u) << "only IDL major 1 matches under mask 0xFF";
  EXPECT_EQ(servers[0].service_id, 15u);
  EXPECT_EQ(servers[0].port_id, static_cast<uint32_t>(first->port_id));
  // Cleared so that the count-only lookup cannot pass on the 2 left by the previous one.
  total = 0;
  ASSERT_EQ(ipc_router_dak_lookup(first, &any_v1, nullptr, nullptr, &total, 0xFF), 0);
  EXPECT_EQ(total, 2u);
}

TEST_F(IpcRouter, OpenPassesTheDriverOptionsAndSendsTheOptionRecord) {
  start();
  Recorder& recorder = recorder_;
  // The eight bytes of the value all differ, so a truncated value or swapped halves would show.
  const ipc_router_port_options options{IPC_ROUTER_PORT_OPTION_VALUE, 0x1122334455667788};
  ipc_router_port* port = open_port(&recorder, &options);
  ASSERT_NE(port, nullptr);
  EXPECT_GE(port->port_id, 0) << "the driver writes the port id into the record";
  const auto ports = ipc_router_driver().domain_ports();
  ASSERT_EQ(ports.size(), 1u);
  ASSERT_TRUE(ports[0].port_options.has_value());
  EXPECT_EQ(ports[0].port_options->kind, IPC_ROUTER_PORT_OPTION_VALUE);
  EXPECT_EQ(ports[0].port_options->option, 0x1122334455667788u);
  EXPECT_TRUE(ports[0].option_record_seen) << "method 267 {1, 7} follows every open";
}

TEST_F(IpcRouter, ReaderDeliversMessagesAndEventsToTheirPort) {
  start();
  auto& router = ipc_router_driver();
  Recorder& recorder = recorder_;
  ipc_router_port* port = open_port(&recorder);
  const IpcRouterAddress peer = router.add_peer(1);
  const std::vector<uint8_t> hello{'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(router.peer_send(peer, address_of(port), hello, true), 0);

  // Flow control: refused while held, event 4 on release; then the peer goes.
  router.peer_hold(peer, true);
  const ipc_router_addr to{peer.node, peer.port};
  EXPECT_EQ(ipc_router_dak_send(port, &to, "a", 1), IPC_ROUTER_FLOW_CONTROL);
  router.peer_hold(peer, false);
  router.peer_close(peer);

  // The three deliveries come in the order they were caused: the message, the resume after the
  // refused send, then the peer's departure.
  const auto seen = recorder.wait_for(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].bytes, hello);
  EXPECT_EQ(seen[0].sender.node_id, peer.node);
  EXPECT_EQ(seen[0].sender.port_id, peer.port);
  EXPECT_EQ(seen[0].confirm, 1);
  EXPECT_EQ(seen[1].event, IPC_ROUTER_EVENT_RESUME_TX);
  EXPECT_EQ(seen[1].info.addr.port_id, peer.port);
  EXPECT_EQ(seen[2].event, IPC_ROUTER_EVENT_CLIENT_GONE);
  for (const Delivery& d : seen) EXPECT_EQ(d.thread, "IPCRTR_RDR") << "callbacks run on the reader";
  // The peer is closed by now, so the same send that met flow control before reports a missing
  // destination.
  EXPECT_EQ(ipc_router_dak_send(port, &to, "a", 1), IPC_ROUTER_DEST_GONE);
}

TEST_F(IpcRouter, ClosedPortIsFreedOnlyAfterItsClosedEvent) {
  start();
  // With signals held, the closed event stays queued after the close. Otherwise the reader could
  // free the record before the test looks at |rx_data|.
  hold();
  Recorder& recorder = recorder_;
  ipc_router_port* port = open_port(&recorder);
  ASSERT_EQ(ipc_router_dak_close(port), 0);
  EXPECT_EQ(port->rx_data, &recorder) << "the record must stay until the closed event";
  // Delivers the closed event and frees the record, so |port| must not be touched from here on.
  ipc_router_dak_read_all();
  const auto seen = recorder.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, IPC_ROUTER_EVENT_PORT_CLOSED);
}

// Lengths and ports the driver reports are checked before use.  Signals
// are held, so the test thread drains and nothing races it.
struct ForgedCase {
  const char* name;
  // |announced| is the length reported when the message is announced, |copied| the one reported
  // when it is copied out. The payload itself is four bytes in all cases.
  uint32_t announced;
  uint32_t copied;
  bool delivered;
  uint32_t bad_lengths;
};

void PrintTo(const ForgedCase& c, std::ostream* os) {
  *os << c.name;
}

// A zero length is skipped without being counted, while a length over the limit or two lengths
// that disagree add one to |bad_length|. The limit plus one tests the bound itself, 0xFFFFFFFF the
// top of the 32-bit range.
constexpr ForgedCase kForgedCases[] = {
    {"Honest", 4, 4, true, 0},
    {"AnnouncedZeroIsPassedOver", 0, 0, false, 0},
    {"AnnouncedAboveTheLargestDatagram", IPC_ROUTER_MAX_MSG_LEN + 1, 4, false, 1},
    {"AnnouncedHuge", 0xFFFFFFFF, 4, false, 1},
    {"CopiedMoreThanAnnounced", 4, 5, false, 1},
    {"CopiedLessThanAnnounced", 4, 3, false, 1},
};

class IpcRouterForgedLength : public IpcRouter, public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(IpcRouterForgedLength, OnlyAMessageOfTheAnnouncedBoundedLengthIsDelivered) {
  start();
  const ForgedCase& c = GetParam();
  auto& router = ipc_router_driver();
  hold();
  Recorder& recorder = recorder_;
  ipc_router_port* port = open_port(&recorder);
  const IpcRouterAddress peer = router.add_peer(1);
  // Applies to the next item alone: "ping" gets the forged lengths, "next" keeps its true ones.
  router.forge_next_lengths(c.announced, c.copied);
  router.inject_message(address_of(port).port, peer, {'p', 'i', 'n', 'g'}, false);
  router.inject_message(address_of(port).port, peer, {'n', 'e', 'x', 't'}, false);
  ipc_router_dak_read_all();

  const auto seen = recorder.seen();
  // "next" arrives in all cases, so there are two deliveries when "ping" is accepted and one when
  // it is not.
  ASSERT_EQ(seen.size(), c.delivered ? 2u : 1u);
  EXPECT_EQ(seen.back().bytes, (std::vector<uint8_t>{'n', 'e', 'x', 't'}))
      << "a refused message must not hold up the next one";
  ipc_router_stats stats{};
  ipc_router_dak_get_stats(&stats);
  EXPECT_EQ(stats.bad_length, c.bad_lengths);
}

INSTANTIATE_TEST_SUITE_P(Cases, IpcRouterForgedLength, ::testing::ValuesIn(kForgedCases),
                         tp::testing::CaseName());

TEST_F(IpcRouter, ItemForAPortNeverOpenedIsDropped) {
  start();
  auto& router = ipc_router_driver();
  hold();
  Recorder& recorder = recorder_;
  ipc_router_port* port = open_port(&recorder);
  ipc_router_port stranger{};
  // The cookie is the address of the client's record. The item is addressed to the real port but
  // carries the stranger's cookie, so an empty recorder shows that the client goes by the cookie.
  router.forge_next_cookie(reinterpret_cast<dak_word>(&stranger));
  router.inject_message(address_of(port).port, router.add_peer(1), {'x'}, false);
  ipc_router_dak_read_all();
  tp::sim::IpcRouterEventRecord closed{};
  closed.type = IPC_ROUTER_EVENT_PORT_CLOSED;
  // The forged cookie was used up by the message, so it is set again. A closed event is the harder
  // case: acting on it would free |stranger|, which lives on the stack.
  router.forge_next_cookie(reinterpret_cast<dak_word>(&stranger));
  router.inject_event(address_of(port).port, closed);
  ipc_router_dak_read_all();
  EXPECT_TRUE(recorder.seen().empty());
  ipc_router_stats stats{};
  ipc_router_dak_get_stats(&stats);
  // One for the message and one for the closed event.
  EXPECT_EQ(stats.unknown_port, 2u);
}

// The refused port's record is freed: an item the driver still hands back
// with its cookie must find nothing listed there.
TEST_F(IpcRouter, PortWhoseOpenTheDriverRefusesIsNotLeftListed) {
  constexpr uint32_t kOpenPortMethod = 256;
  start();
  auto& router = ipc_router_driver();
  hold();
  Recorder& recorder = recorder_;
  // A port that did open is needed to give the injected message a valid address.
  ipc_router_port* port = open_port(&recorder);
  tp::sim::fail_method(tp::sim::kIpcRouterPath, kOpenPortMethod, DAK_ERR_BAD_ARGS);
  ipc_router_port* refused = nullptr;
  EXPECT_EQ(ipc_router_dak_open(&refused, 0, Recorder::on_rx, &recorder, Recorder::on_event,
                                &recorder),
            DAK_ERR_BAD_ARGS);
  EXPECT_EQ(refused, nullptr);
  // The refused open must be the last driver call. With signals held the reader adds none behind
  // it, and the method check below confirms it.
  const tp::sim::CallRecord open_call = tp::sim::call_log().back();
  ASSERT_EQ(open_call.method, kOpenPortMethod);
  // The first word of the open call is the refused record's cookie. It is passed on as a number;
  // were that record still listed, the message would reach |recorder|.
  router.forge_next_cookie(open_call.words[0]);
  router.inject_message(address_of(port).port, router.add_peer(1), {'x'}, false);
  ipc_router_dak_read_all();
  EXPECT_TRUE(recorder.seen().empty());
  ipc_router_stats stats{};
  ipc_router_dak_get_stats(&stats);
  EXPECT_EQ(stats.unknown_port, 1u);
}

TEST_F(IpcRouter, CopyThatFindsAnEventInsteadDispatchesTheEvent) {
  start();
  auto& router = ipc_router_driver();
  hold();
  Recorder& recorder = recorder_;
  ipc_router_port* port = open_port(&recorder);
  const IpcRouterAddress peer = router.add_peer(1);
  router.inject_message(address_of(port).port, peer, {'l', 'o', 's', 't'}, false);
  router.peer_close(peer);
  // The message is announced but gone by the time of the copy, which returns the next item, the
  // peer's departure. The client therefore has to look at what the copy returned and not take it
  // for the announced message.
  router.lose_next_copy();
  ipc_router_dak_read_all();
  const auto seen = recorder.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, IPC_ROUTER_EVENT_CLIENT_GONE);
}

}  // namespace
