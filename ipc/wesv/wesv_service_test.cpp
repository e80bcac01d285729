// Service registration, the life of clients (gone, port closed) and the
// service task's wake-up, over the test transport.
#include <gtest/gtest.h>

#include <algorithm>

#include "health/testing/crash_expect.h"
#include "ipc/wesv/wesv_test_fixture.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::wesvtest;

// Checks which registrations the framework accepts, what it passes to the transport, and how
// clients and services end. The registration tests use register_with() or the raw call with stub
// callbacks, and look at the transport's last port to see what was opened and announced. The
// client tests use the recording TestService, where events reported by the port generally take
// effect at the next pump(). Since the shared transport outlives each test, a test that changes
// its settings has to put them back.
const wex_idl_service_object* ping() {
  return wex_ping_get_service_object(1, 7, 6);
}

// Stores no cookie for the client, which is why ignore_disconnect() has nothing to release.
uint32_t accept_all(wesv_client_handle, void*, void**) {
  return WESV_CONNECT_ACCEPT;
}
void ignore_disconnect(void*, void*) {}
// Returns success without answering, which leaves the transaction pending.
uint32_t pending(void*, wesv_txn_handle, uint16_t, const void*, uint32_t, void*) {
  return WESV_RESULT_OK;
}

class WesvService : public ::testing::Test {
 protected:
  // The threadsafe style runs a death test in a freshly started process instead of a plain fork,
  // which matters in a program that also has threads. The transport is fetched here because
  // register_with() does not name it, though registration depends on it.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    shared_transport();
  }

  // Registers a plain process-request service on the ping object.
  static uint32_t register_with(const wex_svc_options* options, wesv_service_handle* out) {
    // Static, so that both addresses stay valid for services that are still registered after this
    // helper returns.
    static velo_signal wake{};
    static const wex_os_params params{nullptr, &wake, 1, 0};
    return wesv_register_service(ping(), accept_all, ignore_disconnect, pending, nullptr, &params,
                                 options, out);
  }
};

struct RegistrationCase {
  const char* name;
  wex_svc_options options;
  uint32_t expected;
};

// The same message id with and without a function, so the two tables differ only in the handler
// pointer.
constexpr wesv_handler_entry kNoHandler[] = {{0x20, 1, nullptr}};
constexpr wesv_handler_entry kOneHandler[] = {{0x20, 1, pending}};

wex_svc_options with_flags(uint32_t flags, const wesv_handler_entry* handlers = nullptr,
                           uint16_t count = 0) {
  wex_svc_options options{};
  options.flags = flags;
  options.handlers = handlers;
  options.handler_count = count;
  return options;
}

// register_with() also supplies a process-request callback in every row. The refused tables
// therefore show that a bad handler table is an error of its own and is not passed over in favour
// of that callback.
const RegistrationCase kRegistrationCases[] = {
    {"UnsupportedOption", with_flags(WEX_SVC_OPT_UNSUPPORTED), WESV_ERR_UNSUPPORTED},
    {"EmptyHandlerTable", with_flags(WEX_SVC_OPT_HANDLERS, kOneHandler, 0), WESV_ERR_BAD_ARG},
    {"NoHandlerTable", with_flags(WEX_SVC_OPT_HANDLERS), WESV_ERR_BAD_ARG},
    {"EntryWithoutHandler", with_flags(WEX_SVC_OPT_HANDLERS, kNoHandler, 1), WESV_ERR_BAD_ARG},
    {"HandlerTable", with_flags(WEX_SVC_OPT_HANDLERS, kOneHandler, 1), WESV_SUCCESS},
};

// Names the row in failure messages (and keeps its bytes out of test names).
void PrintTo(const RegistrationCase& c, std::ostream* os) {
  *os << c.name;
}

class WesvRegistration : public WesvService,
                         public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(WesvRegistration, OptionsAreCheckedBeforeAnyPortOpens) {
  // Comparing the last port before and after reveals an open even if the port had been closed
  // again by the time registration failed.
  TestPort* before = shared_transport().last_port();
  // A nonzero start value, so that the later check for 0 proves the framework cleared the handle
  // on failure.
  wesv_service_handle handle = 99;
  EXPECT_EQ(register_with(&GetParam().options, &handle), GetParam().expected);
  if (GetParam().expected != WESV_SUCCESS) {
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(shared_transport().last_port(), before) << "a refused registration opens nothing";
  } else {
    EXPECT_NE(handle, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(, WesvRegistration, ::testing::ValuesIn(kRegistrationCases),
                         tp::testing::CaseName());

// Each call leaves out one argument and keeps the rest valid, so the refusal can only come from
// that argument. The handler argument is conditional: it may be null when the options carry a
// handler table, as TestService::start_ping() does.
TEST_F(WesvService, RequiredArgumentsAndABadObjectAreRefused) {
  static velo_signal wake{};
  const wex_os_params params{nullptr, &wake, 1, 0};
  wesv_service_handle handle = 99;
  EXPECT_EQ(wesv_register_service(nullptr, accept_all, ignore_disconnect, pending, nullptr,
                                  &params, nullptr, &handle),
            WESV_ERR_BAD_ARG);
  EXPECT_EQ(wesv_register_service(ping(), nullptr, ignore_disconnect, pending, nullptr, &params,
                                  nullptr, &handle),
            WESV_ERR_BAD_ARG);
  EXPECT_EQ(wesv_register_service(ping(), accept_all, nullptr, pending, nullptr, &params, nullptr,
                                  &handle),
            WESV_ERR_BAD_ARG);
  EXPECT_EQ(wesv_register_service(ping(), accept_all, ignore_disconnect, pending, nullptr, &params,
                                  nullptr, nullptr),
            WESV_ERR_BAD_ARG);
  EXPECT_EQ(wesv_register_service(ping(), accept_all, ignore_disconnect, nullptr, nullptr, &params,
                                  nullptr, &handle),
            WESV_ERR_BAD_ARG)
      << "neither a handler table nor a process-request callback";

  // Changed on a copy, because the object from ping() is used by the other tests too. A bad object
  // gives WESV_ERR_INTERNAL, unlike the missing arguments above.
  wex_idl_service_object bad = *ping();
  bad.library_version = 7;
  EXPECT_EQ(wesv_register_service(&bad, accept_all, ignore_disconnect, pending, nullptr, &params,
                                  nullptr, &handle),
            WESV_ERR_INTERNAL);
  EXPECT_EQ(handle, 0u);
}

TEST_F(WesvService, EachTransportOpensAPortAndAnnouncesTheService) {
  wex_svc_options options{};
  options.flags = WEX_SVC_OPT_INSTANCE | WEX_SVC_OPT_MAX_Q_MSGS | WEX_SVC_OPT_MAX_Q_BYTES |
                  WEX_SVC_OPT_PORT_OPTION;
  options.instance_id = 0x106;  // only the low byte is announced
  options.max_q_msgs = 5;
  options.max_q_bytes = 1000;
  options.port_option = 0x1122334455667788;
  wesv_service_handle handle = 0;
  ASSERT_EQ(register_with(&options, &handle), WESV_SUCCESS);

  const TestPort* port = shared_transport().last_port();
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(port->announced.size(), 1u);
  EXPECT_EQ(port->announced[0].first, WEX_PING_SERVICE_ID);
  // Instance 0x106 is cut to 0x06 and shifted to 0x0600; with major version 1 in the low byte that
  // makes 0x0601.
  EXPECT_EQ(port->announced[0].second, 0x0601u) << "IDL major | instance << 8";
  // The port's limit covers the whole message, so the header length is added to the largest
  // payload.
  EXPECT_EQ(port->max_msg_len, 65271u + WEX_HEADER_LEN);
  EXPECT_EQ(port->options.max_q_msgs, 5u);
  EXPECT_EQ(port->options.max_q_bytes, 1000u);
  EXPECT_EQ(port->options.port_option, 0x1122334455667788u);
  EXPECT_EQ(port->options.port_option_valid, 1);

  // Registering the same object again is allowed and gives a second service with its own port.
  // Without options the message limit falls back to its default, there is no byte limit, and
  // instance 0 leaves just the major version, 0x0001.
  wesv_service_handle defaults = 0;
  ASSERT_EQ(register_with(nullptr, &defaults), WESV_SUCCESS);
  EXPECT_NE(defaults, handle);
  const TestPort* plain = shared_transport().last_port();
  EXPECT_EQ(plain->options.max_q_msgs, WESV_DEFAULT_MAX_Q_MSGS);
  EXPECT_EQ(plain->options.max_q_bytes, 0u);
  EXPECT_EQ(plain->options.port_option_valid, 0);
  EXPECT_EQ(plain->announced[0].second, 0x0001u);
}

TEST_F(WesvService, AServiceNoTransportAnnouncesClosesItsPorts) {
  TestTransport& transport = shared_transport();
  transport.register_result = 8;
  wesv_service_handle handle = 99;
  EXPECT_EQ(register_with(nullptr, &handle), WESV_ERR_INTERNAL);
  // Reset straight after the call, since the transport is shared and later registrations would
  // fail as well.
  transport.register_result = 0;
  EXPECT_EQ(handle, 0u);
  TestPort* port = transport.last_port();
  // Closing has two steps: the framework asks for it here, and the transport confirms it later
  // through report_closed(). The port must tolerate traffic in between.
  EXPECT_TRUE(port->close_requested());

  // The transport's late report of the closure finds the orphaned port; a
  // request that raced it is refused rather than served.
  const auto request = ping_request(1);
  // The 14 bytes are the 7-byte header and the 7-byte payload of ping_request(). The refusal must
  // also leave no client behind, which the next check confirms.
  EXPECT_EQ(wesv_handle_request(port->handle, &kPeer, request.data(), 14), WESV_ERR_INTERNAL);
  EXPECT_FALSE(wesv_find_client(port->handle, &kPeer));
  port->report_closed();
}

TEST_F(WesvService, DeferredConnectsNeedTransportsThatResolve) {
  // Registered for the rest of the process: it must outlive the test.
  static TestTransport without_resolve(false);
  without_resolve.install();
  // The shared transport is still registered, so a single transport that cannot resolve is enough
  // to refuse the option.
  wex_svc_options options{};
  options.flags = WEX_SVC_OPT_DEFERRED_CONNECT;
  wesv_service_handle handle = 99;
  EXPECT_EQ(register_with(&options, &handle), WESV_ERR_UNSUPPORTED);
  EXPECT_EQ(handle, 0u);
  without_resolve.fail_open = true;  // the transport stays registered for this process
}

TEST_F(WesvService, AGoneClientIsFreedWithItsTransactions) {
  TestService svc;
  ASSERT_EQ(svc.start_ping(), WESV_SUCCESS);
  // Keeps the request unanswered, so the client goes away while it still owns a transaction.
  svc.on_request = [](const HandlerCall&) { return WESV_RESULT_OK; };
  svc.request(ping_request(1));
  const wesv_client_handle client = svc.connects().at(0);
  const wesv_txn_handle txn = svc.calls().at(0).txn;

  svc.port->client_gone(kOtherPeer);  // never sent anything
  svc.pump();
  EXPECT_TRUE(svc.disconnects().empty()) << "an unknown address is ignored";

  svc.port->client_gone(kPeer);
  svc.pump();
  ASSERT_EQ(svc.disconnects().size(), 1u);
  // disconnect_cb() reads this handle out of the cookie it receives, so equality proves the right
  // cookie came back.
  EXPECT_EQ(svc.disconnects()[0], client) << "the cookie of that client was handed back";
  EXPECT_FALSE(wesv_find_client(svc.port->handle, &kPeer));
  EXPECT_EQ(send_pong(txn), WESV_ERR_UNKNOWN);
  EXPECT_EQ(wesv_send_indication_ex(client, 0x24, nullptr, 0, 0), WESV_ERR_UNKNOWN);

  svc.request(ping_request(2));
  ASSERT_EQ(svc.connects().size(), 2u) << "a new request connects it again";
  // A fresh handle for the same address keeps code that still holds the old one from reaching the
  // new connection.
  EXPECT_NE(svc.connects()[1], client);
}

TEST_F(WesvService, AGoneClientIsDisconnectedAfterItsRequestInProgress) {
  TestService svc;
  ASSERT_EQ(svc.start_ping(), WESV_SUCCESS);
  // receive() is used in place of request() because request() would pump at once. Here the request
  // and the departure must both be waiting when the single pump() runs.
  svc.port->receive(kPeer, ping_request(1));
  svc.port->client_gone(kPeer);
  svc.pump();
  EXPECT_EQ(svc.port->sent().size(), 1u) << "the request was answered";
  EXPECT_EQ(svc.disconnects().size(), 1u) << "then the client went";
}

TEST_F(WesvService, AClosedPortDisconnectsItsClientsAndEndsTheService) {
  TestService svc;
  ASSERT_EQ(svc.start_ping(), WESV_SUCCESS);
  svc.request(ping_request(1));
  // The same transaction id is used on purpose: ids belong to a peer, so the two requests do not
  // collide.
  svc.request(ping_request(1), kOtherPeer);
  ASSERT_EQ(svc.connects().size(), 2u);

  // No pump() follows: the disconnect callbacks have run by the time report_closed() returns.
  svc.port->report_closed();
  auto disconnects = svc.disconnects();
  // Both lists are sorted because the order in which clients are disconnected is not part of what
  // is tested.
  std::sort(disconnects.begin(), disconnects.end());
  auto connects = svc.connects();
  std::sort(connects.begin(), connects.end());
  EXPECT_EQ(disconnects, connects) << "every client's cookie is handed back";
  EXPECT_EQ(wesv_handle_event(svc.handle, &svc.params), WESV_ERR_UNKNOWN);
  EXPECT_EQ(wesv_send_indication_ex(connects[0], 0x24, nullptr, 0, 0), WESV_ERR_UNKNOWN);
}

TEST_F(WesvService, TheServiceTaskIsWokenThroughItsSignal) {
  velo_signal wake{};
  // The first field would name a task and the second names a signal; with no task given, the bits
  // 0x100 are set on the signal.
  const wex_os_params by_signal{nullptr, &wake, 0x100, 0};
  wesv_os_sig_set(&by_signal);
  EXPECT_EQ(velo_signal_get(&wake), 0x100u);

  const wex_os_params neither{nullptr, nullptr, 0x100, 0};
  EXPECT_CRASH(wesv_os_sig_set(&neither),
               {.file = "wesv_os", .text = "Assertion sig->signal failed"});
  // A null parameter pointer must stop at the same assertion as parameters with neither a task nor
  // a signal.
  EXPECT_CRASH(wesv_os_sig_set(nullptr),
               {.file = "wesv_os", .text = "Assertion sig->signal failed"});
}

}  // namespace
