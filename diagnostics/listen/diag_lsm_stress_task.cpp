// The stress-test task records, their queue and the reaping of finished tasks.
#include "diagnostics/listen/diag_lsm_stress_task.h"

#include <cstddef>
#include <new>

// The reaper finds a record from its link.
static_assert(offsetof(diag_lsm_stress_task, link) == 0);

diag_lsm_stress_task* diag_lsm_stress_task_alloc() {
  // The domain's heap: a request that runs it dry is refused whole.
  void* bytes = brimheap_calloc(1, sizeof(diag_lsm_stress_task));
  if (bytes == nullptr) return nullptr;
  auto* task = new (bytes) diag_lsm_stress_task{};
  task->buffer_id = DIAG_STRESS_NO_BUFFER;
  task->chain_parameter = DIAG_STRESS_DEFAULT_CHAIN_PARAMETER;
  q_link(task, &task->link);
  return task;
}

void diag_lsm_stress_task_free(diag_lsm_stress_task* task) {
  if (task == nullptr) return;
  task->~diag_lsm_stress_task();
  brimheap_free(task);
}

q_type* diag_lsm_stress_task_queue() {
  static q_type queue;
  static q_type* const created = q_init(&queue);
  return created;
}

void diag_lsm_reap_test_tasks() {
  q_type* queue = diag_lsm_stress_task_queue();
  q_link_type* link = q_peek(queue);
  while (link != nullptr) {
    // The link is the record's first member.
    auto* task = reinterpret_cast<diag_lsm_stress_task*>(link);
    link = q_next(queue, link);
    // Pairs with the task's release store of FINISHED: nothing it wrote
    // before is still in flight when its record is freed.
    if (task->state.load(std::memory_order_acquire) != DIAG_STRESS_TASK_FINISHED) continue;
    (void)osal_thread_join(&task->thread, nullptr);
    (void)osal_delete_thread(&task->thread);
    q_delete(queue, &task->link);
    diag_lsm_stress_task_free(task);
  }
}
