// Internal to tasks/: the pax layer's private task record, the record pool,
// the task list and the layer's global set-up.
//
// Records are type-stable: once made they are never freed, only retired to
// the pool and reused.  Their critical section is made once and never
// destroyed, so a thread that loaded tcb->p just before the task ended can
// still lock it; under the lock it checks that tcb->p still names the record
// (lock_live_record) and otherwise treats the task as gone.
#pragma once

#include <semaphore.h>

#include <cstdint>

#include "tasks/pax.h"

// What one task owns; reset for every task that takes the record.
struct pax_task_state {
  pax_tcb_type* tcb;             // back pointer; null once the task ended
  pthread_t thread;              // written by the task's own thread
  pax_sigs_type sigs[2];         // guarded by crit; operations use sigs[0]
  pax_sigs_type wait_mask[2];    // guarded by crit; non-zero only while waiting
  uint8_t start_option;
  pax_task_func_type entry;
  void* entry_param;
  char name[PAX_NAME_SIZE];
  void* stack_addr;
  uint32_t stack_size;
  uint32_t priority;
  uint32_t affinity;
  sem_t wake;                    // posted once per wait, by the setter that ends it
  velo_thread_id kernel_thread_id;
  bool tcb_owned;                // the TCB was allocated by the layer (adoption)
};

struct pax_task_rec_type {
  pax_crit_sect_type crit;       // made once; outlives every task of the record
  pax_task_state task;
  pax_task_rec_type* next_free;  // guarded by the pool's lock
};

namespace tp::pax {

// The layer's set-up (thread-local key, task list, POSIX hooks), once.
void global_init();

// A record from the pool, or a new zeroed one; null when memory is short.
// The task state is zeroed; the critical section is ready.
pax_task_rec_type* record_take();
// Back to the pool.  The caller has cleared tcb->p under the record's lock.
void record_retire(pax_task_rec_type* record);

// Ends the domain: the TCB has no live task record.
[[noreturn]] void fatal_no_record();

// Locks the record of a live task and returns it.  A null TCB or a TCB
// without a live record is fatal.  Unlock with pax_os_crit_sect_leave.
pax_task_rec_type* lock_live_record(pax_tcb_type* tcb);

// Links record and TCB (tcb->p is published last) and fills the record from
// the attributes.  Returns PAX_SUCCESS or PAX_ERR_FAILED.
int record_bind(pax_task_rec_type* record, pax_tcb_type* tcb, const pax_task_attr_type* attr);
// Unlinks them under the record's lock and destroys the semaphore; the
// record can then be retired.
void record_unbind(pax_task_rec_type* record, pax_tcb_type* tcb);

// Gives the calling thread a task record under `attr` with `tcb`: the key,
// the task list and the thread-create callbacks.  PAX_SUCCESS, or a failure
// code with nothing left behind.
int adopt_calling_thread(pax_tcb_type* tcb, const pax_task_attr_type* attr, bool tcb_owned);
// The reverse for the calling thread's own task: thread-destroy callbacks,
// task list, record, key, and the TCB when the layer owns it.
void retire_calling_task(pax_tcb_type* tcb, pax_task_rec_type* record);

// The thread-local key holding each thread's TCB.
void set_self(pax_tcb_type* tcb);

// The task list: every live task record, newest first.
int task_list_add(pax_task_rec_type* record);  // PAX_SUCCESS or PAX_ERR_NO_MEMORY
int task_list_remove(pax_task_rec_type* record);  // PAX_SUCCESS or PAX_ERR_REFUSED
uint32_t task_list_count();
bool task_list_contains(const pax_task_rec_type* record);

// The callback registries (each at most 12 entries, empty in this system).
void run_thread_create_callbacks(pax_tcb_type* tcb);
void run_thread_destroy_callbacks(pax_tcb_type* tcb);
void run_init_callbacks();

}  // namespace tp::pax
