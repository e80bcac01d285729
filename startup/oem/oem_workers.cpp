// The OEM workers and their start.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/msg_send.h"
#include "startup/oem/oem_state.h"

ERR_FATAL_SOURCE("tidepool_oem")

namespace tp::oem {
namespace {

constexpr uint32_t kVloStartedMsg = 0xF801C010;
constexpr uint32_t kVloFailedMsg = 0xF801A020;
constexpr uint32_t kPaxStartedMsg = 0xF801C018;
constexpr uint32_t kPaxFailedMsg = 0xF801A028;
constexpr uint32_t kPaxWakeMsg = 0xF801C000;
constexpr uint32_t kPaxWakeDoneMsg = 0xF801C008;
// Room for the 11-character prefix, up to 8 digits and the terminator; snprintf cuts a longer
// number short.
constexpr size_t kNameBytes = 20;

// The names stay readable for the messages that carry their addresses.
char g_vlo_name[kNameBytes];
char g_pax_name[kNameBytes];

// A zeroed worker stack, kept in the stack word; none ends the domain.
void* allocate_stack(const char* name) {
  // The word holds a single address, so the second worker's stack replaces the first one's. A
  // failed start must therefore free its stack before the next allocation.
  g_oem.worker_stack = std::calloc(1, kWorkerStackBytes);
  if (g_oem.worker_stack == nullptr) ERR_FATAL("tidepool_init : Create Thread failed\n", name);
  return g_oem.worker_stack;
}

// Frees the latest allocation only. Both callers use it after a refused creation, when no thread
// runs on that stack.
void free_stack() {
  std::free(g_oem.worker_stack);
  g_oem.worker_stack = nullptr;
}

// Does no work beyond setting the bit; the worker wakes and carries on in its own thread.
void vlo_timer_expired(timer_cb_data_type) {
  velo_signal_set(&g_oem.vlo_signal, kVloTimerBit);
}

void start_vlo_worker() {
  // The number is padded to two places: pid 7 gives "OEM_VLO_PD_ 7" and pid 12 gives
  // "OEM_VLO_PD_12".
  std::snprintf(g_vlo_name, sizeof g_vlo_name, "OEM_VLO_PD_%2u",
                static_cast<unsigned>(velo_getpid()));
  void* stack = allocate_stack(g_vlo_name);
  velo_thread_attr attr{};
  // Copies the full width of attr.name, so that field must not be wider than kNameBytes.
  std::memcpy(attr.name, g_vlo_name, sizeof attr.name);
  attr.priority = kWorkerPriority;
  attr.affinity = VELO_AFFINITY_ANY;
  attr.stack_size = kWorkerStackBytes;
  attr.stack_addr = stack;
  velo_thread_id id = 0;
  // The service is registered only when its worker exists. If registration fails, the worker keeps
  // running and start-up goes on.
  if (velo_thread_create(&id, &attr, tidepool_vlo_worker, nullptr) == VELO_EOK) {
    tp::diag::msg_v4(kVloStartedMsg, static_cast<const void*>(g_vlo_name), kWorkerPriority);
    (void)tidepool_register_service();
  } else {
    free_stack();
    tp::diag::msg_v4(kVloFailedMsg, static_cast<const void*>(g_vlo_name));
  }
}

void start_pax_worker() {
  std::snprintf(g_pax_name, sizeof g_pax_name, "OEM_PAX_PD_%2u",
                static_cast<unsigned>(velo_getpid()));
  void* stack = allocate_stack(g_pax_name);
  pax_task_attr_type attr;
  // The attribute block starts out uninitialised, so this must come before the setters.
  pax_task_attr_init(&attr);
  pax_task_attr_set_stack_addr(&attr, stack);
  pax_task_attr_set_stack_size(&attr, kWorkerStackBytes);
  pax_task_attr_set_prio(&attr, kWorkerPriority);
  pax_task_attr_set_entry(&attr, tidepool_pax_worker, nullptr);
  pax_task_attr_set_suspended(&attr, 0);
  pax_task_attr_set_name(&attr, g_pax_name);
  // The control block lives in g_oem because the task needs it for as long as it runs; a local one
  // would vanish on return.
  if (pax_def_task(&g_oem.pax_tcb, &attr) == PAX_SUCCESS) {
    tp::diag::msg_v4(kPaxStartedMsg, static_cast<const void*>(g_pax_name), kWorkerPriority);
  } else {
    free_stack();
    tp::diag::msg_v4(kPaxFailedMsg, static_cast<const void*>(g_pax_name));
  }
}

}  // namespace
}  // namespace tp::oem

using namespace tp::oem;

// The two starts are independent: a refused thread is reported and the other worker is still
// tried. Only a failed stack allocation stops the sequence.
void tidepool_init() {
  start_vlo_worker();
  start_pax_worker();
}

void tidepool_vlo_worker(void*) {
  (void)timer_def(&g_oem.vlo_timer, nullptr, nullptr, 0, vlo_timer_expired, 0);
  // The signal must be ready before the timer is first armed, since the expiry callback sets a bit
  // in it.
  velo_signal_init(&g_oem.vlo_signal);
  // The timer is set with no reload, so each pass arms it again for one more period.
  for (;;) {
    (void)timer_set(&g_oem.vlo_timer, kWakePeriodMs, 0, T_MSEC);
    const uint32_t bits = velo_signal_wait(&g_oem.vlo_signal, kVloTimerBit, VELO_SIGNAL_ANY);
    // A bit left set would make the next wait return at once and turn the loop into a busy one.
    if ((bits & kVloTimerBit) != 0) velo_signal_clear(&g_oem.vlo_signal, kVloTimerBit);
  }
}

void tidepool_pax_worker(void*) {
  pax_tcb_type* self = pax_self();
  g_oem.pax_counter.store(0, std::memory_order_relaxed);
  // The expiry sends its bit to the task given here, so the timer is defined from inside the
  // worker, where pax_self yields the right task.
  pax_def_timer(&g_oem.pax_timer, self, kPaxTimerBit);
  for (;;) {
    (void)pax_set_timer(&g_oem.pax_timer, kWakePeriodMs);
    // A wake-up without the timer bit is not counted; the loop arms the timer again and waits a
    // full period.
    if ((pax_wait(kPaxTimerBit) & kPaxTimerBit) == 0) continue;
    pax_clear_sigs(self, kPaxTimerBit);
    // Relaxed: a statistic that tests read.
    const uint32_t counter = (g_oem.pax_counter.load(std::memory_order_relaxed) + 1) % 256;
    // A separate load and store are enough because this worker is the counter's only writer. After
    // 255 the sum is 256, which is stored as 0.
    g_oem.pax_counter.store(counter, std::memory_order_relaxed);
    tp::diag::msg_v4(kPaxWakeMsg, counter);
    tp::diag::msg_v4(kPaxWakeDoneMsg);
  }
}
