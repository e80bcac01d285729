// The monitor's start-up (init group 1): the table, then this domain's node
// and its "tms/servreg" service, both UP, then the acknowledgement timer.
#include "base/fatal.h"
#include "base/servreg_localdb.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/servreg/servreg_locator.h"
#include "health/tms_log.h"

ERR_FATAL_SOURCE("servreg_monitor")

namespace {

// The acknowledgement time-out comes from the locator once it is reached;
// when it already is, at once.
void register_for_the_locator() {
  if (servreg_register_loc_avail_cb(servreg_loc_avail_cb, nullptr, nullptr) != 0) {
    TMS_LINE(tp::tms::Log::kRuntime, 0xF800E2E8, "ERR:Failed to register for locator availability");
  }
  if (servreg_loc_get_state() != SERVREG_UP) return;
  if (servreg_deregister_loc_avail_cb(servreg_loc_avail_cb, nullptr, nullptr) != 0) {
    TMS_LINE(tp::tms::Log::kRuntime, 0xF800E2F0,
             "ERR:Failed to deregister for locator availability");
  }
  servreg_loc_avail_cb(nullptr, nullptr);
}

}  // namespace

void servreg_monitor_init() {
  tp::servreg::reset_table();
  register_for_the_locator();

  const auto* domain = static_cast<const char*>(servreg_localdb_info(SERVREG_LOCALDB_DOMAIN_NAME));
  if (domain == nullptr) ERR_FATAL("Not able to get local domain");
  servreg_mon_node* domain_node = servreg_alloc_monitor_handle(domain, nullptr);
  if (domain_node == nullptr) ERR_FATAL("In servreg_monitor_init() sr_mon_handle NULL");
  if (servreg_set_synchronous(domain_node) != 0) {
    ERR_FATAL("In servreg_monitor_init() servreg_set_synchronous() failed");
  }
  if (servreg_set_state(domain_node, SERVREG_UP) != 0) {
    ERR_FATAL("In servreg_monitor_init() servreg_set_state() failed");
  }
  servreg_mon_node* service_node = servreg_alloc_monitor_handle(domain, "tms/servreg");
  if (service_node == nullptr) ERR_FATAL("In servreg_monitor_init() sr_service_mon_handle NULL");
  if (servreg_set_state(service_node, SERVREG_UP) != 0) {
    ERR_FATAL("In servreg_monitor_init() servreg_set_state() failed");
  }

  tp::servreg::start_ack_timer();
}
