// The domain's entry.
#include <cstring>

#include "base/servreg_localdb.h"
#include "health/health.h"
#include "platform/platform.h"
#include "startup/startup.h"

void tidepool_start_services() {
  err_dak_client_init();
  rcinit_lite_startup();
}

int tidepool_main() {
  velo_signal forever;
  velo_signal_init(&forever);
  procinfo_dak_client_init();
  if (const auto* name = static_cast<const char*>(servreg_localdb_info(SERVREG_LOCALDB_DOMAIN_NAME))) {
    // A set only reads the buffer.
    (void)procinfo_dak_access(PROCINFO_OP_SET, PROCINFO_KIND_DOMAIN_NAME, const_cast<char*>(name),
                              static_cast<uint32_t>(strlen(name)));
  }
  tidepool_start_services();
  // Nothing sets this bit: the start-up thread's work is done, and the domain
  // lives on in the threads the init functions started.
  velo_signal_wait(&forever, 0x1, VELO_SIGNAL_ANY);
  return 0;
}
