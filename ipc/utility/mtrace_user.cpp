// Message-trace client: the device handle and the record call.
#include "base/fatal.h"
#include "ipc/utility/utility_clients.h"

ERR_FATAL_SOURCE("mtrace_user")

namespace {

constexpr char kDevicePath[] = "/dev/mcs/mtrace";
constexpr uint32_t kMethodRecord = 260;

// Stays -1 until mtrace_user_init has run, so a record call made earlier invokes with -1. Written
// only there and read by every mtrace_user_record.
int g_mtrace_handle = -1;

}  // namespace

void mtrace_user_init() {
  g_mtrace_handle = velo_dak_open(kDevicePath);
  if (g_mtrace_handle < 0) ERR_FATAL("mtrace_user_init: dak_open failed");
}

int mtrace_user_record(uint32_t id, uint32_t a1, uint32_t a2, uint32_t a3) {
  return velo_dak_handle_invoke(g_mtrace_handle, kMethodRecord, id, a1, a2, a3);
}
