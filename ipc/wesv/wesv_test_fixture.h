// A service for the service framework's tests, registered on the shared
// test transport, that records what the framework calls and answers as
// each test tells it.
//
// The test thread plays the service task (pump) unless a test starts a task
// of its own; the transport's wake-ups then go to a kernel signal nobody
// waits on.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "ipc/wesv/wesv_test_transport.h"

namespace tp::wesvtest {

inline constexpr Addr kPeer{1, 0x4001};
inline constexpr Addr kOtherPeer{1, 0x4002};

struct HandlerCall {
  uint16_t msg_id;
  wesv_txn_handle txn;
  bool has_body;              // false: the request pointer was null
  std::vector<uint8_t> body;  // the structure (or raw payload) the handler got
  void* client_cookie;
  pax_tcb_type* task;         // the task the handler ran on
};

// The cookie the test service gives each client it accepts.
struct ClientCookie {
  wesv_client_handle client;
};

// A wex message: header (with the payload's length) and payload.
std::vector<uint8_t> wex_msg(uint8_t control, uint16_t txn_id, uint16_t msg_id,
                             const std::vector<uint8_t>& payload);
// Ping request 0x20 with "ping" in TLV 0x01.
std::vector<uint8_t> ping_request(uint16_t txn_id);
// The 14-byte error response for |error|.
std::vector<uint8_t> error_response(uint16_t txn_id, uint16_t msg_id, uint16_t error);
// Answers ping request |txn| with "pong".
uint32_t send_pong(wesv_txn_handle txn);

class TestService {
 public:
  TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  // Request callbacks (handlers and process-request) run this; by default
  // ping requests are answered with "pong" and others left pending (0).
  std::function<uint32_t(const HandlerCall&)> on_request;
  uint32_t connect_answer = WESV_CONNECT_ACCEPT;

  // Registers |object| on the shared transport; |process_request| adds the
  // process-request callback.  |options| may be null; given options also
  // get the recording resume callback.
  uint32_t start(const wex_idl_service_object* object, const wex_svc_options* options,
                 bool process_request);
  // The ping object with a handler table {0x21 decoded, 0x20 decoded, 0x22
  // raw, 0x23 decoded} (unsorted on purpose) and any further options in
  // |extra|.
  uint32_t start_ping(wex_svc_options extra = {});

  // One round of the service task.
  void pump();
  // Receives |msg| from |from|, pumps, and returns what was sent meanwhile.
  std::vector<Sent> request(const std::vector<uint8_t>& msg, Addr from = kPeer);

  std::vector<HandlerCall> calls() const;
  std::vector<wesv_client_handle> connects() const;
  std::vector<wesv_client_handle> disconnects() const;
  std::vector<wesv_client_handle> resumes() const;

  wesv_service_handle handle = 0;
  TestPort* port = nullptr;
  velo_signal wake{};
  wex_os_params params{nullptr, &wake, 0x10, 0};

 private:
  static uint32_t connect_cb(wesv_client_handle client, void* service_cookie, void** cookie);
  static void disconnect_cb(void* cookie, void* service_cookie);
  static uint32_t request_cb(void* cookie, wesv_txn_handle txn, uint16_t msg_id,
                             const void* request, uint32_t len, void* service_cookie);
  static void resume_cb(wesv_client_handle client, void* cookie, void* service_cookie);

  mutable std::mutex mu_;
  std::vector<HandlerCall> calls_;              // guarded by mu_
  std::vector<wesv_client_handle> connects_;     // guarded by mu_
  std::vector<wesv_client_handle> disconnects_;  // guarded by mu_
  std::vector<wesv_client_handle> resumes_;      // guarded by mu_
};

}  // namespace tp::wesvtest
