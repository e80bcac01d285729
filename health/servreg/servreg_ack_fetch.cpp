// The acknowledgement time-out from the service locator: once the locator
// is first reached, the "tms/servreg" entry of this domain's instance whose
// protection domain is "root_pd" gives the time-out in its service data.
#include <cstring>

#include "base/fatal.h"
#include "base/servreg_localdb.h"
#include "health/gencb/gen_cb.h"
#include "health/servreg/servreg_locator.h"
#include "health/servreg/servreg_monitor.h"
#include "health/servreg/servreg_name.h"
#include "health/tms_log.h"

ERR_FATAL_SOURCE("servreg_monitor")

using tp::tms::Log;

namespace {

constexpr char kTimeoutService[] = "tms/servreg";
constexpr char kTimeoutDomain[] = "root_pd";
constexpr uint32_t kDomainPartMask = 0x4;

// Whether entry n is the root domain's entry of |instance|.  False with
// its line when the entry cannot be read.
bool is_root_entry(servreg_dl_handle* list, uint32_t n, uint32_t instance, bool* failed) {
  uint32_t entry_instance = 0;
  if (servreg_get_entry_instance_id(list, n, &entry_instance) != 0) {
    TMS_LINE(Log::kRuntime, 0xF800E330, "ERR:Failed to get instance id %d", n);
    *failed = true;
    return false;
  }
  if (entry_instance != instance) return false;
  char* name = nullptr;
  if (servreg_get_entry_name(list, n, &name) != 0) {
    TMS_LINE(Log::kRuntime, 0xF800E338, "ERR:Failed to get entry %d", n);
    *failed = true;
    return false;
  }
  char* domain = servreg_name_part(name, kDomainPartMask);
  if (domain == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E340, "ERR:Failed to get serv_subdomain");
    *failed = true;
    return false;
  }
  const bool root = std::strncmp(domain, kTimeoutDomain, SERVLOC_NAME_MAX) == 0;
  brimheap_free(domain);
  return root;
}

// Searches |list| for the time-out of |instance|.
void take_timeout_from(servreg_dl_handle* list, uint32_t instance) {
  const uint32_t count = servreg_get_num_entries(list);
  if (count == 0) {
    TMS_LINE(Log::kRuntime, 0xF800E328, "ERR:Invalid domain count: %d", 0U);
    return;
  }
  for (uint32_t n = 1; n <= count; ++n) {
    bool failed = false;
    const bool root = is_root_entry(list, n, instance, &failed);
    if (failed) return;
    uint32_t seconds = 0;
    if (!root || servreg_get_entry_service_data(list, n, &seconds) != 0) continue;
    if (seconds == 0) {
      // A countdown from 0 would wrap and never end: the time-out stays.
      TMS_TEXT_LINE(Log::kRuntime, "ERR:ACK timeout 0 from %s ignored", kTimeoutService);
    } else {
      servreg_ack_timeout_s = seconds;
    }
    break;
  }
  TMS_LINE(Log::kRuntime, 0xF800C160, " ACK timeout is : %d", servreg_ack_timeout_s.load());
}

}  // namespace

void servreg_loc_avail_cb(void* /*word1*/, void* /*word2*/) {
  gen_cb_ctxt_post(servreg_fetch_ack_timeout, 0);
  if (servreg_deregister_loc_avail_cb(servreg_loc_avail_cb, nullptr, nullptr) != 0) {
    TMS_LINE(Log::kRuntime, 0xF800C158, "Already deregistered /Failed to deregister");
  }
}

void servreg_fetch_ack_timeout(uint32_t /*unused*/) {
  const auto* instance =
      static_cast<const uint32_t*>(servreg_localdb_info(SERVREG_LOCALDB_INSTANCE_ID));
  if (instance == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E310, "ERR:Failed to get local instance id");
    return;
  }
  servreg_dl_handle* list = servreg_alloc_domainlist_handle();
  if (list == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E318, "ERR:Failed to allocate domain list handle");
    return;
  }
  if (servreg_get_domainlist(kTimeoutService, list) != 0) {
    TMS_LINE(Log::kRuntime, 0xF800E320, "ERR:Failed to get domain list handle");
  } else {
    take_timeout_from(list, *instance);
  }
  servreg_free_domainlist_handle(list);
}
