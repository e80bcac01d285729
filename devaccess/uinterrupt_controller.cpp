// The user interrupt service thread "UIST": the kernel's callback loop for
// this process, started once in run-control group 1.
#include <cstring>

#include "base/fatal.h"
#include "devaccess/pdc_interrupt.h"
#include "platform/platform.h"

ERR_FATAL_SOURCE("uInterruptController")

namespace {

constexpr char kThreadName[] = "UIST";
constexpr uint16_t kPriority = 60;
constexpr uint32_t kStackBytes = 2048;

// Recorded as the thread's stack (the stand-in runs it on a host stack).
alignas(8) uint8_t g_uist_stack[kStackBytes];
uint8_t g_uist_started = 0;  // guarded by g_start_lock
velo_mutex g_start_lock;     // zero-filled is unlocked

}  // namespace

void uInterruptController_Init() {
  velo_mutex_lock(&g_start_lock);
  if (g_uist_started == 0) {
    velo_thread_attr attr{};
    std::memcpy(attr.name, kThreadName, sizeof kThreadName);
    attr.priority = kPriority;
    attr.affinity = VELO_AFFINITY_ANY;
    attr.stack_size = kStackBytes;
    attr.stack_addr = g_uist_stack;
    attr.callback_thread = 1;
    velo_thread_id id = 0;
    const int nErr = velo_callback_thread_create(&id, &attr);
    if (nErr != VELO_EOK) ERR_FATAL_AT_LINE(142, "Assertion nErr == VELO_EOK failed");
    g_uist_started = 1;
  }
  velo_mutex_unlock(&g_start_lock);
}
