// Requests through the service framework over the test transport, with the
// test thread playing the service task: connecting clients, decoding and
// dispatch, and the error response every unservable request gets.
//
// Goldens were worked out by hand from the message layout (7-byte header,
// TLVs {type, u16 length, value}, little-endian).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "ipc/wesv/wesv_test_fixture.h"
#include "ipc/wex/wex_test_service.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::wesvtest;
using tp::wextest::hex;

// Every test gets its own service, so clients and transactions left open by one test cannot reach
// the next. The file-scope recorders further down are shared between tests, and the tests using
// them reset them first.
class WesvRequest : public ::testing::Test {
 protected:
  TestService svc;
};

// The request header reads control 0, transaction 1, message 0x20 and payload length 7, and one
// TLV of type 1 holds "ping". The answer repeats transaction and message id. Its length 0x0E is
// 14: a 7-byte result TLV plus a 7-byte TLV holding "pong".
TEST_F(WesvRequest, APingIsDecodedAndAnsweredWithItsTransactionId) {
  ASSERT_EQ(svc.start_ping(), WESV_SUCCESS);
  const auto sent = svc.request(hex("00 01 00 20 00 07 00 01 04 00 70 69 6E 67"));

  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes,
            hex("02 01 00 20 00 0E 00 02 04 00 00 00 00 00 10 04 00 70 6F 6E 67"));
  EXPECT_EQ(sent[0].to, kPeer);
  EXPECT_EQ(sent[0].flags, 0u) << "responses are never held back by limits";

  const auto calls = svc.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The handler gets a structure of fixed size, not the TLV bytes. decode_request takes it zeroed
  // from calloc, so the valid flag of an optional field the client left out reads 0.
  ASSERT_EQ(calls[0].body.size(), sizeof(wex_ping_ping_req));
  wex_ping_ping_req req{};
  std::memcpy(&req, calls[0].body.data(), sizeof req);
  EXPECT_EQ(std::memcmp(req.ping, "ping", 4), 0);
  EXPECT_EQ(req.client_name_valid, 0);
}

// Clients are looked up by transport and address. The second request from the same address
// therefore finds the client made by the first, while the other address leads to a second connect.
TEST_F(WesvRequest, EachNewAddressConnectsOneClient) {
  ASSERT_EQ(svc.start_ping(), WESV_SUCCESS);
  svc.request(ping_request(1));
  svc.request(ping_request(2));
  svc.request(ping_request(1), kOtherPeer);

  const auto connects = svc.connects();
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_NE(connects[0], connects[1]);
  const auto calls = svc.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(static_cast<ClientCookie*>(calls[0].client_cookie)->client, connects[0]);
  // The same cookie pointer shows that both requests went to one client. Comparing handles alone
  // would not show what the handler was given.
  EXPECT_EQ(calls[1].client_cookie, calls[0].client_cookie);
  EXPECT_EQ(static_cast<ClientCookie*>(calls[2].client_cookie)->client, connects[1]);
}

TEST_F(WesvRequest, AHeaderOnlyRequestIsServed) {
  ASSERT_EQ(svc.start_ping(), WESV_SUCCESS);
  // The handler returns success without sending a response. The framework sends nothing for it and
  // leaves the transaction open for a later answer.
  svc.on_request = [](const HandlerCall&) { return WESV_RESULT_OK; };
  EXPECT_TRUE(svc.request(hex("00 04 00 23 00 00 00")).empty()) << "pending, not refused";
  const auto calls = svc.calls();
  ASSERT_EQ(calls.size(), 1u) << "a request without TLVs is 7 bytes long";
  // With payload length 0 the request still goes through the decoder, because this message's table
  // entry asks for decoding. The handler gets the full structure with all bytes zero.
  EXPECT_EQ(calls[0].body, std::vector<uint8_t>(sizeof(wex_ping_ind_req), 0));
}

// Message 0x22 has a table entry without decoding, so the handler gets a pointer to the bytes
// behind the header. For the second request, length 0 leaves that pointer null.
TEST_F(WesvRequest, ARawHandlerGetsThePayloadOrNothing) {
  ASSERT_EQ(svc.start_ping(), WESV_SUCCESS);
  svc.request(hex("00 01 00 22 00 03 00 10 00 00"));
  svc.request(hex("00 02 00 22 00 00 00"));
  const auto calls = svc.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, hex("10 00 00")) << "not decoded";
  EXPECT_FALSE(calls[1].has_body) << "an empty payload is passed as none";
}

// ---------------------------------------------------------------------------
// Requests that are answered with an error response, or not at all.

enum class Config { kPingTable, kProcessRequest };

// One row of the error table. The last two fields matter just to rows that get as far as the
// handler or the connect callback, so the other rows leave them at their accepting defaults.
struct ErrorCase {
  const char* name;
  Config config;
  std::vector<uint8_t> msg;
  std::optional<uint16_t> error;  // none: nothing is sent
  uint32_t handler_result = WESV_RESULT_OK;
  uint32_t connect_answer = WESV_CONNECT_ACCEPT;
};

// Names the row in failure messages (and keeps its bytes out of test names).
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class WesvErrors : public WesvRequest, public ::testing::WithParamInterface<ErrorCase> {};

// Each row sends one message to a newly started service and compares the full response, so a wrong
// id fails the row as well as a wrong error code.
TEST_P(WesvErrors, AreAnsweredAsTheTablesSay) {
  const ErrorCase& c = GetParam();
  if (c.config == Config::kPingTable) {
    ASSERT_EQ(svc.start_ping(), WESV_SUCCESS);
  } else {
    // Without a handler table no id is refused up front. The request is decoded first and then
    // goes to the single process-request callback, which is why an unknown id fails in the decoder
    // here.
    ASSERT_EQ(svc.start(tp::wextest::service(), nullptr, true), WESV_SUCCESS);
  }
  svc.on_request = [&](const HandlerCall&) { return c.handler_result; };
  svc.connect_answer = c.connect_answer;

  const auto sent = svc.request(c.msg);
  // This branch must come before the header is parsed: the row with a 6-byte message has no
  // complete header, and the parse below would fail.
  if (!c.error.has_value()) {
    EXPECT_TRUE(sent.empty()) << "no answer";
    return;
  }
  // The expected ids are taken from the request itself, so a row states just the error code.
  wex_msg_header hdr{};
  ASSERT_TRUE(wex_header_parse(c.msg.data(), c.msg.size(), &hdr));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, error_response(hdr.txn_id, hdr.msg_id, *c.error));
  EXPECT_EQ(sent[0].to, kPeer);
}

// Builds a request with transaction id 5 from hex TLVs. The row whose header length disagrees
// spells out its bytes instead: it announces 8 payload bytes and carries 7.
std::vector<uint8_t> ping_payload_msg(uint16_t msg_id, const char* payload_hex) {
  return wex_msg(WEX_CONTROL_REQUEST, 5, msg_id, hex(payload_hex));
}

// Rows follow a request through the checks: control, length, id, decoding, handler result,
// connecting. Id 0x99 shows how the setup matters: with a table it is missing there and gives
// NOT_SUPPORTED, without one the decoder does not know it and gives INVALID_ID. Id 31 is below 32,
// so it is also looked up among the common handlers. Handler result 6 lies past the six-entry
// result table and falls back to INTERNAL. The check function's 5 reaches the client unchanged.
const ErrorCase kErrorCases[] = {
    {"NotARequest", Config::kPingTable, wex_msg(1, 5, 0x20, hex("01 04 00 70 69 6E 67")),
     WEX_PERR_MALFORMED_MSG},
    {"AResponseIsNeverAnswered", Config::kPingTable, error_response(5, 0x20, 1), std::nullopt},
    {"AnIndicationIsNeverAnswered", Config::kPingTable, wex_msg(4, 5, 0x24, {}), std::nullopt},
    {"ShorterThanAHeader", Config::kPingTable, hex("00 05 00 20 00 00"), std::nullopt},
    {"HeaderLengthDisagrees", Config::kPingTable, hex("00 05 00 20 00 08 00 01 04 00 70 69 6E 67"),
     WEX_PERR_NO_MEMORY},
    {"IdTheTableLacks", Config::kPingTable, ping_payload_msg(0x99, ""), WEX_PERR_NOT_SUPPORTED},
    {"CommonIdWithoutCommonHandler", Config::kPingTable, ping_payload_msg(31, "01 02 00 20 00"),
     WEX_PERR_NOT_SUPPORTED},
    {"MissingMandatoryTlv", Config::kPingTable, ping_payload_msg(0x20, "30 00 00"),
     WEX_PERR_MISSING_ARG},
    {"DuplicateTlv", Config::kPingTable,
     ping_payload_msg(0x20, "01 04 00 70 69 6E 67 01 04 00 70 69 6E 67"), WEX_PERR_MALFORMED_MSG},
    {"TlvPastThePayload", Config::kPingTable, ping_payload_msg(0x20, "01 05 00 70 69 6E 67"),
     WEX_PERR_MALFORMED_MSG},
    {"ArrayAboveItsMaximum", Config::kPingTable, ping_payload_msg(0x21, "01 02 00 01 20"),
     WEX_PERR_ARG_TOO_LONG},
    {"UndefinedMandatoryType", Config::kPingTable, ping_payload_msg(0x20, "05 00 00"),
     WEX_PERR_ENCODING},
    {"HandlerResult1", Config::kPingTable, ping_payload_msg(0x22, ""), WEX_PERR_FAILED, 1},
    {"HandlerResult2", Config::kPingTable, ping_payload_msg(0x22, ""), WEX_PERR_NO_MEMORY, 2},
    {"HandlerResult3", Config::kPingTable, ping_payload_msg(0x22, ""), WEX_PERR_INTERNAL, 3},
    {"HandlerResult4", Config::kPingTable, ping_payload_msg(0x22, ""), WEX_PERR_NOT_SUPPORTED, 4},
    {"HandlerResult5", Config::kPingTable, ping_payload_msg(0x22, ""), WEX_PERR_INTERNAL, 5},
    {"HandlerResultAbove5", Config::kPingTable, ping_payload_msg(0x22, ""), WEX_PERR_INTERNAL, 6},
    {"ConnectRefusedForResources", Config::kPingTable, ping_request(5), WEX_PERR_NO_MEMORY,
     WESV_RESULT_OK, WESV_CONNECT_NO_RESOURCES},
    {"ConnectRefused", Config::kPingTable, ping_request(5), WEX_PERR_CLIENT_REFUSED, WESV_RESULT_OK,
     9},
    {"UnknownIdWithoutHandlerTable", Config::kProcessRequest, ping_payload_msg(0x99, ""),
     WEX_PERR_INVALID_ID},
    {"CheckFunctionRefusal", Config::kProcessRequest,
     ping_payload_msg(tp::wextest::kChecked, "01 04 00 4D 00 00 00"), 5},
    {"ProcessRequestResult", Config::kProcessRequest, ping_payload_msg(tp::wextest::kEmpty, ""),
     WEX_PERR_FAILED, 1},
};

// The empty prefix keeps the suite's name plain WesvErrors in test filters.
INSTANTIATE_TEST_SUITE_P(, WesvErrors, ::testing::ValuesIn(kErrorCases),
                         tp::testing::CaseName());

// The handler fails without answering, so the framework retires the transaction and sends the
// error itself. A late response on the saved handle finds no transaction, and the client cannot
// get two answers.
TEST_F(WesvRequest, AnErrorAnswerRetiresTheTransaction) {
  ASSERT_EQ(svc.start_ping(), WESV_SUCCESS);
  svc.on_request = [](const HandlerCall&) { return WESV_RESULT_FAILED; };
  ASSERT_EQ(svc.request(ping_payload_msg(0x22, "")).size(), 1u);
  EXPECT_EQ(send_pong(svc.calls()[0].txn), WESV_ERR_UNKNOWN) << "answered once already";
}

// ---------------------------------------------------------------------------
// Raw-request callback, observers, common handlers, deferred connects.

uint32_t g_raw_result = WESV_RESULT_OK;
// Counts across tests, so a test that checks it has to set it to 0 first.
int g_raw_calls = 0;
uint32_t raw_request(void*, wesv_txn_handle, uint16_t, const void*, uint32_t, void*) {
  ++g_raw_calls;
  return g_raw_result;
}

// Covers the three ways a raw-request result is treated: handled ends the request, OK passes it on
// to decoding and dispatch, and any other value refuses it.
TEST_F(WesvRequest, TheRawRequestCallbackComesFirst) {
  g_raw_calls = 0;
  wex_svc_options options{};
  options.flags = WEX_SVC_OPT_RAW_REQUEST;
  options.raw_request = raw_request;
  ASSERT_EQ(svc.start_ping(options), WESV_SUCCESS);

  // The callback claims the request but sends nothing, so no answer appears: the framework leaves
  // answering to whoever reports a request as handled.
  g_raw_result = WESV_RESULT_HANDLED;
  EXPECT_TRUE(svc.request(ping_request(1)).empty());
  EXPECT_TRUE(svc.calls().empty()) << "a handled request goes no further";

  // The value of a refusal is not translated as a handler result would be. INTERNAL from this
  // callback still reaches the client as NOT_SUPPORTED.
  g_raw_result = WESV_RESULT_INTERNAL;
  const auto refused = svc.request(ping_request(2));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].bytes, error_response(2, 0x20, WEX_PERR_NOT_SUPPORTED));

  g_raw_result = WESV_RESULT_OK;
  EXPECT_EQ(svc.request(ping_request(3)).size(), 1u) << "the handler answers";
  EXPECT_EQ(svc.calls().size(), 1u);
  EXPECT_EQ(g_raw_calls, 3);
}

struct Observed {
  uint32_t type;
  uint16_t msg_id;
  // A copy, because a response's bytes live in a buffer that is freed once the send returns.
  std::vector<uint8_t> payload;
  uint16_t txn_id;
  bool record_form;
};
std::vector<Observed> g_observed;

// A request without payload arrives here as a null pointer with length 0, which gives an empty
// range and so an empty copy.
void observe_args(const wex_idl_service_object*, uint32_t type, uint16_t msg_id,
                  const void* payload, uint32_t len, uint16_t txn_id) {
  const auto* p = static_cast<const uint8_t*>(payload);
  g_observed.push_back({type, msg_id, {p, p + len}, txn_id, false});
}

// The record is a local of the framework's observe function, so its fields are copied out before
// returning.
void observe_record(const wesv_msg_record* r) {
  const auto* p = static_cast<const uint8_t*>(r->payload);
  g_observed.push_back({r->msg_type, r->msg_id, {p, p + r->payload_len}, r->txn_id, true});
}

// With both observers set, the record form replaces the argument form. One ping therefore gives
// two entries, request then response, and not four. Payloads are seen without the 7-byte header.
TEST_F(WesvRequest, ObserversSeeRequestsAndResponsesRecordFormFirst) {
  g_observed.clear();
  wex_svc_options options{};
  options.flags = WEX_SVC_OPT_OBSERVER | WEX_SVC_OPT_RECORD_OBSERVER;
  options.observer = observe_args;
  options.record_observer = observe_record;
  ASSERT_EQ(svc.start_ping(options), WESV_SUCCESS);
  svc.request(ping_request(7));

  ASSERT_EQ(g_observed.size(), 2u);
  EXPECT_TRUE(g_observed[0].record_form && g_observed[1].record_form);
  EXPECT_EQ(g_observed[0].type, WEX_IDL_REQUEST);
  EXPECT_EQ(g_observed[0].payload, hex("01 04 00 70 69 6E 67"));
  EXPECT_EQ(g_observed[1].type, WEX_IDL_RESPONSE);
  EXPECT_EQ(g_observed[1].payload, hex("02 04 00 00 00 00 00 10 04 00 70 6F 6E 67"));
  EXPECT_EQ(g_observed[1].txn_id, 7);

  TestService args_only;
  // The record observer's pointer is still in the options. Dropping its flag is what brings the
  // argument form into use.
  options.flags = WEX_SVC_OPT_OBSERVER;
  ASSERT_EQ(args_only.start_ping(options), WESV_SUCCESS);
  g_observed.clear();
  args_only.request(ping_request(8));
  ASSERT_EQ(g_observed.size(), 2u);
  EXPECT_FALSE(g_observed[0].record_form);
  EXPECT_EQ(g_observed[0].msg_id, 0x20);
}

struct CommonCall {
  const wex_idl_service_object* service;
  uint32_t instance_id;
  uint16_t msg_id;
  uint32_t request_len;
};
std::vector<CommonCall> g_common_calls;
// At 0 the common handler answers the request; any other value is returned at once with no
// response sent.
uint32_t g_common_result = 0;

uint32_t supported_msgs(const wex_idl_service_object* service, uint32_t instance_id,
                        uint16_t msg_id, wesv_txn_handle txn, const void*, uint32_t request_len,
                        wesv_client*) {
  g_common_calls.push_back({service, instance_id, msg_id, request_len});
  if (g_common_result != 0) return g_common_result;
  const auto result_tlv = hex("02 04 00 00 00 00 00");
  // The payload is already a TLV, 3 bytes of type and length plus 4 of value, so it is sent with
  // encoding off. The send result is also the handler's result: 0 tells the framework that the
  // request is done.
  return wesv_send_response_ex(txn, msg_id, result_tlv.data(), 7, 0);
}

TEST_F(WesvRequest, CommonHandlersAnswerIdsBelow32ThatTheTableLacks) {
  g_common_calls.clear();
  g_common_result = 0;
  // Ids from 32 up belong to the services' own messages, and dispatch looks for common handlers
  // just below that.
  EXPECT_EQ(wex_register_common_handler(32, supported_msgs), WESV_ERR_INTERNAL);
  EXPECT_EQ(wex_register_common_handler(30, nullptr), WESV_ERR_INTERNAL);
  // The registration is keyed by message id alone, so it also applies to the second service
  // started below.
  ASSERT_EQ(wex_register_common_handler(WEX_MSG_SUPPORTED_MSGS, supported_msgs), WESV_SUCCESS);

  wex_svc_options options{};
  options.flags = WEX_SVC_OPT_INSTANCE;
  options.instance_id = 6;
  ASSERT_EQ(svc.start_ping(options), WESV_SUCCESS);
  const auto answered = svc.request(ping_payload_msg(30, ""));
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].bytes, hex("02 05 00 1E 00 07 00 02 04 00 00 00 00 00"));
  ASSERT_EQ(g_common_calls.size(), 1u);
  EXPECT_EQ(g_common_calls[0].service, wex_ping_get_service_object(1, 7, 6));
  // Dispatch takes the instance id from bits 8 to 15 of the service's instance word.
  EXPECT_EQ(g_common_calls[0].instance_id, 6u);
  EXPECT_EQ(g_common_calls[0].request_len, 1u) << "the decoded structure of request 30";

  // For a service with a table, a failing common handler ends in NOT_SUPPORTED whatever it
  // returned. FAILED is not passed on.
  g_common_result = WESV_RESULT_FAILED;
  const auto refused = svc.request(ping_payload_msg(30, ""));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].bytes, error_response(5, 30, WEX_PERR_NOT_SUPPORTED));

  // The common handler is still set to fail here, and the test depends on it. With result 0 it
  // would answer the request itself and the process-request callback would not run.
  TestService process_only;
  ASSERT_EQ(process_only.start(wex_ping_get_service_object(1, 7, 6), nullptr, true),
            WESV_SUCCESS);
  process_only.request(ping_payload_msg(30, ""));
  ASSERT_EQ(process_only.calls().size(), 1u) << "without a table the request is passed on";
  EXPECT_EQ(process_only.calls()[0].msg_id, 30);
}

// While a connect is undecided the framework reports the request as deferred and neither answers
// nor dispatches it. Once accepted, the repeated attempt finds the client by its address and goes
// on to the handler.
TEST_F(WesvRequest, ADeferredConnectHoldsTheRequestUntilResolved) {
  wex_svc_options options{};
  options.flags = WEX_SVC_OPT_DEFERRED_CONNECT;
  ASSERT_EQ(svc.start_ping(options), WESV_SUCCESS);

  EXPECT_TRUE(svc.request(ping_request(1)).empty());
  EXPECT_EQ(svc.connects().size(), 1u);
  EXPECT_TRUE(svc.calls().empty());
  svc.pump();
  EXPECT_TRUE(svc.calls().empty()) << "the deferred request stays at the head";

  // Argument 1 accepts the waiting client and 0, used below, refuses it. After accepting, the
  // queue has to be pumped again for the held request to be served.
  svc.port->resolve_deferred(1);
  svc.pump();
  EXPECT_EQ(svc.calls().size(), 1u);
  EXPECT_EQ(svc.port->sent().size(), 1u);

  svc.port->forget_sent();
  // A second address is needed, since the first is connected by now and its request would be
  // served without waiting. The refusal is answered with the held request's own transaction id, 2.
  svc.request(ping_request(2), kOtherPeer);
  svc.port->resolve_deferred(0);
  const auto sent = svc.port->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, error_response(2, 0x20, WEX_PERR_CLIENT_REFUSED));
}

}  // namespace
