// The domain's service "tidepool/srv1" in the service registry.
#include "base/msg_send.h"
#include "base/servreg_localdb.h"
#include "startup/oem/oem_state.h"

namespace {

constexpr char kServiceName[] = "tidepool/srv1";
constexpr uint32_t kNoHandleMsg = 0xF801A008;
constexpr uint32_t kStateFailedMsg = 0xF801A000;

}  // namespace

using tp::oem::g_oem;

int tidepool_register_service() {
  const auto* domain = static_cast<const char*>(servreg_localdb_info(SERVREG_LOCALDB_DOMAIN_NAME));
  g_oem.service = servreg_alloc_monitor_handle(domain, kServiceName);
  // The result is stored before this test, so a failed allocation leaves g_oem.service null with
  // nothing to free.
  if (g_oem.service == nullptr) {
    tp::diag::msg_v4(kNoHandleMsg);
    return -1;
  }
  const int32_t result = servreg_set_state(g_oem.service, SERVREG_UP);
  if (result == 0) return 0;
  tp::diag::msg_v4(kStateFailedMsg, result);
  (void)servreg_free_monitor_handle(g_oem.service);
  // Clearing the pointer keeps the shared state from naming a freed handle: g_oem.service is null
  // after either -1 return and non-null after 0.
  g_oem.service = nullptr;
  return -1;
}
