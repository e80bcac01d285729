// The applications processor's service locator, played on a remote node of
// the simulated router: a server of service 0x40, instance 1, that answers
// "get domain list" (0x21) from the lists it was given, in pages, with the
// domain's own codec and the locator's type table.
//
// Tests and the stand-in drive it: the list per service name, the page
// size, the total it reports, a result error, answers withheld, pages sent
// empty, indication 0x23, leaving and coming back.  Every knob may change
// while it serves.  The stand-in prints each request it answers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/rootdomain/ipc_router.h"

namespace tp::sim {

struct LocatorDomain {
  std::string name;
  uint32_t instance_id;
  std::optional<uint32_t> service_data;
};

// A request 0x21 as the locator decoded it.
struct LocatorRequest {
  std::string service_name;
  std::optional<uint32_t> domain_offset;
  std::vector<uint8_t> datagram;  // header and payload, as received
};

class LocatorPeer {
 public:
  static constexpr uint32_t kDefaultNode = 2;

  explicit LocatorPeer(uint32_t node = kDefaultNode);
  // Leaves when still there.
  ~LocatorPeer();
  LocatorPeer(const LocatorPeer&) = delete;
  LocatorPeer& operator=(const LocatorPeer&) = delete;

  // The domains offering |service|, in the order they are answered.
  void publish(const std::string& service, std::vector<LocatorDomain> domains);
  // Entries per page (1 to 32; 32 at first).
  void set_page_size(uint32_t entries);
  // The total every answer reports; none: the list's own size.
  void set_reported_total(std::optional<uint16_t> total);
  void set_db_revision(uint16_t revision);
  // Non-zero: every answer is result 1 with this error and nothing else.
  void set_result_error(uint16_t error);
  // While set, requests are recorded and never answered.
  void set_withhold_answers(bool withhold);
  // While set, every page is answered without entries.
  void set_empty_pages(bool empty);
  // Prints each request answered (the stand-in).
  void set_verbose(bool verbose);

  // Announces the server and answers until leave(); again after leaving:
  // a new port on the same node (what a restarted processor looks like).
  void start();
  // The server goes: its announcement is withdrawn and the domain's ports
  // hear that the peer is gone.
  void leave();
  // Indication 0x23 to the client that sent the last request.  False when
  // none did, or the router refused it.
  bool send_database_updated();

  // Requests received so far (answered or not).
  std::vector<LocatorRequest> requests();
  // Waits (real time) until |count| requests came in.
  bool wait_for_requests(size_t count, uint32_t timeout_ms = 20000);
  IpcRouterAddress address();

 private:
  void serve();
  void handle(IpcRouterAddress self, const IpcRouterReceived& received);
  std::vector<uint8_t> answer(uint16_t txn_id, const LocatorRequest& request);

  IpcRouterDriver& router_;
  const uint32_t node_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<LocatorDomain>> lists_;
  uint32_t page_size_ = 32;
  std::optional<uint16_t> reported_total_;
  uint16_t db_revision_ = 1;
  uint16_t result_error_ = 0;
  bool withhold_ = false;
  bool empty_pages_ = false;
  bool verbose_ = false;
  std::vector<LocatorRequest> requests_;
  std::optional<IpcRouterAddress> last_client_;
  IpcRouterAddress self_{};
  uint16_t next_indication_txn_ = 1;
  bool serving_ = false;
  std::thread thread_;
};

// The stand-in's locator: publishes the "tms/servreg" entries, among them
// "zel/modem/root_pd" (instance 180, service data 30), prints each request
// it answers, and serves for the whole run.
void start_locator_peer();

}  // namespace tp::sim
