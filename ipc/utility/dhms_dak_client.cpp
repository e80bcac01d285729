// Dynamic heap service client: the device handle.
#include "base/fatal.h"
#include "ipc/utility/utility_clients.h"

ERR_FATAL_SOURCE("dhms_dak_client")

int dhms_dak_client_handle = -1;

void dhms_dak_client_init() {
  dhms_dak_client_handle = velo_dak_open("/dev/dhms");
  if (dhms_dak_client_handle < 0) ERR_FATAL("dhms_dak_client_handle :dak_open failed\n");
}
