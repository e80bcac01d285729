// The virtual-watchdog client: "/dev/dog", the start-up grace timer and the
// task that turns the root's pings into heartbeat ping passes.
#include <cstring>

#include "base/fatal.h"
#include "base/servreg_localdb.h"
#include "health/dog/dog.h"
#include "health/tms_fmt.h"
#include "health/tms_log.h"
#include "health/tms_task.h"
#include "runcontrol/runcontrol.h"

ERR_FATAL_SOURCE("dog_virtual_user")

uint8_t dog_disable_state = 0;
timer_type startup_grace_timer;

namespace {

constexpr uint32_t kTaskStackBytes = 2048;
constexpr uint16_t kTaskPriority = 93;

int dog_handle = -1;

void stop_grace_timer() {
  (void)timer_stop(&startup_grace_timer, T_TICK, nullptr);
  (void)timer_undef(&startup_grace_timer);
}

// Run when "initgroups" is signalled: start-up finished within the grace.
void end_grace() {
  stop_grace_timer();
  (void)rcecb_unregister_name(DOG_VIR_GRACE_END_NAME, end_grace);
}

void arm_grace_timer() {
  (void)rcecb_register_name(DOG_VIR_GRACE_END_NAME, end_grace);
  if (timer_def_notify(&startup_grace_timer, &timer_non_defer_group, TIMER_FUNC1_NOTIFY,
                       reinterpret_cast<void*>(dog_vir_grace_expired), 0) != TE_SUCCESS) {
    ERR_FATAL("Dog vir_user startup_grace_timer def failed");
  }
  if (timer_set(&startup_grace_timer, DOG_VIR_GRACE_SECONDS, 0, T_SEC) != TE_SUCCESS) {
    ERR_FATAL("Dog vir_user startup_grace_timer set failed");
  }
}

}  // namespace

void dog_vir_init() {
  const auto* name = static_cast<const char*>(servreg_localdb_info(SERVREG_LOCALDB_DOMAIN_NAME));
  uint8_t state = dog_disable_state;
  dog_handle = velo_dak_open(DOG_DEVICE_PATH, name, name != nullptr ? strlen(name) + 1 : 0, &state);
  if (dog_handle < 0) ERR_FATAL("User-pd dog_dak_init failed");
  dog_disable_state = state;
  TMS_LINE(tp::tms::Log::kRuntime, 0xF800C008, "dog_disable_state from root: 0x%x",
           static_cast<uint32_t>(state));
  if ((state & DOG_DISABLE_GRACE) == 0) arm_grace_timer();
  char task_name[DOG_VIR_TASK_NAME_SIZE];
  tms_utils_fmt(task_name, sizeof task_name, "%s%x", DOG_VIR_TASK_PREFIX, velo_getpid());
  (void)tms_utils_task_create(task_name, kTaskStackBytes, kTaskPriority, dog_vir_task, nullptr, 1);
}

void dog_vir_report() {
  if (velo_dak_handle_invoke(dog_handle, DOG_METHOD_REPORT) == DOG_REPORT_FAILED) {
    ERR_FATAL("DOG_VIRTUAL: User-pd dog report failed");
  }
}

void dog_vir_grace_expired(timer_cb_data_type) {
  stop_grace_timer();
  ERR_FATAL("USER-PD DOG detects stalled initialization, triage with IMAGE OWNER");
}

void dog_vir_task(void*) {
  (void)velo_dak_handle_invoke(dog_handle, DOG_METHOD_START);
  uint32_t event = 0;
  tp::tasks::FetchBackoff backoff;
  for (;;) {
    // A failed call says nothing about the word: it counts only when the
    // call succeeded, and a failing driver is asked again after a pause.
    if (velo_dak_handle_invoke(dog_handle, DOG_METHOD_EVENT, &event) < 0) {
      backoff.wait();
      continue;
    }
    backoff.reset();
    if ((event & DOG_EVENT_PING) != 0) dog_hb_ping();
  }
}
