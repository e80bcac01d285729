// The pax layer's records, task list, callback registries and set-up.
//
// Lock order: a record's critical section, then the task list's; the pool's
// lock is taken alone.
#include "tasks/pax_record.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/fatal.h"
#include "tasks/pax.h"

ERR_FATAL_SOURCE("pax_task")

namespace {

using pax_cb_type = int (*)(pax_tcb_type* tcb);
using pax_init_cb_type = int (*)(uint32_t arg);

constexpr size_t kMaxCallbacks = 12;

// The registries: up to 12 functions each, ended by null; none in this
// system.
constexpr pax_init_cb_type kInitCallbacks[kMaxCallbacks + 1] = {};
// The extra element keeps a null at the end even with all 12 places filled; the loops that run the
// callbacks have no other stop condition.
constexpr pax_cb_type kThreadCreateCallbacks[kMaxCallbacks + 1] = {};
constexpr pax_cb_type kThreadDestroyCallbacks[kMaxCallbacks + 1] = {};

// Allocated apart from its record, so the node can be freed when the task ends while the record
// lives on in the pool.
struct TaskListNode {
  pax_task_rec_type* record;
  TaskListNode* next;
  TaskListNode* prev;
};

// The head node holds a static default record and closes the ring.
pax_task_rec_type g_default_record = [] {
  pax_task_rec_type record{};
  std::memcpy(record.task.name, PAX_DEFAULT_NAME, sizeof PAX_DEFAULT_NAME);
  return record;
}();

// A ring in which an empty list is a head pointing to itself, so linking and unlinking need no
// null checks. The head holds its own address, so the object must not be copied or moved. count
// leaves the head out.
struct TaskList {
  pax_crit_sect_type crit{};
  TaskListNode head{&g_default_record, &head, &head};  // guarded by crit
  uint32_t count = 0;                                  // guarded by crit
};
TaskList g_task_list;

struct RecordPool {
  velo_mutex lock{};
  pax_task_rec_type* free_list = nullptr;  // guarded by lock
};
RecordPool g_pool;

// Holds a value only once g_key_ready is true; pax_self tests that flag before it touches the key.
pthread_key_t g_self_key;
std::atomic<bool> g_key_ready{false};  // published after the key is made
std::once_flag g_global_once;

// Leaves crit alone on purpose: a late setter may still hold it or be waiting for it when the
// record is reused.
void reset_task_state(pax_task_rec_type* record) { record->task = pax_task_state{}; }

// The acquire load pairs with the release store in record_bind, so whoever sees the pointer also
// sees the fields written before it.
pax_task_rec_type* load_record(const pax_tcb_type* tcb) {
  return __atomic_load_n(&tcb->p, __ATOMIC_ACQUIRE);
}

}  // namespace

namespace tp::pax {

void global_init() {
  std::call_once(g_global_once, [] {
    // No destructor is registered, so a thread's end does not release its TCB through the key;
    // retire_calling_task does that where the layer owns it.
    if (pthread_key_create(&g_self_key, nullptr) != 0) {
      ERR_FATAL("Assertion 0 == pthread_key_create(&pax_posix_tls_key, NULL) failed");
    }
    g_key_ready.store(true, std::memory_order_release);
    velo_mutex_init(&g_task_list.crit);
    // Installed last, because the hooks may run as soon as a thread starts and adopting a thread
    // uses both the key and the list's lock.
    vpx_set_thread_hooks(pax_os_context_create, pax_os_context_exit);
  });
}

void set_self(pax_tcb_type* tcb) {
  if (pthread_setspecific(g_self_key, tcb) != 0) ERR_FATAL("Assertion 0 == err_code failed");
}

// Takes the most recently retired record if there is one. Allocation happens after the pool's lock
// is released, so a slow heap does not hold up other threads.
pax_task_rec_type* record_take() {
  velo_rmutex_lock(&g_pool.lock);
  pax_task_rec_type* record = g_pool.free_list;
  if (record != nullptr) g_pool.free_list = record->next_free;
  velo_rmutex_unlock(&g_pool.lock);
  if (record == nullptr) {
    // Zeroed memory is an unlocked kernel mutex and an empty task state.
    return static_cast<pax_task_rec_type*>(std::calloc(1, sizeof(pax_task_rec_type)));
  }
  reset_task_state(record);
  return record;
}

// A record must be retired once per use: a second call in a row would link it to itself, and the
// pool would then hand it to two tasks.
void record_retire(pax_task_rec_type* record) {
  velo_rmutex_lock(&g_pool.lock);
  record->next_free = g_pool.free_list;
  g_pool.free_list = record;
  velo_rmutex_unlock(&g_pool.lock);
}

void fatal_no_record() { ERR_FATAL("Assertion NULL != p_user_tcb->p failed"); }

// The lock is still held on return, and that keeps the task in place: record_unbind needs the same
// lock before it can clear tcb->p or destroy the semaphore.
pax_task_rec_type* lock_live_record(pax_tcb_type* tcb) {
  if (tcb == nullptr) ERR_ASSERT(!"PAX TCB ptr is invalid");
  pax_task_rec_type* record = load_record(tcb);
  if (record != nullptr) {
    pax_os_crit_sect_enter(&record->crit);
    // The task may have ended between the load and the lock.
    if (load_record(tcb) == record) return record;
    pax_os_crit_sect_leave(&record->crit);
  }
  fatal_no_record();
}

int record_bind(pax_task_rec_type* record, pax_tcb_type* tcb, const pax_task_attr_type* attr) {
  pax_task_state& task = record->task;
  // The only step that can fail comes first, so on failure tcb->p is still untouched. The count of
  // 0 makes the first wait block until a setter posts.
  if (vpx_sem_init(&task.wake, 0) != 0) return PAX_ERR_FAILED;
  std::memcpy(task.name, attr->name, PAX_NAME_SIZE);
  task.name[PAX_NAME_SIZE - 1] = '\0';
  task.stack_addr = attr->stack_addr;
  task.stack_size = attr->stack_size;
  task.priority = attr->priority;
  task.entry = attr->entry;
  task.entry_param = attr->entry_param;
  task.affinity = attr->affinity;
  task.start_option = attr->start_option;
  task.tcb = tcb;
  // Published last: a setter that sees the record sees it filled.
  __atomic_store_n(&tcb->p, record, __ATOMIC_RELEASE);
  return PAX_SUCCESS;
}

void record_unbind(pax_task_rec_type* record, pax_tcb_type* tcb) {
  pax_os_crit_sect_enter(&record->crit);
  // Cleared before the semaphore is destroyed and under the lock, so a setter that gets the lock
  // afterwards sees null and never posts to a destroyed semaphore.
  __atomic_store_n(&tcb->p, nullptr, __ATOMIC_RELEASE);
  record->task.tcb = nullptr;
  sem_destroy(&record->task.wake);
  // Left, not deleted: a setter may be waiting for this lock, and will find
  // the task gone once it has it.
  pax_os_crit_sect_leave(&record->crit);
}

int adopt_calling_thread(pax_tcb_type* tcb, const pax_task_attr_type* attr, bool tcb_owned) {
  pax_task_rec_type* record = record_take();
  if (record == nullptr) return PAX_ERR_NO_MEMORY;
  // The thread fields are filled before record_bind, since other threads can reach the record as
  // soon as that publishes it.
  record->task.thread = pthread_self();
  record->task.kernel_thread_id = velo_thread_get_id();
  record->task.tcb_owned = tcb_owned;
  tcb->thread = pthread_self();
  int result = record_bind(record, tcb, attr);
  if (result == PAX_SUCCESS) {
    result = task_list_add(record);
    // Undoes the bind only; the shared failure path below then retires the record, as it does when
    // the bind itself failed.
    if (result != PAX_SUCCESS) record_unbind(record, tcb);
  }
  if (result != PAX_SUCCESS) {
    record_retire(record);
    return result;
  }
  // Set only after everything that can return an error, so pax_self never gives a TCB whose
  // adoption failed. It precedes the callbacks so that they can use pax_self.
  set_self(tcb);
  run_thread_create_callbacks(tcb);
  return PAX_SUCCESS;
}

void retire_calling_task(pax_tcb_type* tcb, pax_task_rec_type* record) {
  // First, while the task is still listed and its TCB still leads to the record.
  run_thread_destroy_callbacks(tcb);
  task_list_remove(record);
  // Read now, because after record_retire another thread may take the record and reset this field.
  const bool tcb_owned = record->task.tcb_owned;
  record_unbind(record, tcb);
  set_self(nullptr);
  record_retire(record);
  // Last, once neither the key nor the record points to the TCB any more.
  if (tcb_owned) std::free(tcb);
}

int task_list_add(pax_task_rec_type* record) {
  auto* node = static_cast<TaskListNode*>(std::malloc(sizeof(TaskListNode)));
  if (node == nullptr) return PAX_ERR_NO_MEMORY;
  node->record = record;
  pax_os_crit_sect_enter(&g_task_list.crit);
  TaskListNode& head = g_task_list.head;
  // Goes in between the head and the former first node. On an empty list head.next is the head
  // itself, so the same four assignments close the ring.
  node->prev = &head;
  node->next = head.next;
  head.next->prev = node;
  head.next = node;
  ++g_task_list.count;
  pax_os_crit_sect_leave(&g_task_list.crit);
  return PAX_SUCCESS;
}

// A record that is not on the list gives PAX_ERR_REFUSED, and freeing the null pointer then does
// nothing. The walk ends at the head, so the default record held there is never matched.
int task_list_remove(pax_task_rec_type* record) {
  TaskListNode* found = nullptr;
  pax_os_crit_sect_enter(&g_task_list.crit);
  TaskListNode& head = g_task_list.head;
  for (TaskListNode* node = head.next; node != &head; node = node->next) {
    if (node->record == record) {
      node->prev->next = node->next;
      node->next->prev = node->prev;
      --g_task_list.count;
      found = node;
      break;
    }
  }
  pax_os_crit_sect_leave(&g_task_list.crit);
  std::free(found);
  return found != nullptr ? PAX_SUCCESS : PAX_ERR_REFUSED;
}

// A snapshot: other threads may add or remove tasks as soon as the lock is released.
uint32_t task_list_count() {
  pax_os_crit_sect_enter(&g_task_list.crit);
  const uint32_t count = g_task_list.count;
  pax_os_crit_sect_leave(&g_task_list.crit);
  return count;
}

bool task_list_contains(const pax_task_rec_type* record) {
  bool found = false;
  pax_os_crit_sect_enter(&g_task_list.crit);
  const TaskListNode& head = g_task_list.head;
  for (const TaskListNode* node = head.next; node != &head && !found; node = node->next) {
    found = node->record == record;
  }
  pax_os_crit_sect_leave(&g_task_list.crit);
  return found;
}

void run_thread_create_callbacks(pax_tcb_type* tcb) {
  // A null first entry ends the loop at once, so with an empty registry nothing is called. A
  // non-zero result from a callback is treated as fatal.
  for (const pax_cb_type* cb = kThreadCreateCallbacks; *cb != nullptr; ++cb) {
    if ((*cb)(tcb) != 0) ERR_ASSERT(!"Thread Create Callback Failed");
  }
}

void run_thread_destroy_callbacks(pax_tcb_type* tcb) {
  for (const pax_cb_type* cb = kThreadDestroyCallbacks; *cb != nullptr; ++cb) {
    if ((*cb)(tcb) != 0) ERR_ASSERT(!"Thread Destroy Callback Failed");
  }
}

void run_init_callbacks() {
  for (const pax_init_cb_type* cb = kInitCallbacks; *cb != nullptr; ++cb) {
    if ((*cb)(0) != 0) ERR_ASSERT(!"PAX Init Callback Failed");
  }
}

}  // namespace tp::pax

pax_tcb_type* pax_self() {
  // Before the layer is set up no thread has a TCB (and the key is not made).
  if (!g_key_ready.load(std::memory_order_acquire)) return nullptr;
  // A thread that never stored a value reads null here, which is how callers recognise a thread
  // without a TCB.
  return static_cast<pax_tcb_type*>(pthread_getspecific(g_self_key));
}
