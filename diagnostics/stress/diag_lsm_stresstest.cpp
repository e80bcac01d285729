// The stress task's body: its buffer log, the start signal, the iterations
// with their pauses, and the report of its end.
#include <array>
#include <cstring>

#include "base/fatal.h"
#include "diagnostics/buftest/diagbuffer_test_log.h"
#include "diagnostics/event/event_report.h"
#include "diagnostics/listen/diag_lsm_stress_task.h"
#include "diagnostics/lsm/diag_config.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/stress/diag_lsm_stress.h"
#include "diagnostics/stress/diag_lsm_stress_internal.h"

ERR_FATAL_SOURCE("Diag_LSM_test")

namespace {

constexpr osal_sigs_t kPauseSignal = 0x100000;
constexpr int16_t kRxPriority = 197;
constexpr uint32_t kAfterRxPriority = 198;
constexpr char kWritableFormat[] = "MSG_SPRINTF_FMT_VAR Iter %d uid %d num_iter %d\n";

constexpr std::array<uint8_t, 14> kMixedKinds = {6, 2, 4, 5, 3, 0, 1, 2, 5, 0, 3, 1, 6, 4};

uint16_t log_code_of(uint8_t selector) {
  switch (selector) {
    case 1: return 0x1D13;
    case 2: return 0x1DBD;
    default: return 0x115F;
  }
}

void check(int return_val) {
  if (return_val != OSAL_SUCCESS) ERR_FATAL("Assertion OSAL_SUCCESS == return_val failed");
}

// The task's pause timer on its own signal, defined on first use.
class PauseTimer {
 public:
  explicit PauseTimer(osal_tcb_t* thread) : thread_(thread) {}

  // The timer is defined on the first call and reused after. Its signal is cleared behind every
  // wait; left set, it would let the next pause return at once.
  void pause(uint32_t ms) {
    if (!defined_) {
      check(osal_def_timer(&timer_, thread_, kPauseSignal));
      defined_ = true;
    }
    (void)osal_timed_wait(thread_, kPauseSignal, &timer_, ms);
    osal_sigs_t previous = 0;
    check(osal_reset_sigs(thread_, kPauseSignal, &previous));
  }
  // Success when no pause ever defined the timer, so the result can be checked either way.
  int remove() { return defined_ ? osal_delete_timer(&timer_) : OSAL_SUCCESS; }

 private:
  osal_tcb_t* thread_;
  osal_timer_t timer_{};
  bool defined_ = false;
};

// The test buffer log of a task's id, made when it does not exist yet; null
// when the id names none or the creation failed.
ULogHandle* task_buffer_log(uint8_t id) {
  // Id 0 gives null without a message.
  if (id == 0) return nullptr;
  if (ULogHandle* log = diagbuffer_test_get_handle(id)) return log;
  ULogHandle* log = nullptr;
  const int32_t result = diagbuffer_test_create(&log, id, DIAGBUFFER_TEST_DEFAULT_BYTES,
                                                DIAGBUFFER_TEST_ATTRIBUTES);
  // The handle decides, not the result: the message goes out only when no log came back.
  if (log == nullptr) tp::diag::msg_v4(0xF8006058, id, result);
  return log;
}

}  // namespace

// Iteration 1 takes the second entry, kind 2; iteration 14 wraps to the first, kind 6.
uint8_t diag_lsm_stress_pick_kind(uint32_t iteration) {
  return kMixedKinds[iteration % kMixedKinds.size()];
}

void Diag_LSM_stresstest(void* arg) {
  auto* task = static_cast<diag_lsm_stress_task*>(arg);
  char writable_format[sizeof kWritableFormat];
  std::memcpy(writable_format, kWritableFormat, sizeof kWritableFormat);
  const diag_lsm_stress_params params = task->params;
  const bool on_buffer_log = task->buffer_id != DIAG_STRESS_NO_BUFFER;
  // A failed creation leaves log null but on_buffer_log true, so the task still runs the
  // buffer-log kinds and never turns to the ring.
  ULogHandle* log = on_buffer_log ? task_buffer_log(task->buffer_id) : nullptr;
  const uint32_t chain_parameter = task->chain_parameter;
  tp::diag::stress::Iteration it{0,
                                 task->task_number,
                                 params.iterations,
                                 log_code_of(task->log_selector),
                                 &chain_parameter,
                                 params.pause_ms,
                                 writable_format};
  osal_tcb_t* thread = &task->thread;
  check(osal_wait_reserved_sig(thread));

  PauseTimer timer(thread);
  int32_t in_burst = 0;
  // Numbered from 1. With iterations at 0xFFFFFFFF the first condition holds for every value, so
  // the test for 0 ends the loop when the counter wraps.
  for (it.i = 1; it.i <= params.iterations && it.i != 0; ++it.i) {
    const uint8_t kind =
        params.kind == DIAG_STRESS_MIXED_KIND ? diag_lsm_stress_pick_kind(it.i) : params.kind;
    if (on_buffer_log) {
      tp::diag::stress::run_buffer_log_kind(it, kind, log);
    } else {
      tp::diag::stress::run_ring_kind(it, kind);
    }
    // A burst of 0 or less never pauses here. The count restarts after each pause, so an
    // unfinished last burst gets only the final pause below.
    if (params.burst > 0 && ++in_burst >= params.burst) {
      timer.pause(params.pause_ms);
      in_burst = 0;
    }
  }

  timer.pause(diag_stress_task_sleep_complete);
  // params.priority is the clamped value start_task stored before it created the thread; 190 moves
  // to 198, 199 stays.
  if (params.priority <= kRxPriority) (void)osal_set_own_priority(kAfterRxPriority);
  const uint32_t zero = 0;
  (void)event_report_payload(DIAG_STRESS_DONE_EVENT, sizeof zero, &zero);
  // Removed while the record still exists, because the timer was defined on task->thread, which
  // lies inside it. The result waits in a local so that checking it later needs no record.
  const int removed = timer.remove();
  // The reaper may free the record from here on.
  task->state.store(DIAG_STRESS_TASK_FINISHED, std::memory_order_release);
  check(removed);
  (void)diag_dak_stress_done();
}
