// Task creation, the task trampoline, task end, the layer's start-up and the
// adoption of threads started through the POSIX layer.
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "tasks/pax.h"
#include "tasks/pax_record.h"

// Turns control blocks into running tasks and takes them down again. pax_def_task binds a record
// to the caller's TCB, puts it on the task list and only then starts a thread in
// pax_os_thread_entry, which makes the TCB the thread's own, runs the callbacks and the entry, and
// ends in pax_kill_task. The start-up thread and threads of the POSIX layer are already running,
// so pax_init and pax_os_context_create adopt them instead. A TCB is live while it points to a
// record; its thread field outlasts the record, so a late join still finds the thread.
ERR_FATAL_SOURCE("pax_task")

pax_tcb_type ex_handler_tcb;

namespace {

constexpr uintptr_t kStackAlignment = 8;
constexpr uint8_t kPosixOptionMask = 0x3;
constexpr uint8_t kPosixFlagBit = 0x4;

constexpr char kStartupThreadName[] = "BRIM0";
constexpr uint32_t kStartupStackSize = 16384;
// Recorded as the start-up thread's stack; never used as an address.
constexpr uintptr_t kStartupStackPlaceholder = 0xDEADBEEF;
constexpr char kMainTaskName[] = "Main Task";

bool g_startup_thread_adopted = false;  // written by pax_init's first call only

// Aligns the stack to 8 bytes inside [address, address + size).
void align_stack(pax_task_attr_type* attr) {
  // The end is rounded down first and the size after it, which moves the start up: address 0x1003
  // with size 0x100 gives end 0x1100, size 0xF8 and start 0x1008. A null address stays null, and
  // only its size is rounded down.
  const uintptr_t address = reinterpret_cast<uintptr_t>(attr->stack_addr);
  const uintptr_t end = (address + attr->stack_size) & ~(kStackAlignment - 1);
  const uintptr_t size = (end - address) & ~(kStackAlignment - 1);
  attr->stack_addr = reinterpret_cast<void*>(end - size);
  attr->stack_size = static_cast<uint32_t>(size);
}

vpx_thread_attr posix_attributes(const pax_task_attr_type& attr) {
  vpx_thread_attr posix;
  vpx_thread_attr_init(&posix);
  posix.stack_size = attr.stack_size;
  posix.stack_addr = attr.stack_addr;
  posix.priority = attr.priority;
  std::memcpy(posix.name, attr.name, sizeof posix.name);
  // The task's flags are split in two here: 0x6 gives flag 1 and option 2.
  posix.flag = (attr.flags & kPosixFlagBit) != 0 ? 1 : 0;
  posix.mask = ~0u;
  posix.option = attr.flags & kPosixOptionMask;
  posix.option0 = attr.posix_option0 != 0 ? 1 : 0;
  // The trampoline makes the task's TCB; the layer's start hook must not.
  posix.no_adopt = true;
  return posix;
}

void* pax_os_thread_entry(void* arg) {
  auto* p_user_tcb = static_cast<pax_tcb_type*>(arg);
  if (p_user_tcb == nullptr) {
    ERR_ASSERT(!"Bad Task Entry Pointer Passed in thread entry routine.");
  }
  pax_task_rec_type* record = __atomic_load_n(&p_user_tcb->p, __ATOMIC_ACQUIRE);
  if (record == nullptr) tp::pax::fatal_no_record();
  // The thread ids and pax_self must be in place before the callbacks and the entry run, since
  // both may look up their own task.
  record->task.thread = pthread_self();
  record->task.kernel_thread_id = velo_thread_get_id();
  tp::pax::set_self(p_user_tcb);
  tp::pax::run_thread_create_callbacks(p_user_tcb);
  if (record->task.start_option != 0) {
    ERR_ASSERT(!"API is not supported. Please use PAX signals to suspend a task indefinately.");
  }
  // An entry that returns leaves the same way as one that kills itself: pax_kill_task sees that
  // the caller is the task, retires the record and exits the thread.
  record->task.entry(record->task.entry_param);
  pax_kill_task(p_user_tcb);
  return nullptr;
}

// An all-zero pthread_t stands for "no thread", which is why pax_def_task zeroes the field after a
// failed start.
bool has_thread(const pax_tcb_type* tcb) { return !pthread_equal(tcb->thread, pthread_t{}); }

void make_startup_attributes(vpx_thread_attr* posix) {
  vpx_thread_attr_init(posix);
  std::memcpy(posix->name, kStartupThreadName, sizeof kStartupThreadName);
  posix->stack_size = kStartupStackSize;
  posix->stack_addr = reinterpret_cast<void*>(kStartupStackPlaceholder);
}

}  // namespace

// Changes the caller's attributes: their tcb is set and their stack range is trimmed to the
// alignment. The TCB must stay valid until the task has been joined, because both the new thread
// and pax_kill_task read it.
int pax_def_task(pax_tcb_type* tcb, pax_task_attr_type* attr) {
  uint32_t reason = 0;
  if (tcb == nullptr || attr == nullptr) return PAX_ERR_INVALID;
  if (pax_task_attr_validate(attr, &reason) != PAX_SUCCESS) return PAX_ERR_INVALID;
  tp::pax::global_init();

  attr->tcb = tcb;
  align_stack(attr);
  const vpx_thread_attr posix = posix_attributes(*attr);

  // The record is bound and listed before the thread exists, because the trampoline loads tcb->p
  // at once and a null there is fatal. A failure undoes the steps already taken, in reverse order.
  pax_task_rec_type* record = tp::pax::record_take();
  if (record == nullptr) return PAX_ERR_NO_MEMORY;
  int result = tp::pax::record_bind(record, tcb, attr);
  if (result == PAX_SUCCESS) {
    result = tp::pax::task_list_add(record);
    if (result != PAX_SUCCESS) tp::pax::record_unbind(record, tcb);
  }
  if (result != PAX_SUCCESS) {
    tp::pax::record_retire(record);
    return result;
  }
  // The POSIX layer writes tcb->thread before the thread runs, so the task
  // and anyone who later kills it see its thread.
  if (vpx_thread_create(&tcb->thread, &posix, pax_os_thread_entry, tcb) != 0) {
    tp::pax::task_list_remove(record);
    tp::pax::record_unbind(record, tcb);
    tp::pax::record_retire(record);
    tcb->thread = pthread_t{};
    return PAX_ERR_FAILED;
  }
  return PAX_SUCCESS;
}

void pax_kill_task(pax_tcb_type* p_user_tcb) {
  if (p_user_tcb == nullptr) ERR_ASSERT(!"PAX TCB ptr is invalid");
  pax_task_rec_type* record = __atomic_load_n(&p_user_tcb->p, __ATOMIC_ACQUIRE);
  // The own task cannot join itself, so it retires its record and exits; the retirement comes
  // first because nothing after vpx_thread_exit runs.
  if (has_thread(p_user_tcb) && pthread_equal(pthread_self(), p_user_tcb->thread)) {
    if (record == nullptr) tp::pax::fatal_no_record();
    tp::pax::retire_calling_task(p_user_tcb, record);
    vpx_thread_exit(nullptr);
  }
  // Another thread: joined through the TCB's thread field, which outlives
  // the record, so a task that already ended is joined too.  The victim is
  // never forced; a task is joined once.
  if (record == nullptr && !has_thread(p_user_tcb)) tp::pax::fatal_no_record();
  const pthread_t victim_thread_id = p_user_tcb->thread;
  void* value_ptr = nullptr;
  if (vpx_thread_join(victim_thread_id, &value_ptr) != 0) {
    ERR_FATAL("Assertion 0 == pthread_join(victim_thread_id, &value_ptr) failed");
  }
}

void pax_init(int32_t affinity, uint32_t /*unused0*/, uint32_t /*unused1*/, pax_tcb_type* tcb,
              void* stack, uint32_t stack_words, uint32_t priority, pax_task_func_type entry,
              void* param) {
  vpx_thread_attr posix;
  make_startup_attributes(&posix);
  vpx_register_self(&posix);
  tp::pax::global_init();

  // Later calls skip this block but can still create a main task, so pax_init may be repeated on
  // the start-up thread.
  if (!g_startup_thread_adopted) {
    g_startup_thread_adopted = true;
    tp::pax::run_init_callbacks();
    pax_task_attr_type attr;
    pax_task_attr_init(&attr);
    pax_task_attr_set_name(&attr, kStartupThreadName);
    attr.stack_addr = posix.stack_addr;
    attr.stack_size = kStartupStackSize;
    if (tp::pax::adopt_calling_thread(&ex_handler_tcb, &attr, false) != PAX_SUCCESS) {
      ERR_ASSERT(!"Error when trying to Create PAX TCB for a non PAX thread");
    }
    ERR_ASSERT(&ex_handler_tcb == pax_self());
  }

  if (tcb == nullptr) return;
  pax_task_attr_type attr;
  pax_task_attr_init(&attr);
  pax_task_attr_set_name(&attr, kMainTaskName);
  pax_task_attr_set_stack_addr(&attr, stack);
  // The size arrives in 4-byte words: 1024 becomes 4096 bytes.
  pax_task_attr_set_stack_size(&attr, stack_words * 4);
  pax_task_attr_set_prio(&attr, priority);
  pax_task_attr_set_entry(&attr, entry, param);
  pax_task_attr_set_affinity(&attr, static_cast<uint32_t>(affinity));
  if (pax_def_task(tcb, &attr) != PAX_SUCCESS) ERR_ASSERT(!"Failed to create Main Task");
}

void pax_os_context_create(void* stack, size_t stack_size, const char* name) {
  pax_task_attr_type attr;
  pax_task_attr_init(&attr);
  attr.stack_addr = stack;
  attr.stack_size = static_cast<uint32_t>(stack_size);
  // The POSIX layer's name is 16 bytes and not always terminated.
  char terminated[PAX_NAME_SIZE] = {};
  // Copying at most PAX_NAME_SIZE - 1 bytes into a zeroed buffer leaves the last byte 0, so the
  // name ends even when the source does not.
  if (name != nullptr) std::memcpy(terminated, name, strnlen(name, PAX_NAME_SIZE - 1));
  pax_task_attr_set_name(&attr, terminated);
  // Zeroed memory means no record and no thread until the adoption fills them in.
  auto* tcb = static_cast<pax_tcb_type*>(std::calloc(1, sizeof(pax_tcb_type)));
  if (tcb == nullptr || tp::pax::adopt_calling_thread(tcb, &attr, true) != PAX_SUCCESS) {
    std::free(tcb);
    ERR_ASSERT(!"Error when trying to Create PAX TCB for a non PAX thread");
  }
}

void pax_os_context_exit() {
  pax_tcb_type* p_user_tcb = pax_self();
  // The thread's task already ended through pax_kill_task.
  if (p_user_tcb == nullptr) return;
  pax_task_rec_type* record = __atomic_load_n(&p_user_tcb->p, __ATOMIC_ACQUIRE);
  if (record == nullptr) tp::pax::fatal_no_record();
  const pthread_t thread_id = record->task.thread;
  // The retirement below acts on the calling thread's task, so the record must name this very
  // thread.
  ERR_ASSERT(0 < pthread_equal(pthread_self(), thread_id));
  tp::pax::retire_calling_task(p_user_tcb, record);
}
