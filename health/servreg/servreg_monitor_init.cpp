// The monitor's start-up (init group 1): the table, then this domain's node
// and its "tms/servreg" service, both UP, then the acknowledgement timer.
#include "base/fatal.h"
#include "base/servreg_localdb.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/servreg/servreg_pending.h"

ERR_FATAL_SOURCE("servreg_monitor")

void servreg_monitor_init() {
  tp::servreg::reset_table();
  servreg_pending_register_loc_avail();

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
