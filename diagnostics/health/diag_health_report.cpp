// The health report's record, its task and its timer.
//
// Lock order: timer_lock only; it is held while the report timer is armed
// or stopped together with the period that decides it, never while a report
// is written.
#include <atomic>
#include <cstring>

#include "base/byte_order.h"
#include "base/fatal.h"
#include "core/core.h"
#include "diagnostics/health/diag_health_report.h"
#include "diagnostics/health/diag_health_report_internal.h"
#include "diagnostics/log/log_record.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/ring/diagbuf_mpd.h"
#include "platform/platform.h"

ERR_FATAL_SOURCE("diag_health_report")

namespace {

constexpr osal_sigs_t kReportSignal = 0x1;
constexpr uint32_t kStackBytes = 4096;
constexpr uint32_t kPriority = 196;
constexpr uint8_t kMaxUnit = 5;
constexpr uint32_t kStatsAt = 24;

// Read by the task at every re-arm, written by the receive thread.
std::atomic<uint32_t> period{10};
std::atomic<uint8_t> unit{3};  // seconds
std::atomic<uint32_t> sequence{0};
std::atomic<uint8_t> task_created{0};
std::atomic<bool> task_busy{false};  // from a wake-up until the task waits again
uint32_t create_once = 0;  // 0 -> 1 by velo_atomic_compare_and_set

osal_tcb_t task;             // written once by the creator, before task_created
osal_timer_t report_timer;   // defined once by the creator
velo_mutex timer_lock;       // valid zeroed; guards arming and stopping report_timer
alignas(8) uint8_t task_stack[kStackBytes];

struct TimerLock : tp::VeloLock {
  TimerLock() : tp::VeloLock(&timer_lock) {}
};

bool timer_running() {
  return osal_get_remaining_time(&report_timer) != 0;
}

// Arms the timer once for the configured period; the caller holds
// timer_lock.  A period of 0 arms nothing.
int arm_locked() {
  const uint32_t p = period.load(std::memory_order_relaxed);
  if (p == 0) return OSAL_SUCCESS;
  return osal_set_timer(&report_timer, p,
                        static_cast<timer_unit_type>(unit.load(std::memory_order_relaxed)));
}

void put_counter(uint8_t* block, uint32_t at, uint64_t value) {
  tp::store_le64(block + at, value);
}

}  // namespace

namespace tp::diag {

void health_report_configure(uint32_t new_period, uint8_t new_unit) {
  TimerLock lock;
  period.store(new_period, std::memory_order_relaxed);
  unit.store(new_unit, std::memory_order_relaxed);
}

void health_report_reset_sequence() {
  sequence.store(0, std::memory_order_relaxed);
}

}  // namespace tp::diag

int diag_health_report_task_create() {
  if (velo_atomic_compare_and_set(&create_once, 0, 1) == 0) return 0;
  osal_thread_attr_t attr{};
  attr.stack_size = kStackBytes;
  attr.start_func = diag_health_report_task;
  attr.arg = nullptr;
  attr.name = "diag_health_report_task";  // its task name: "DIAG_HEALTH_REPORT_TASK"
  attr.priority = kPriority;
  attr.stack_address = task_stack;
  const int result = osal_create_thread(&task, &attr);
  if (result != OSAL_SUCCESS) ERR_FATAL("Create diag_health_report_task failed!", result);
  const int return_val = osal_def_timer_deferrable(&report_timer, &task, kReportSignal);
  ERR_ASSERT(OSAL_SUCCESS == return_val);
  task_created.store(1, std::memory_order_release);
  return 1;
}

void diag_health_report_task(void* /*arg*/) {
  osal_wait_reserved_sig(&task);
  for (;;) {
    task_busy.store(false);
    osal_wait(&task, kReportSignal);
    task_busy.store(true);  // before the signal is cleared: a wake-up is never unseen
    osal_sigs_t sigs = 0;
    int return_val = osal_get_sigs(&task, &sigs);
    ERR_ASSERT(OSAL_SUCCESS == return_val);
    if ((sigs & kReportSignal) == 0) continue;
    return_val = osal_reset_sigs(&task, kReportSignal, &sigs);
    ERR_ASSERT(OSAL_SUCCESS == return_val);
    diag_health_report_send(0);
    // Re-armed under the lock with the period in force now: a period of 0
    // set since the wake-up arms nothing.
    TimerLock lock;
    return_val = arm_locked();
    ERR_ASSERT(OSAL_SUCCESS == return_val);
  }
}

int diag_health_report_send(uint8_t argument) {
  log_hdr_type* record = log_alloc(DIAG_HEALTH_REPORT_CODE, DIAG_HEALTH_REPORT_BYTES);
  if (record == nullptr) {
    if (log_code_enabled(DIAG_HEALTH_REPORT_CODE) != 0) {
      sequence.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
  }
  uint8_t* bytes = reinterpret_cast<uint8_t*>(record);
  const uint8_t fixed[] = {diagbuf_mpd_get_pd_id(), 1, 0, 1, 0, argument, 0, 0};
  std::memcpy(bytes + LOG_HDR_BYTES, fixed, sizeof fixed);
  tp::store_le32(bytes + 20, sequence.fetch_add(1, std::memory_order_relaxed));
  diag_health_report_fill_stats(bytes + kStatsAt);
  log_commit(record);
  return 1;
}

void diag_health_report_fill_stats(uint8_t* block) {
  if (block == nullptr) ERR_FATAL("Assertion legacy != NULL failed");
  std::memset(block, 0, DIAG_HEALTH_STATS_BYTES);
  put_counter(block, 40, diag_get_msg_alloc_count());
  put_counter(block, 48, diag_get_msg_drop_count());
  put_counter(block, 56, diag_get_msg_alloc_bytes());
  put_counter(block, 64, diag_get_msg_drop_bytes());
  put_counter(block, 80, diag_get_log_alloc_count());
  put_counter(block, 88, diag_get_log_drop_count());
  put_counter(block, 96, diag_get_log_alloc_bytes());
  put_counter(block, 104, diag_get_log_drop_bytes());
  put_counter(block, 120, diag_get_class3_alloc_count());
  put_counter(block, 128, diag_get_class3_drop_count());
  put_counter(block, 136, diag_get_class3_alloc_bytes());
  put_counter(block, 144, diag_get_class3_drop_bytes());
}

uint8_t diag_health_report_set_period(uint32_t new_period, uint8_t new_unit) {
  if (new_unit > kMaxUnit) return DIAG_HEALTH_PERIOD_FAILED;
  // Without the task there is no timer to stop or arm.
  const bool exists = task_created.load(std::memory_order_acquire) != 0;
  if (new_period == 0) {
    if (exists) {
      TimerLock lock;
      osal_reset_timer(&report_timer);
    }
    return DIAG_HEALTH_PERIOD_OK;
  }
  if (log_code_enabled(DIAG_HEALTH_REPORT_CODE) == 0) return DIAG_HEALTH_PERIOD_DISABLED;
  if (!exists) return DIAG_HEALTH_PERIOD_FAILED;
  TimerLock lock;
  const int result =
      osal_set_timer(&report_timer, new_period, static_cast<timer_unit_type>(new_unit));
  return result == OSAL_SUCCESS ? DIAG_HEALTH_PERIOD_OK : DIAG_HEALTH_PERIOD_FAILED;
}

void diag_health_report_mask_update() {
  if (log_code_enabled(DIAG_HEALTH_REPORT_CODE) != 0) {
    if (task_created.load(std::memory_order_acquire) == 0) diag_health_report_task_create();
    if (!timer_running()) {
      diag_health_report_set_period(period.load(std::memory_order_relaxed),
                                    unit.load(std::memory_order_relaxed));
    }
  } else if (task_created.load(std::memory_order_acquire) != 0) {
    TimerLock lock;
    osal_reset_timer(&report_timer);
  }
}

uint32_t diag_health_report_period() {
  return period.load(std::memory_order_relaxed);
}

uint8_t diag_health_report_unit() {
  return unit.load(std::memory_order_relaxed);
}

bool diag_health_report_task_exists() {
  return task_created.load(std::memory_order_acquire) != 0;
}

bool diag_health_report_task_waits() {
  if (task_created.load(std::memory_order_acquire) == 0) return false;
  // The signal first: a wake-up not yet taken shows there, one taken since
  // shows as busy.
  osal_sigs_t sigs = 0;
  if (osal_get_sigs(&task, &sigs) != OSAL_SUCCESS) return false;
  return (sigs & kReportSignal) == 0 && !task_busy.load();
}
