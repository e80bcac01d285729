/*
 * Answers domain-list requests on the simulated router from lists held in memory. start() adds a
 * peer and a thread running serve(), which polls the router and passes each datagram to handle();
 * that checks, decodes and records it, and sends what answer() builds. mutex_ guards the lists,
 * the settings and the request log, and is not held while datagrams are received or sent. leave()
 * stops the thread before it closes the peer, and start() may then be called again.
 */
#include "platform/start/locator_peer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "health/health.h"
#include "ipc/ipc.h"
#include "platform/sim/driver.h"
#include "platform/start/wex_datagram.h"

namespace tp::sim {
namespace {

// How long the serving thread waits for a request before it looks whether
// it must stop.
constexpr uint32_t kPollMs = 50;
// The instance word of the announcement: IDL major version, instance above.
constexpr uint32_t kInstanceWord = SERVLOC_IDL_MAJOR | SERVLOC_INSTANCE << 8;

const wex_idl_service_object* locator_object() {
  return servloc_get_service_object(SERVLOC_IDL_MAJOR, SERVLOC_IDL_MINOR, SERVLOC_LIB_VERSION);
}

// len must fit the header's 16-bit length field. A null payload is fine when len is 0, as the copy
// is then skipped.
std::vector<uint8_t> with_header(uint8_t control, uint16_t txn_id, uint16_t msg_id,
                                 const uint8_t* payload, uint32_t len) {
  std::vector<uint8_t> msg(WEX_HEADER_LEN + len);
  wex_header_store(msg.data(), {control, txn_id, msg_id, static_cast<uint16_t>(len)});
  if (len != 0) std::memcpy(msg.data() + WEX_HEADER_LEN, payload, len);
  return msg;
}

}  // namespace

LocatorPeer::LocatorPeer(uint32_t node) : router_(ipc_router_driver()), node_(node) {}

LocatorPeer::~LocatorPeer() {
  leave();
}

void LocatorPeer::publish(const std::string& service, std::vector<LocatorDomain> domains) {
  std::lock_guard lock(mutex_);
  lists_[service] = std::move(domains);
}

void LocatorPeer::set_page_size(uint32_t entries) {
  std::lock_guard lock(mutex_);
  // Keeps a page between one entry and what the response's domain_list may hold, so that answer()
  // can fill it without a check of its own; 0 becomes 1.
  page_size_ = std::clamp<uint32_t>(entries, 1, SERVLOC_DOMAIN_LIST_MAX);
}

void LocatorPeer::set_reported_total(std::optional<uint16_t> total) {
  std::lock_guard lock(mutex_);
  reported_total_ = total;
}

void LocatorPeer::set_db_revision(uint16_t revision) {
  std::lock_guard lock(mutex_);
  db_revision_ = revision;
}

void LocatorPeer::set_result_error(uint16_t error) {
  std::lock_guard lock(mutex_);
  result_error_ = error;
}

void LocatorPeer::set_withhold_answers(bool withhold) {
  std::lock_guard lock(mutex_);
  withhold_ = withhold;
}

void LocatorPeer::set_empty_pages(bool empty) {
  std::lock_guard lock(mutex_);
  empty_pages_ = empty;
}

void LocatorPeer::set_verbose(bool verbose) {
  std::lock_guard lock(mutex_);
  verbose_ = verbose;
}

void LocatorPeer::start() {
  std::lock_guard lock(mutex_);
  if (serving_) return;
  self_ = router_.add_peer(node_);
  serving_ = true;
  // The new thread first asks for mutex_, so it cannot read self_ or serving_ before start()
  // returns.
  thread_ = std::thread([this] { serve(); });
  router_.peer_register_server(self_, SERVLOC_SERVICE_ID, kInstanceWord);
}

// Does nothing when not serving, so the destructor may call it after an explicit leave. The lists,
// settings and recorded requests survive for the next start().
void LocatorPeer::leave() {
  std::thread serving;
  IpcRouterAddress self{};
  {
    std::lock_guard lock(mutex_);
    if (!serving_) return;
    serving_ = false;
    serving = std::move(thread_);
    self = self_;
    // After a restart, send_database_updated() has no client until one sends a request to the new
    // port.
    last_client_.reset();
  }
  // Joined without mutex_, because serve() takes it on each round and would never finish if it
  // were held here. The peer is closed only afterwards, so the thread never receives on a closed
  // one.
  serving.join();
  router_.peer_close(self);
}

bool LocatorPeer::send_database_updated() {
  IpcRouterAddress self{};
  IpcRouterAddress client{};
  uint16_t txn_id = 0;
  {
    std::lock_guard lock(mutex_);
    if (!serving_ || !last_client_) return false;
    self = self_;
    client = *last_client_;
    // The number is used up even when the router refuses the send.
    txn_id = next_indication_txn_++;
  }
  return router_.peer_send(self, client,
                           with_header(WEX_CONTROL_INDICATION, txn_id,
                                       SERVLOC_MSG_DATABASE_UPDATED, nullptr, 0)) == 0;
}

std::vector<LocatorRequest> LocatorPeer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts all requests since construction, not since this call: with two already recorded, waiting
// for one more means passing 3.
bool LocatorPeer::wait_for_requests(size_t count, uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return requests_.size() >= count; });
}

IpcRouterAddress LocatorPeer::address() {
  std::lock_guard lock(mutex_);
  return self_;
}

void LocatorPeer::serve() {
  const IpcRouterAddress self = address();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!serving_) return;
    }
    // The timeout bounds how long an idle thread takes to notice that leave() cleared serving_.
    if (const std::optional<IpcRouterReceived> got = router_.peer_receive(self, kPollMs)) {
      handle(self, *got);
    }
  }
}

void LocatorPeer::handle(IpcRouterAddress self, const IpcRouterReceived& received) {
  wex_msg_header hdr{};
  // The datagram must be exactly the header plus the payload length it states; a shorter or longer
  // one is reported and gets no answer, nor is it recorded.
  if (!wex_header_parse(received.bytes.data(), received.bytes.size(), &hdr) ||
      hdr.control != WEX_CONTROL_REQUEST || hdr.msg_id != SERVLOC_MSG_GET_DOMAIN_LIST ||
      received.bytes.size() != WEX_HEADER_LEN + hdr.payload_len) {
    report("service locator: ignores %s", describe_wex_datagram(received.bytes).c_str());
    return;
  }
  servloc_get_domain_list_req req{};
  if (const int32_t rc = wex_idl_decode_msg(
          locator_object(), WEX_IDL_REQUEST, hdr.msg_id,
          hdr.payload_len != 0 ? received.bytes.data() + WEX_HEADER_LEN : nullptr, hdr.payload_len, &req,
          sizeof req);
      rc != 0) {
    report("service locator: request does not decode (%d)", rc);
    return;
  }
  LocatorRequest request{req.service_name, std::nullopt, received.bytes};
  if (req.domain_offset_valid != 0) request.domain_offset = req.domain_offset;

  std::vector<uint8_t> response;
  bool verbose = false;
  {
    // Recording and building the answer share one lock. A test woken by wait_for_requests() gets
    // the mutex only after this block, so a setting it changes then affects the next answer and
    // not this one, which may still be unsent.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    last_client_ = received.from;
    changed_.notify_all();
    if (withhold_) return;
    response = answer(hdr.txn_id, request);
    verbose = verbose_;
  }
  if (verbose) {
    report("service locator: answered \"%s\" from offset %u: %s", request.service_name.c_str(),
           request.domain_offset.value_or(1), describe_wex_datagram(response).c_str());
  }
  (void)router_.peer_send(self, received.from, response);
}

// Caller holds mutex_.
std::vector<uint8_t> LocatorPeer::answer(uint16_t txn_id, const LocatorRequest& request) {
  // make_unique value-initialises the response, so optional fields start out marked absent and the
  // error branch needs to set only the result.
  auto resp = std::make_unique<servloc_get_domain_list_resp>();
  if (result_error_ != 0) {
    resp->resp = {1, result_error_};
  } else {
    const auto found = lists_.find(request.service_name);
    const std::vector<LocatorDomain> none;
    const std::vector<LocatorDomain>& list = found != lists_.end() ? found->second : none;
    // Offsets count from 1, and a missing one means 1. With three domains and a page size of 2,
    // offset 1 gives the first two and offset 3 gives the last one. An offset past the end is cut
    // to the list size and yields an empty page; so does 0, which wraps to the largest 32-bit
    // value.
    const size_t first = std::min<size_t>(request.domain_offset.value_or(1) - 1, list.size());
    const size_t count = empty_pages_ ? 0 : std::min<size_t>(page_size_, list.size() - first);
    resp->total_domains_valid = 1;
    // This is the size of the whole list, not of the page, so a client can tell whether to ask for
    // more.
    resp->total_domains = reported_total_.value_or(static_cast<uint16_t>(list.size()));
    resp->db_rev_count_valid = 1;
    resp->db_rev_count = db_revision_;
    resp->domain_list_valid = 1;
    resp->domain_list_len = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) {
      const LocatorDomain& domain = list[first + i];
      servloc_domain_entry& entry = resp->domain_list[i];
      std::strncpy(entry.name, domain.name.c_str(), SERVLOC_NAME_MAX);
      entry.instance_id = domain.instance_id;
      entry.service_data_valid = domain.service_data.has_value() ? 1 : 0;
      entry.service_data = domain.service_data.value_or(0);
    }
  }
  uint32_t max_len = 0;
  (void)wex_idl_get_msg_max_len(locator_object(), WEX_IDL_RESPONSE, SERVLOC_MSG_GET_DOMAIN_LIST,
                                &max_len);
  std::vector<uint8_t> payload(max_len);
  uint32_t len = 0;
  if (const int32_t rc =
          wex_idl_encode_msg(locator_object(), WEX_IDL_RESPONSE, SERVLOC_MSG_GET_DOMAIN_LIST,
                             resp.get(), sizeof *resp, payload.data(), max_len, &len);
      rc != 0) {
    report("service locator: response does not encode (%d)", rc);
    // A response that fails to encode still goes out, as a bare header without payload.
    len = 0;
  }
  return with_header(WEX_CONTROL_RESPONSE, txn_id, SERVLOC_MSG_GET_DOMAIN_LIST, payload.data(),
                     len);
}

void start_locator_peer() {
  // Built and filled on the first call only, and never deleted, so no destructor joins its thread
  // at exit. A later call finds it serving and changes nothing.
  static LocatorPeer* peer = [] {
    auto* p = new LocatorPeer();
    p->publish("tms/servreg", {{"zel/modem/root_pd", 180, 30},
                               {"zel/modem/tidepool", 180, std::nullopt},
                               {"zel/adsp/root_pd", 74, 20}});
    p->set_verbose(true);
    return p;
  }();
  peer->start();
}

}  // namespace tp::sim
