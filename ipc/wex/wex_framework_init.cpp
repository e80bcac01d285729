// Start-up of the wex frameworks.
#include "ipc/wex/wex_framework.h"

#include <atomic>

#include "ipc/router/wex_service_transport.h"
#include "ipc/wecl/wex_client_transport.h"
#include "ipc/wesv/wex_tables.h"
#include "ipc/wex/wex_ping_service.h"

namespace {

// Brings up the tables and client framework, then a transport for each side and the common
// handlers, and last the ping service, whose task registers a service itself.
constinit std::atomic<bool> g_started{false};

}  // namespace

void wex_framework_init() {
  // Setting and testing are one atomic step, so of two simultaneous callers just one goes on.
  if (g_started.exchange(true)) return;
  wex_tables_init();
  wecl_init();
  wesv_register_xport(&wesv_ipc_ops, nullptr);
  wecl_register_xport(&wecl_ipc_ops, nullptr);
  wex_register_common_handler(WEX_MSG_SUPPORTED_MSGS, wex_common_supported_msgs);
  wex_register_common_handler(WEX_MSG_SUPPORTED_FIELDS, wex_common_supported_fields);
  wex_ping_service_start();
}
