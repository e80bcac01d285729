// Client of the error device: hands the crash record to the root domain and
// fetches the configuration byte that goes into the record header.
#include "health/err_dak_client.h"

#include <atomic>

#include "base/fatal.h"
#include "core/core.h"
#include "health/err_coredump.h"
#include "platform/platform.h"

ERR_FATAL_SOURCE("err_dak_client")

namespace {

int err_dak_handle = -1;

}  // namespace

void err_dak_client_init() {
  err_init();
  // Handed to the driver for its own use; the domain never touches or frees it.
  void* driver_buffer = brimheap_calloc(1, ERR_DAK_BUFFER_SIZE);
  err_dak_handle = velo_dak_open(ERR_DAK_DEVICE_PATH, coredump.header, coredump.err, driver_buffer,
                                 ERR_DAK_BUFFER_SIZE);
  if (err_dak_handle < 0) ERR_FATAL("err_dak_client_init :dak_open failed\n");
}

uint8_t err_dak_get_byte() {
  uint8_t config_byte = 2;
  // The result is not read: the preset 2 stands when the driver writes nothing.
  (void)velo_dak_handle_invoke(err_dak_handle, ERR_DAK_METHOD_GET_BYTE, &config_byte);
  return config_byte;
}

void err_dak_byte_init() {
  // The root domain holds the record since the open and may read it whenever
  // the domain ends, from any thread: the release store publishes the byte.
  std::atomic_ref<uint8_t>(coredump.header[ERR_HDR_CONFIG_BYTE])
      .store(err_dak_get_byte(), std::memory_order_release);
}

int err_dak_client_handle() {
  return err_dak_handle;
}
