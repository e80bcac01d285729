// osal threads and their table, signals, mutexes and critical sections.
//
// The table mutex is held across the kernel's thread creation: the slot is
// taken before the thread exists and filled before the new thread can look
// itself up (osal_thread_self takes the same mutex), so a thread is never
// running without its slot, and a refused creation gives its slot back.
#include "core/osal/osal.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/osal/osal_internal.h"

namespace {

// Keeps a fixed table that maps kernel thread ids to caller-owned thread objects, and wraps the
// kernel's signals and mutexes behind null checks and result codes. Creation prepares the signal
// object, starts the thread under the table lock, fills a slot, and last sets the reserved signal.
// The new thread waits for that signal before it uses the rest of its object. Deletion empties the
// slot again. The table stores pointers only, so a thread object must stay in place until it is
// deleted.
struct ThreadSlot {
  velo_thread_id thread_id;
  osal_tcb_t* thread;  // null: free
};

struct ThreadTable {
  velo_mutex mutex{};
  ThreadSlot slots[OSAL_MAX_THREADS] = {};  // guarded by mutex
  uint32_t live = 0;                        // guarded by mutex
};
ThreadTable g_table;

// Both start-up code and osal_create_thread call osal_init; a second run of its body would
// initialise the table mutex again while it may be held.
std::once_flag g_init_once;

constexpr char kTableFullText[] =
    " osal_create_thread() failed since we reached maximum thread count \n";
// The length leaves out the terminating null, so write() sends 68 bytes of text and no null byte.
static_assert(sizeof kTableFullText - 1 == 68);

constexpr uintptr_t kStackAlignment = 8;
constexpr uint32_t kStackReserve = 8;

struct TableLock : tp::VeloRLock {
  TableLock() : tp::VeloRLock(&g_table.mutex) {}
};

// Starts from a zeroed struct, so a short or null name leaves the remaining name bytes zero.
velo_thread_attr kernel_attributes(const osal_thread_attr_t& attr) {
  velo_thread_attr kernel{};
  if (attr.name != nullptr) {
    std::memcpy(kernel.name, attr.name, strnlen(attr.name, sizeof kernel.name));
  }
  // Clamps instead of truncating: 70000 becomes 65535, where a bare cast would give 4464.
  kernel.priority = static_cast<uint16_t>(std::min<uint32_t>(attr.priority, 0xFFFF));
  kernel.affinity = VELO_AFFINITY_ANY;
  // A size of 8 or less becomes 0 rather than wrapping round. The 8 bytes held back cover the
  // rounding below, which moves the start by at most 7, so the stack still ends inside the
  // caller's block.
  kernel.stack_size = attr.stack_size > kStackReserve ? attr.stack_size - kStackReserve : 0;
  const uintptr_t address = reinterpret_cast<uintptr_t>(attr.stack_address);
  // Adding 7 and clearing the low three bits rounds up: 0x1003 gives 0x100A, then 0x1008. Aligned
  // addresses stay as they are, and null stays null.
  kernel.stack_addr =
      reinterpret_cast<void*>((address + kStackAlignment - 1) & ~(kStackAlignment - 1));
  return kernel;
}

}  // namespace

int osal_init() {
  std::call_once(g_init_once, [] {
    velo_mutex_init(&g_table.mutex);
    tp::osal::init_timer_groups();
  });
  return 0;
}

int osal_create_thread(osal_tcb_t* thread, const osal_thread_attr_t* attr) {
  if (thread == nullptr || attr == nullptr) return OSAL_NULL_PTR_RECVD;
  // Must come before the kernel call, since the new thread may wait on this object as soon as it
  // runs.
  velo_signal_init(&thread->signal);
  osal_init();
  const velo_thread_attr kernel = kernel_attributes(*attr);

  TableLock lock;
  auto* slot = std::find_if(std::begin(g_table.slots), std::end(g_table.slots),
                            [](const ThreadSlot& s) { return s.thread == nullptr; });
  // The two tests agree as long as live equals the number of slots with a non-null thread.
  if (g_table.live >= OSAL_MAX_THREADS || slot == std::end(g_table.slots)) {
    (void)!write(STDERR_FILENO, kTableFullText, sizeof kTableFullText - 1);
    return OSAL_FAILURE;
  }
  // Nothing has been written to the slot or to live yet, so a failure here needs no undoing in the
  // table.
  if (velo_thread_create(&thread->thread_id, &kernel, attr->start_func, attr->arg) != 0) {
    return OSAL_FAILURE;
  }
  *slot = ThreadSlot{thread->thread_id, thread};
  ++g_table.live;
  velo_mutex_init(&thread->mutex);
  // Comes after the mutex is initialised, because this signal tells the thread that its object is
  // complete.
  velo_signal_set(&thread->signal, OSAL_RESERVED_SIG);
  return OSAL_SUCCESS;
}

int osal_delete_thread(osal_tcb_t* thread) {
  if (thread == nullptr) return OSAL_NULL_PTR_RECVD;
  TableLock lock;
  auto* slot = std::find_if(std::begin(g_table.slots), std::end(g_table.slots),
                            [&](const ThreadSlot& s) { return s.thread == thread; });
  if (slot == std::end(g_table.slots)) return OSAL_FAILURE;
  velo_signal_destroy(&thread->signal);
  velo_mutex_destroy(&thread->mutex);
  *slot = ThreadSlot{};
  --g_table.live;
  return OSAL_SUCCESS;
}

osal_tcb_t* osal_thread_self() {
  const velo_thread_id self = velo_thread_get_id();
  TableLock lock;
  for (const ThreadSlot& slot : g_table.slots) {
    if (slot.thread != nullptr && slot.thread_id == self) return slot.thread;
  }
  return nullptr;
}

// Works from the id in the thread object and takes no table lock, so the thread being joined can
// still call osal_thread_self while it finishes.
int osal_thread_join(osal_tcb_t* thread, int* status) {
  if (thread == nullptr) return OSAL_NULL_PTR_RECVD;
  return velo_thread_join(thread->thread_id, status) == 0 ? OSAL_SUCCESS : OSAL_FAILURE;
}

void osal_thread_exit() { velo_thread_exit(0); }

int osal_get_priority() { return velo_thread_get_priority(0); }

int osal_set_own_priority(uint32_t priority) {
  return velo_thread_set_priority(0, static_cast<uint16_t>(std::min<uint32_t>(priority, 0xFFFF)));
}

int osal_get_sigs(osal_tcb_t* thread, osal_sigs_t* sigs) {
  if (thread == nullptr || sigs == nullptr) return OSAL_NULL_PTR_RECVD;
  *sigs = velo_signal_get(&thread->signal);
  return OSAL_SUCCESS;
}

int osal_reset_sigs(osal_tcb_t* thread, osal_sigs_t mask, osal_sigs_t* previous) {
  if (thread == nullptr || previous == nullptr) return OSAL_NULL_PTR_RECVD;
  *previous = velo_signal_clear(&thread->signal, mask);
  return OSAL_SUCCESS;
}

// Clears nothing itself; use osal_reset_sigs to consume the bits that were handled.
osal_sigs_t osal_wait(osal_tcb_t* thread, osal_sigs_t mask) {
  if (thread == nullptr) return 0;
  return velo_signal_wait(&thread->signal, mask, VELO_SIGNAL_ANY);
}

int osal_wait_reserved_sig(osal_tcb_t* thread) {
  if (thread == nullptr) return OSAL_NULL_PTR_RECVD;
  const osal_sigs_t bits = velo_signal_wait(&thread->signal, OSAL_RESERVED_SIG, VELO_SIGNAL_ANY);
  // A wait that comes back without the reserved bit gives the same code as a null thread.
  if ((bits & OSAL_RESERVED_SIG) == 0) return OSAL_NULL_PTR_RECVD;
  // Clears this one bit only, so other signals that have already arrived are kept.
  velo_signal_clear(&thread->signal, OSAL_RESERVED_SIG);
  return OSAL_SUCCESS;
}

int osal_init_crit_sect(osal_crit_sect_t* crit) {
  if (crit == nullptr) return OSAL_NULL_PTR_RECVD;
  velo_mutex_init(crit);
  return OSAL_SUCCESS;
}

// The lock is recursive: each successful enter needs its own exit by the same thread.
int osal_enter_crit_sect(osal_crit_sect_t* crit) {
  if (crit == nullptr) return OSAL_NULL_PTR_RECVD;
  velo_rmutex_lock(crit);
  return OSAL_SUCCESS;
}

int osal_exit_crit_sect(osal_crit_sect_t* crit) {
  if (crit == nullptr) return OSAL_NULL_PTR_RECVD;
  velo_rmutex_unlock(crit);
  return OSAL_SUCCESS;
}

int osal_init_mutex(osal_mutex_arg_t* mutex) {
  if (mutex == nullptr) return OSAL_NULL_PTR_RECVD;
  velo_mutex_init(&mutex->handle);
  return OSAL_SUCCESS;
}

void osal_lock_mutex(osal_mutex_arg_t* mutex) {
  if (mutex != nullptr) velo_rmutex_lock(&mutex->handle);
}

void osal_unlock_mutex(osal_mutex_arg_t* mutex) {
  if (mutex != nullptr) velo_rmutex_unlock(&mutex->handle);
}

void osal_noop() {}
