// The pax task layer: tasks over the POSIX thread layer, each with a
// caller-owned task control block, a 32-bit signal word and a wake-up
// semaphore; task attributes; critical sections; task timers.
//
// A task waits for a set of its signal bits with pax_wait; any thread sets or
// clears bits.  A setter posts the task's semaphore only when it sets a bit
// the task is waiting for, so each wait costs exactly one semaphore wait.
//
// Lifetime: a TCB is live (its `p` is non-null) from pax_def_task, or from the
// adoption of a thread started through the POSIX layer, until its task ends.
// Private records are never handed back to the heap: an ended task's record
// is kept for the next task, so a setter that races the end of a task can
// still take the record's lock and then finds the task gone.
//
// Misuse (null TCBs, operations on an ended task, a task without a TCB
// waiting) ends the domain through the fatal-error path with an assertion
// text.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct timer_type;

// A set of task signals.
using pax_sigs_type = uint32_t;

// The layer's critical section: a recursive kernel mutex.
using pax_crit_sect_type = velo_mutex;

// The layer's private record of a task (tasks/pax_record.h).
struct pax_task_rec_type;

// Task control block: owned by the caller, usually static.
struct pax_tcb_type {
  pthread_t thread;       // the task's POSIX thread; written before the task runs
  pax_task_rec_type* p;   // null: not a live task (read and written atomically)
};

using pax_task_func_type = void (*)(void* param);

inline constexpr size_t PAX_NAME_SIZE = 17;  // 16 characters and the terminator

// Task attributes: filled by pax_task_attr_init and the setters.
struct pax_task_attr_type {
  void* stack_addr;
  uint32_t stack_size;
  uint32_t priority;
  pax_task_func_type entry;
  void* entry_param;
  uint32_t affinity;
  char name[PAX_NAME_SIZE];
  uint8_t start_option;    // 0 is the only supported value
  pax_tcb_type* tcb;       // written by pax_def_task for the trampoline
  uint8_t posix_option0;   // non-zero asks the POSIX layer for its option 0
  uint8_t flags;           // bits 0-1: the POSIX layer's option; bit 2: its flag
};

// Results of the attribute and task operations.
inline constexpr int PAX_SUCCESS = 0;
inline constexpr int PAX_ERR_FAILED = -1;   // the semaphore or the thread cannot be made
inline constexpr int PAX_ERR_INVALID = -2;    // a null argument, or invalid attributes
inline constexpr int PAX_ERR_NO_MEMORY = -3;
inline constexpr int PAX_ERR_REFUSED = -5;    // a value the setter refuses

// Reasons pax_task_attr_validate gives with PAX_ERR_REFUSED.
enum pax_attr_reason : uint32_t {
  PAX_ATTR_OK = 0,
  PAX_ATTR_BAD_STACK = 1,  // size below the minimum (0, so it cannot arise)
  PAX_ATTR_BAD_PRIORITY = 2,
  PAX_ATTR_NO_ENTRY = 3,
  PAX_ATTR_BAD_AFFINITY = 4,
  PAX_ATTR_EMPTY_NAME = 5,
  PAX_ATTR_BAD_START_OPTION = 6,
};

inline constexpr uint32_t PAX_MIN_STACK_SIZE = 0;
inline constexpr uint32_t PAX_MAX_PRIORITY = 255;
inline constexpr char PAX_DEFAULT_NAME[] = "PAX_DEFLT";

// ---------------------------------------------------------------- attributes
// Each returns PAX_SUCCESS, PAX_ERR_INVALID for null attributes, or
// PAX_ERR_REFUSED for a refused value (the attributes are then unchanged).

// Defaults: no stack, size 0, priority 0, no entry, affinity all ones,
// name "PAX_DEFLT", start option 0, flags 3.
int pax_task_attr_init(pax_task_attr_type* attr);
// Any address, null included (the thread layer then provides the stack).
int pax_task_attr_set_stack_addr(pax_task_attr_type* attr, void* stack_addr);
int pax_task_attr_set_stack_size(pax_task_attr_type* attr, uint32_t stack_size);
// 0 to 255.
int pax_task_attr_set_prio(pax_task_attr_type* attr, uint32_t priority);
// A null function is refused.
int pax_task_attr_set_entry(pax_task_attr_type* attr, pax_task_func_type entry, void* param);
// A null name is refused; at most 16 characters are kept, always terminated.
int pax_task_attr_set_name(pax_task_attr_type* attr, const char* name);
// 1 (start suspended) is refused; any other value is stored.
int pax_task_attr_set_suspended(pax_task_attr_type* attr, uint8_t option);
// 0, or a mask sharing a bit with the hardware threads' mask.
int pax_task_attr_set_affinity(pax_task_attr_type* attr, uint32_t mask);
// PAX_SUCCESS with *reason 0, PAX_ERR_REFUSED with the first failing
// pax_attr_reason, or PAX_ERR_INVALID for a null argument.
int pax_task_attr_validate(const pax_task_attr_type* attr, uint32_t* reason);

// ---------------------------------------------------------------- tasks

// Creates a task running attr->entry(attr->entry_param) on its own thread.
// The stack is aligned to 8 bytes inside the given area and the aligned
// address and size are written back into *attr.
// Returns:
//   PAX_SUCCESS        the task exists; tcb->thread and tcb->p are set.
//   PAX_ERR_INVALID    a null argument or invalid attributes; nothing made.
//   PAX_ERR_NO_MEMORY  no memory for the record or the task-list node.
//   PAX_ERR_FAILED     the wake-up semaphore or the thread cannot be made.
// Every failure leaves nothing behind.
int pax_def_task(pax_tcb_type* tcb, pax_task_attr_type* attr);

// Ends a task.  From the task itself: the task leaves the task list, its
// record is retired and its thread ends (no return).  From another thread:
// waits until the task's thread has ended (its entry returned); the task is
// never forced.  A TCB that never had a task is fatal.
void pax_kill_task(pax_tcb_type* tcb);

// The calling thread's TCB; null for a thread without one.  Any context.
pax_tcb_type* pax_self();

// Once, from the start-up thread: registers it with the POSIX layer as
// "BRIM0", sets up the layer, runs the init callbacks and gives the thread
// the TCB ex_handler_tcb.  With a non-null tcb it also creates "Main Task"
// (stack size in 4-byte words).  Failures are fatal.
void pax_init(int32_t affinity, uint32_t unused0, uint32_t unused1, pax_tcb_type* tcb,
              void* stack, uint32_t stack_words, uint32_t priority, pax_task_func_type entry,
              void* param);

// The start-up thread's TCB (pax_init).
extern pax_tcb_type ex_handler_tcb;

// The POSIX layer's start and exit hooks: give a thread it started a TCB of
// its own, and take it away when that thread exits.  Failures are fatal.
void pax_os_context_create(void* stack, size_t stack_size, const char* name);
void pax_os_context_exit();

// ---------------------------------------------------------------- signals
// Any thread may set or clear; a null TCB or an ended task is fatal.

// ORs mask into the task's signals and wakes it if it waits for one of them.
// Returns the signals before the change.
pax_sigs_type pax_set_sigs(pax_tcb_type* tcb, pax_sigs_type mask);
// Clears mask's bits; returns the signals before the change.
pax_sigs_type pax_clear_sigs(pax_tcb_type* tcb, pax_sigs_type mask);

// Blocks the calling task until one bit of mask is set; returns its signal
// word at wake-up.  Bits stay set (clear them with pax_clear_sigs).  Only a
// thread with a TCB may wait.
pax_sigs_type pax_wait(pax_sigs_type mask);
// The same over `count` mask words, of which the first two are used (a task
// has two signal words; nothing sets the second).  On return words[0..count)
// hold the task's signal words, words past the second read 0.
void pax_wait_multi(pax_sigs_type* words, uint32_t count);

// Whether the task may block: always 1 here.
int pax_can_block(const pax_task_rec_type* record);

// ---------------------------------------------------------------- critical sections
// A recursive kernel mutex; a null argument is fatal.
void pax_os_crit_sect_init(pax_crit_sect_type* crit);
void pax_os_crit_sect_enter(pax_crit_sect_type* crit);
void pax_os_crit_sect_leave(pax_crit_sect_type* crit);
void pax_os_crit_sect_delete(pax_crit_sect_type* crit);

// ---------------------------------------------------------------- task timers

// Defines a timer of the layer's (deferrable) task timer group that sets
// mask on the task when it expires.  Null timer or TCB is fatal.
void pax_def_timer(timer_type* timer, pax_tcb_type* tcb, pax_sigs_type mask);
// Arms it once for `ms` milliseconds; returns the milliseconds that were
// left on it (0 when it was not running).
uint32_t pax_set_timer(timer_type* timer, uint32_t ms);
