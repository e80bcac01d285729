// Work-loop threads: registration, the thread body, the tracking table and
// destroy.  Binding and queueing live in dalsys_workloop_binding.cpp.
//
// The loop's thread id is written by the loop's own thread (at its start and
// end) and read by others, so it is accessed atomically; it orders nothing.
// The rest of the loop object is written before the thread starts or after
// it was joined, except the pending list (the loop's synchronisation object)
// and the signal (the kernel's).
#include <cstddef>
#include <cstring>

#include "devaccess/dalsys_log.h"
#include "devaccess/dalsys_object_internal.h"
#include "devaccess/dalsys_workloop.h"

DALSYSWorkLoopTracking dalsys_workloop_tracking{};

namespace {

constexpr uint32_t kAttributeShift = 4;
constexpr uint32_t kWakeMask = DALSYS_WORKLOOP_SIGNAL_WORK | DALSYS_WORKLOOP_SIGNAL_STOP;

std::atomic_ref<velo_thread_id> thread_id_of(DALSYSWorkLoopObj& loop) {
  return std::atomic_ref<velo_thread_id>(loop.thread);
}

// The event that holds `binding` as its variant part.
DALSYSEventHandle event_of(DALSYSWorkLoopEvent* binding) {
  return reinterpret_cast<char*>(binding) - offsetof(DALSYSEventObj, work_loop);
}

uint32_t effective_priority(uint32_t priority) {
  return priority == 0 || priority > DALSYS_WORKLOOP_MAX_PRIORITY ? DALSYS_WORKLOOP_DEFAULT_PRIORITY
                                                                  : priority;
}

bool runs_on_own_thread(const DALSYSWorkLoopObj& loop) {
  return loop.thread_started && pthread_equal(vpx_thread_self(), loop.posix_thread) != 0;
}

// Puts `loop` into the first empty slot after the one filled last, wrapping
// round.  False when every slot is taken or there is no tracking lock.
bool track(DALSYSWorkLoopObj* loop) {
  DALSYSWorkLoopTracking& t = dalsys_workloop_tracking;
  DALSYSSyncHandle lock = t.lock.load(std::memory_order_acquire);
  if (lock == nullptr) return false;
  bool tracked = false;
  DALSYS_SyncEnter(lock);
  for (uint32_t step = 1; step <= t.size && !tracked; ++step) {
    const uint32_t slot = (t.last_filled + step) % t.size;
    if (t.slots[slot] == nullptr) {
      t.slots[slot] = loop;
      t.last_filled = slot;
      tracked = true;
    }
  }
  DALSYS_SyncLeave(lock);
  return tracked;
}

void untrack(DALSYSWorkLoopObj* loop) {
  DALSYSWorkLoopTracking& t = dalsys_workloop_tracking;
  DALSYSSyncHandle lock = t.lock.load(std::memory_order_acquire);
  if (lock == nullptr) return;
  DALSYS_SyncEnter(lock);
  for (DALSYSWorkLoopObj*& slot : t.slots) {
    if (slot == loop) slot = nullptr;
  }
  DALSYS_SyncLeave(lock);
}

[[noreturn]] void DALSYS_WorkLoopThreadExit(DALSYSWorkLoopObj* loop) {
  thread_id_of(*loop).store(DALSYS_WORKLOOP_NO_THREAD, std::memory_order_relaxed);
  vpx_thread_exit(nullptr);
}

[[noreturn]] void end_loop_thread(DALSYSWorkLoopObj* loop) {
  untrack(loop);
  DALSYS_WorkLoopThreadExit(loop);
}

// Runs the pending callbacks in order until the list is empty.  Each binding
// leaves the list (and may be queued again by a trigger) before its callback
// runs.  Returns DALSYS_WORKLOOP_EXIT when a callback asked to end the loop.
uint32_t run_pending(DALSYSWorkLoopObj* loop) {
  DALSYS_SyncEnter(loop->sync);
  while (DALSYSWorkLoopEvent* binding = loop->pending_head) {
    loop->pending_head = binding->next;
    if (loop->pending_head == nullptr) loop->pending_tail = nullptr;
    binding->queued = 0;
    binding->next = nullptr;
    const DALSYSWorkLoopExecute callback = binding->callback;
    void* const context = binding->context;
    const DALSYSSyncHandle sync = binding->sync;
    DALSYS_SyncLeave(loop->sync);

    if (sync != nullptr) DALSYS_SyncEnter(sync);
    const uint32_t result = callback(event_of(binding), context);
    if (sync != nullptr) DALSYS_SyncLeave(sync);
    if (result == DALSYS_WORKLOOP_EXIT) return result;

    DALSYS_SyncEnter(loop->sync);
  }
  DALSYS_SyncLeave(loop->sync);
  return 0;
}

// The loop's thread.  A stop seen in a wake-up wins over work seen in the
// same wake-up: the work is not run.
void* trackWorkLoop(void* arg) {
  auto* loop = static_cast<DALSYSWorkLoopObj*>(arg);
  thread_id_of(*loop).store(velo_thread_get_id(), std::memory_order_relaxed);
  if (!track(loop) && dalsys_workloop_tracking.lock.load(std::memory_order_acquire) != nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: WL tracking list is full",
                    __func__);
  }
  for (;;) {
    velo_signal_wait(&loop->signal, kWakeMask, VELO_SIGNAL_ANY);
    const uint32_t bits = velo_signal_clear(&loop->signal, kWakeMask);
    if ((bits & DALSYS_WORKLOOP_SIGNAL_STOP) != 0) end_loop_thread(loop);
    if ((bits & DALSYS_WORKLOOP_SIGNAL_WORK) != 0 && run_pending(loop) == DALSYS_WORKLOOP_EXIT) {
      end_loop_thread(loop);
    }
  }
}

int DALSYS_WorkLoopThreadCreate(DALSYSWorkLoopObj* loop, const char* name, uint32_t stack_size,
                                uint32_t priority) {
  thread_id_of(*loop).store(DALSYS_WORKLOOP_NO_THREAD, std::memory_order_relaxed);
  vpx_thread_attr attr;
  vpx_thread_attr_init(&attr);
  attr.stack_size = stack_size;
  attr.stack_addr = loop->stack;
  attr.priority = priority;
  std::memcpy(attr.name, name, strnlen(name, sizeof attr.name));
  if (vpx_thread_create(&loop->posix_thread, &attr, trackWorkLoop, loop) != 0) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Failed to create thread- pWorkLoopObj:0x%x pszname:%s", __func__, loop,
                    name);
    return DAL_ERROR;
  }
  loop->thread_started = true;
  return DAL_SUCCESS;
}

void DALSYS_WorkLoopThreadJoin(DALSYSWorkLoopObj* loop) {
  if (!loop->thread_started || runs_on_own_thread(*loop)) return;
  vpx_thread_join(loop->posix_thread, nullptr);
  loop->thread_started = false;
}

// Takes every binding off the pending list without running it.
void drain_pending(DALSYSWorkLoopObj* loop) {
  DALSYS_SyncEnter(loop->sync);
  while (DALSYSWorkLoopEvent* binding = loop->pending_head) {
    loop->pending_head = binding->next;
    binding->queued = 0;
    binding->next = nullptr;
  }
  loop->pending_tail = nullptr;
  DALSYS_SyncLeave(loop->sync);
}

// Undoes what registration built, in reverse.  Caller memory is cleared
// whole, so that it keeps no pointer to the freed stack or sync object.
void release_loop(DALSYSWorkLoopObj* loop) {
  velo_signal_destroy(&loop->signal);
  if (loop->stack != nullptr) DALSYS_Free(loop->stack);
  if (loop->sync != nullptr) DALSYS_DestroySyncObject(loop->sync);
  if ((loop->header.info & DALSYS_OBJ_LAYER_ALLOCATED) == 0) *loop = DALSYSWorkLoopObj{};
  tp::dalsys::clear_object_memory(&loop->header);
}

}  // namespace

int DALSYSWorkLoopInit() {
  DALSYSWorkLoopTracking& t = dalsys_workloop_tracking;
  if (t.lock.load(std::memory_order_acquire) != nullptr) return DAL_SUCCESS;
  t.size = DALSYS_WORKLOOP_TRACKING_SLOTS;
  DALSYSSyncHandle lock = nullptr;
  if (DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &lock, &t.lock_memory) != DAL_SUCCESS) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Unable to create sync object for workloop list", __func__);
    return DAL_ERROR;
  }
  t.lock.store(lock, std::memory_order_release);
  return DAL_SUCCESS;
}

// Entries that record their caller stay out of line: inlined (link-time
// optimisation), __builtin_return_address(0) would name the caller's caller.
[[gnu::noinline]]
int DALSYS_RegisterWorkLoopEx(const char* name, uint32_t stack_size, uint32_t priority,
                              uint32_t /*max_events*/, DALSYSWorkLoopHandle* out, void* memory) {
  const auto caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  if (name == nullptr || name[0] == '\0') {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: workloop name is NULL",
                    __func__);
    return DAL_ERROR;
  }
  if (out == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: phWorkLoop is NULL- workloop:%s", __func__, name);
    return DAL_ERROR;
  }
  *out = nullptr;
  auto* loop = tp::dalsys::object_memory<DALSYSWorkLoopObj>(memory);
  if (loop == nullptr) return DAL_ERROR;
  const uint32_t loop_priority = effective_priority(priority);
  velo_signal_init(&loop->signal);
  // DALSYS_Malloc ends the domain rather than fail today; a failure it
  // reported would still undo the loop, never start a thread on no stack.
  bool built = DALSYS_SyncCreate(DALSYS_SYNC_ATTR_BOOST, &loop->sync, nullptr) == DAL_SUCCESS &&
               DALSYS_Malloc(stack_size, &loop->stack) == DAL_SUCCESS;
  if (built) {
    loop->header.info |= DALSYS_OBJ_TYPE_WORKLOOP | (loop_priority << kAttributeShift);
    loop->creator = velo_thread_get_id();
    loop->owner_address = caller;
    loop->header.self = loop;
    built = DALSYS_WorkLoopThreadCreate(loop, name, stack_size, loop_priority) == DAL_SUCCESS;
  }
  if (!built) {
    release_loop(loop);
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: failed- pszname:%s",
                    __func__, name);
    return DAL_ERROR;
  }
  *out = loop;
  return DAL_SUCCESS;
}

int DALSYS_DestroyWorkLoopObject(DALSYSWorkLoopHandle handle) {
  auto* loop = tp::dalsys::object_of<DALSYSWorkLoopObj>(handle, DALSYS_OBJ_TYPE_WORKLOOP);
  if (loop == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: not a workloop object- pWorkLoopObj:0x%x", __func__, handle);
    return DAL_ERROR;
  }
  // The thread runs on the loop's stack and reads the loop after a callback
  // returns: freeing either under it would pull the ground from under it.
  if (runs_on_own_thread(*loop)) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: called from the loop's own thread- pWorkLoopObj:0x%x", __func__, handle);
    return DAL_ERROR;
  }
  velo_signal_set(&loop->signal, DALSYS_WORKLOOP_SIGNAL_STOP);
  DALSYS_WorkLoopThreadJoin(loop);
  drain_pending(loop);
  release_loop(loop);
  return DAL_SUCCESS;
}
