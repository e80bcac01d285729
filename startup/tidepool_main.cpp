// The domain's entry.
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
  pending_procinfo_publish_domain_name();
  tidepool_start_services();
  // Nothing sets this bit: the start-up thread's work is done, and the domain
  // lives on in the threads the init functions started.
  velo_signal_wait(&forever, 0x1, VELO_SIGNAL_ANY);
  return 0;
}
