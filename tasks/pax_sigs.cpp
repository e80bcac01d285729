// Task signals, waiting and the layer's critical sections.
//
// A task's signal and wait-mask words change only under its record's
// critical section.  The waiter stores its wait mask and sleeps outside the
// lock; the setter that sets a waited bit clears the wait mask and posts, so
// each wait is paired with exactly one post and the semaphore is back at 0
// once the waiter runs.
#include <semaphore.h>

#include <algorithm>
#include <cerrno>

#include "base/fatal.h"
#include "tasks/pax.h"
#include "tasks/pax_record.h"

ERR_FATAL_SOURCE("pax_sigs")

namespace {

// A task has two signal words; the multi-word wait looks at no more.
constexpr uint32_t kSignalWords = 2;

bool meets_wait(const pax_task_state& task, const pax_sigs_type* masks, uint32_t count) {
  return (masks[0] & task.sigs[0]) != 0 || (count > 1 && (masks[1] & task.sigs[1]) != 0);
}

void sleep_on_semaphore(sem_t* wake) {
  // An interrupted wait is not a failure: the post is still to come.
  while (sem_wait(wake) != 0) {
    if (errno != EINTR) ERR_ASSERT(!"Got the wrong sig in pax_wait");
  }
}

}  // namespace

pax_sigs_type pax_set_sigs(pax_tcb_type* tcb, pax_sigs_type mask) {
  pax_task_rec_type* record = tp::pax::lock_live_record(tcb);
  pax_task_state& task = record->task;
  const pax_sigs_type old = task.sigs[0];
  task.sigs[0] = old | mask;
  if ((task.wait_mask[0] & mask) != 0) {
    task.wait_mask[0] = 0;
    task.wait_mask[1] = 0;
    if (sem_post(&task.wake) != 0) ERR_ASSERT(!"Error when OS sent async signal");
  }
  pax_os_crit_sect_leave(&record->crit);
  return old;
}

pax_sigs_type pax_clear_sigs(pax_tcb_type* tcb, pax_sigs_type mask) {
  pax_task_rec_type* record = tp::pax::lock_live_record(tcb);
  const pax_sigs_type old = record->task.sigs[0];
  record->task.sigs[0] = old & ~mask;
  pax_os_crit_sect_leave(&record->crit);
  return old;
}

void pax_wait_multi(pax_sigs_type* words, uint32_t count) {
  pax_tcb_type* tcb = pax_self();
  if (tcb == nullptr) ERR_ASSERT(!"Error: Pax TCB is Null");
  ERR_ASSERT(words != NULL);
  pax_task_rec_type* record = tp::pax::lock_live_record(tcb);
  pax_task_state& task = record->task;
  if (!meets_wait(task, words, count)) {
    task.wait_mask[0] = words[0];
    task.wait_mask[1] = count > 1 ? words[1] : 0;
    pax_os_crit_sect_leave(&record->crit);
    sleep_on_semaphore(&task.wake);
    pax_os_crit_sect_enter(&record->crit);
  }
  // Only the task's own words are copied; any further caller words read 0.
  const uint32_t copied = std::min(count, kSignalWords);
  std::copy_n(task.sigs, copied, words);
  std::fill(words + copied, words + std::max(count, copied), pax_sigs_type{0});
  pax_os_crit_sect_leave(&record->crit);
}

pax_sigs_type pax_wait(pax_sigs_type mask) {
  pax_sigs_type word = mask;
  pax_wait_multi(&word, 1);
  return word;
}

int pax_can_block(const pax_task_rec_type* /*record*/) { return 1; }

void pax_os_crit_sect_init(pax_crit_sect_type* p_crit_sect) {
  ERR_ASSERT(NULL != p_crit_sect);
  velo_mutex_init(p_crit_sect);
}

void pax_os_crit_sect_enter(pax_crit_sect_type* p_crit_sect) {
  ERR_ASSERT(NULL != p_crit_sect);
  velo_rmutex_lock(p_crit_sect);
}

void pax_os_crit_sect_leave(pax_crit_sect_type* p_crit_sect) {
  ERR_ASSERT(NULL != p_crit_sect);
  velo_rmutex_unlock(p_crit_sect);
}

void pax_os_crit_sect_delete(pax_crit_sect_type* p_crit_sect) {
  ERR_ASSERT(NULL != p_crit_sect);
  velo_mutex_destroy(p_crit_sect);
}
