// The recording test service of the service framework's tests.
#include "ipc/wesv/wesv_test_fixture.h"

#include <cstring>

namespace tp::wesvtest {

// Builds wire messages and runs a service that records what the framework calls back. TestService
// registers itself as the service cookie, so the static callbacks find their object again, note
// the event under mu_ and, for requests, pass the call on to on_request. Without a task of its
// own, the test thread plays the service task through pump(), and request() wraps receiving,
// pumping and collecting the answers. The object must stay at its address while registered,
// because the framework is given pointers to it and its params.
std::vector<uint8_t> wex_msg(uint8_t control, uint16_t txn_id, uint16_t msg_id,
                             const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> msg(WEX_HEADER_LEN + payload.size());
  wex_header_store(msg.data(), wex_msg_header{control, txn_id, msg_id,
                                              static_cast<uint16_t>(payload.size())});
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (!payload.empty()) std::memcpy(msg.data() + WEX_HEADER_LEN, payload.data(), payload.size());
  return msg;
}

// One TLV: type 0x01, length 4 with the low byte first, then the name "ping". With the header the
// message is 14 bytes long.
std::vector<uint8_t> ping_request(uint16_t txn_id) {
  return wex_msg(WEX_CONTROL_REQUEST, txn_id, WEX_PING_MSG_PING,
                 {0x01, 0x04, 0x00, 'p', 'i', 'n', 'g'});
}

// One TLV of type 0x02 and length 4, holding the value 1 and then the error with its low byte
// first; error 0x0102 would end in 02 01.
std::vector<uint8_t> error_response(uint16_t txn_id, uint16_t msg_id, uint16_t error) {
  return wex_msg(WEX_CONTROL_RESPONSE, txn_id, msg_id,
                 {0x02, 0x04, 0x00, 0x01, 0x00, static_cast<uint8_t>(error),
                  static_cast<uint8_t>(error >> 8)});
}

// The zeroed structure leaves the optional fields out, and exactly four characters are copied,
// without a terminator.
uint32_t send_pong(wesv_txn_handle txn) {
  wex_ping_ping_resp resp{};
  resp.pong_valid = 1;
  std::memcpy(resp.pong, "pong", 4);
  return wesv_send_response(txn, WEX_PING_MSG_PING, &resp, sizeof resp);
}

TestService::TestService() {
  // Answers pings at once and leaves other messages pending. Tests replace it to hold requests
  // back or to fail them.
  on_request = [](const HandlerCall& call) {
    return call.msg_id == WEX_PING_MSG_PING ? send_pong(call.txn) : WESV_RESULT_OK;
  };
}

uint32_t TestService::start(const wex_idl_service_object* object, const wex_svc_options* options,
                            bool process_request) {
  TestTransport& transport = shared_transport();
  // Given options also get the recording resume callback.
  wex_svc_options with_resume{};
  // Works on a copy, so the caller's options stay as they were; a resume callback already in them
  // is replaced.
  if (options != nullptr) {
    with_resume = *options;
    with_resume.flags |= WEX_SVC_OPT_RESUME;
    with_resume.resume = resume_cb;
  }
  // Without process_request the callback is null, and registration then succeeds only if the
  // options bring a handler table.
  const uint32_t result = wesv_register_service(
      object, connect_cb, disconnect_cb, process_request ? request_cb : nullptr, this, &params,
      options != nullptr ? &with_resume : nullptr, &handle);
  // Set whatever the result was, so port belongs to this service only after WESV_SUCCESS.
  port = transport.last_port();
  return result;
}

uint32_t TestService::start_ping(wex_svc_options extra) {
  // Static, so the table outlives this call. All four entries lead to request_cb(), which leaves
  // the choice of behaviour to on_request.
  static constexpr wesv_handler_entry kHandlers[] = {
      {WEX_PING_MSG_DATA, 1, request_cb},
      {WEX_PING_MSG_PING, 1, request_cb},
      {WEX_PING_MSG_LARGE_DATA, 0, request_cb},
      {WEX_PING_MSG_IND_REQUEST, 1, request_cb},
  };
  extra.flags |= WEX_SVC_OPT_HANDLERS;
  extra.handlers = kHandlers;
  extra.handler_count = std::size(kHandlers);
  return start(wex_ping_get_service_object(1, 7, 6), &extra, false);
}

void TestService::pump() {
  wesv_handle_event(handle, &params);
}

std::vector<Sent> TestService::request(const std::vector<uint8_t>& msg, Addr from) {
  // Only what was sent after this point is returned: with 2 messages before and 3 after, the
  // result is the last one. A handler must therefore not call forget_sent() during the request.
  const size_t before = port->sent().size();
  port->receive(from, msg);
  pump();
  const std::vector<Sent> sent = port->sent();
  return std::vector<Sent>(sent.begin() + static_cast<ptrdiff_t>(before), sent.end());
}

std::vector<HandlerCall> TestService::calls() const {
  // Returns a copy made under the lock, since a service task may be appending while a test reads.
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<wesv_client_handle> TestService::connects() const {
  std::lock_guard lock(mu_);
  return connects_;
}

std::vector<wesv_client_handle> TestService::disconnects() const {
  std::lock_guard lock(mu_);
  return disconnects_;
}

std::vector<wesv_client_handle> TestService::resumes() const {
  std::lock_guard lock(mu_);
  return resumes_;
}

uint32_t TestService::connect_cb(wesv_client_handle client, void* service_cookie, void** cookie) {
  auto* self = static_cast<TestService*>(service_cookie);
  std::lock_guard lock(self->mu_);
  // Recorded before the answer is chosen, so connects() also lists clients that are turned away.
  // Those get no cookie, which leaves nothing to free.
  self->connects_.push_back(client);
  if (self->connect_answer != WESV_CONNECT_ACCEPT) return self->connect_answer;
  *cookie = new ClientCookie{client};
  return WESV_CONNECT_ACCEPT;
}

void TestService::disconnect_cb(void* cookie, void* service_cookie) {
  auto* self = static_cast<TestService*>(service_cookie);
  auto* client = static_cast<ClientCookie*>(cookie);
  {
    std::lock_guard lock(self->mu_);
    self->disconnects_.push_back(client->client);
  }
  // Ends the ownership that began in connect_cb(), so a cookie must be handed back exactly once.
  delete client;
}

uint32_t TestService::request_cb(void* cookie, wesv_txn_handle txn, uint16_t msg_id,
                                 const void* request, uint32_t len, void* service_cookie) {
  auto* self = static_cast<TestService*>(service_cookie);
  // pax_self() notes the task the handler runs on, so a test can check that it is the service
  // task. The body starts empty and is copied below, which keeps it readable after the callback
  // returns.
  HandlerCall call{msg_id, txn, request != nullptr, {}, cookie, pax_self()};
  if (request != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(request);
    call.body.assign(bytes, bytes + len);
  }
  {
    std::lock_guard lock(self->mu_);
    self->calls_.push_back(call);
  }
  // Called after the lock is released: a handler that used calls() while mu_ was held would
  // deadlock, as the mutex is not recursive.
  return self->on_request(call);
}

void TestService::resume_cb(wesv_client_handle client, void*, void* service_cookie) {
  auto* self = static_cast<TestService*>(service_cookie);
  std::lock_guard lock(self->mu_);
  self->resumes_.push_back(client);
}

}  // namespace tp::wesvtest
