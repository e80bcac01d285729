// The stress-test task records and their queue.
//
// The test command's stress sub-commands queue one record per task and
// start an osal thread "Diag_LSM_stresstest" for each; a task that has run
// its iterations marks its record finished, tells the root domain (method
// 267) and ends its thread.  The root domain then raises the receive
// thread's reap bit, and diag_lsm_reap_test_tasks joins and frees every
// finished task.
//
// State: queued (0) -> started (1) -> finished (2) -> reaped (unlinked and
// freed).  The state is the one field two threads share: the task writes
// "finished" with release once it will touch its record no more than its
// thread's end, and the reaper reads it with acquire.  Everything else in a
// record, and the queue's membership, is the receive thread's.
//
// Context: the receive thread, except where a field says otherwise.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/core.h"

inline constexpr uint8_t DIAG_STRESS_TASK_QUEUED = 0;
inline constexpr uint8_t DIAG_STRESS_TASK_STARTED = 1;
inline constexpr uint8_t DIAG_STRESS_TASK_FINISHED = 2;

inline constexpr uint8_t DIAG_STRESS_NO_BUFFER = 0xFF;
inline constexpr uint32_t DIAG_STRESS_DEFAULT_CHAIN_PARAMETER = 10;
inline constexpr uint32_t DIAG_STRESS_TASK_STACK_BYTES = 8192;

// The parameter block a request gives each task (16 bytes, little-endian,
// in the request).
struct diag_lsm_stress_params {
  uint8_t kind;           // test kind
  uint8_t priority_mode;  // 1: priority is an offset from the starter's
  int16_t priority;       // the computed priority is stored back here
  uint32_t iterations;
  uint32_t pause_ms;
  int32_t burst;  // iterations between pauses; 0 or less: no pauses
};

struct diag_lsm_stress_task {
  q_link_type link;
  std::atomic<uint8_t> state;  // DIAG_STRESS_TASK_*; the task's thread writes FINISHED
  diag_lsm_stress_params params;
  uint8_t mode;          // mode of the extended start (0 for the plain one)
  uint8_t buffer_id;     // DIAG_STRESS_NO_BUFFER, or a test buffer log's id
  uint8_t reserved;      // 0
  uint8_t log_selector;  // 1: log code 0x1D13, 2: 0x1DBD, else 0x115F
  uint32_t chain_parameter;
  osal_tcb_t thread;
  uint8_t stack[DIAG_STRESS_TASK_STACK_BYTES];
  uint32_t task_number;  // position in its request, from 0
};

// A zero-filled record (queued, no buffer log, the default chain parameter),
// not yet in the queue; null when the heap has no room.  Freed by the reaper
// once finished, or by diag_lsm_stress_task_free when it never started.
diag_lsm_stress_task* diag_lsm_stress_task_alloc();
void diag_lsm_stress_task_free(diag_lsm_stress_task* task);

// The queue of task records, created on first use.
q_type* diag_lsm_stress_task_queue();

// Joins, deletes and frees every finished task, taking it out of the queue;
// other tasks stay.  Runs on the receive thread's reap bit.
void diag_lsm_reap_test_tasks();
