// libFuzzer target of the service framework's request path: each input is
// one message from a peer, handed to wesv_handle_request through the
// capturing test transport for a ping service whose handlers answer as the
// input tells them.  Whatever arrives, the framework sends at most one
// message back, and that one is a response echoing the request's message id
// and transaction id.  Nothing answers a response, an indication, or less
// than a header.
//
// Input: byte 0 picks the sender (bits 0-1), whether it goes after the
// message (bit 2) and whether the transport's next send fails (bit 3);
// byte 1 the handler's behaviour (bits 0-1: answer, leave pending, refuse
// with the result in bits 2-7, answer twice then refuse); the rest is the
// message, header included.
//
// Built alone with clang by fuzz/wesv_request_run.sh, with the aborting
// fatal path of fuzz/fatal_abort.cpp: a fatal error on any input is a
// finding.  Not part of this build: the timer client, which only the
// framework's timed waits use and nothing here reaches (a call aborts).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ipc/wesv/wesv_test_fixture.h"
#include "tasks/timer.h"

// ---------------------------------------------------------------- outside this build

namespace {

[[noreturn]] void no_timers() {
  std::fprintf(stderr, "a timed wait was reached: this build has no timer client\n");
  std::abort();
}

}  // namespace

timer_error_type timer_def_notify(timer_type*, timer_group_type*, timer_notify_type, void*,
                                  timer_cb_data_type) {
  no_timers();
}
timer_error_type timer_set(timer_type*, uint32_t, uint32_t, timer_unit_type) {
  no_timers();
}
uint64_t timer_get_64(timer_type*, timer_unit_type) {
  no_timers();
}
uint64_t timer_clear_64(timer_type*, timer_unit_type) {
  no_timers();
}
uint8_t timer_is_active(timer_type*) {
  no_timers();
}
timer_error_type timer_undef(timer_type*) {
  no_timers();
}

// ---------------------------------------------------------------- the service

namespace {

using tp::wesvtest::Addr;
using tp::wesvtest::HandlerCall;
using tp::wesvtest::Sent;

constexpr size_t kSelectorLen = 2;
constexpr uint32_t kTypeResponse = 1;
constexpr uint32_t kSenders = 4;
// Pending transactions kept before every sender is made to go.
constexpr uint32_t kPendingLimit = 256;

enum Mode : uint8_t { kAnswer = 0, kLeavePending = 1, kRefuse = 2, kAnswerTwiceThenRefuse = 3 };

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Room for the largest response structure, all optional fields absent.
const std::vector<uint8_t>& empty_response() {
  static const std::vector<uint8_t> bytes(sizeof(wex_ping_large_data_resp), 0);
  return bytes;
}

uint32_t answer(const HandlerCall& call) {
  uint32_t struct_len = 0;
  require(wex_idl_get_msg_struct_len(wex_ping_get_service_object(1, 7, 6), kTypeResponse,
                                     call.msg_id, &struct_len) == 0);
  return wesv_send_response(call.txn, call.msg_id, empty_response().data(), struct_len);
}

struct Fuzzer {
  Fuzzer() {
    svc.on_request = [this](const HandlerCall& call) -> uint32_t {
      switch (mode) {
        case kAnswer:
          answer(call);
          return WESV_RESULT_OK;
        case kLeavePending:
          ++pending;
          return WESV_RESULT_OK;
        case kRefuse:
          return result;
        default:
          answer(call);
          require(answer(call) == WESV_ERR_UNKNOWN);  // the transaction is retired
          return result == 0 ? WESV_RESULT_FAILED : result;
      }
    };
    require(svc.start_ping() == WESV_SUCCESS);
  }

  // Everyone goes: frees their clients and pending transactions.
  void all_go() {
    for (uint32_t i = 0; i < kSenders; ++i) svc.port->client_gone(sender(i));
    svc.pump();
    pending = 0;
  }

  static Addr sender(uint32_t i) { return Addr{1, 0x4001 + i}; }

  tp::wesvtest::TestService svc;
  Mode mode = kAnswer;
  uint32_t result = 0;
  uint32_t pending = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSelectorLen) return 0;
  static Fuzzer* fuzzer = new Fuzzer();  // one service for the whole run
  const Addr from = Fuzzer::sender(data[0] % kSenders);
  fuzzer->mode = static_cast<Mode>(data[1] & 3);
  fuzzer->result = data[1] >> 2;
  const std::vector<uint8_t> msg(data + kSelectorLen, data + size);

  tp::wesvtest::TestPort& port = *fuzzer->svc.port;
  port.forget_sent();
  if ((data[0] & 8) != 0) port.fail_next_send(WESV_ERR_INTERNAL);
  port.receive(from, msg);
  fuzzer->svc.pump();
  const std::vector<Sent> sent = port.sent();

  // A control byte of no kind is answered (with an error); a response or an
  // indication never is.
  wex_msg_header request{};
  const bool answerable = wex_header_parse(msg.data(), msg.size(), &request) &&
                          request.control != WEX_CONTROL_RESPONSE &&
                          request.control != WEX_CONTROL_INDICATION;
  require(sent.size() <= (answerable ? 1u : 0u));
  for (const Sent& s : sent) {
    require(s.to == from);
    wex_msg_header answer{};
    require(wex_header_parse(s.bytes.data(), s.bytes.size(), &answer));
    require(answer.control == WEX_CONTROL_RESPONSE);
    require(answer.msg_id == request.msg_id && answer.txn_id == request.txn_id);
    require(answer.payload_len == s.bytes.size() - WEX_HEADER_LEN);
  }

  if ((data[0] & 4) != 0) {
    port.client_gone(from);
    fuzzer->svc.pump();
  }
  if (fuzzer->pending >= kPendingLimit) fuzzer->all_go();
  return 0;
}
