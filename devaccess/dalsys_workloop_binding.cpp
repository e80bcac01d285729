// Work-loop events and their loop: binding, queueing on the pending list and
// unbinding.
//
// The queued flag is tested and set under the loop's synchronisation object,
// so that two triggers racing on one event cannot both append it (the second
// append would link the binding to itself and run its callback for ever).
// The binding's loop pointer is read by triggers on any thread and cleared by
// the unbind, so it is accessed atomically.
#include <atomic>

#include "devaccess/dalsys_log.h"
#include "devaccess/dalsys_object_internal.h"
#include "devaccess/dalsys_workloop.h"

namespace {

using tp::dalsys::EventKind;

std::atomic_ref<DALSYSWorkLoopObj*> loop_of(DALSYSWorkLoopEvent& binding) {
  return std::atomic_ref<DALSYSWorkLoopObj*>(binding.work_loop);
}

// The event behind `handle` when it is a work-loop event, else null.
DALSYSEventObj* workloop_event(DALSYSEventHandle handle) {
  auto* event = tp::dalsys::object_of<DALSYSEventObj>(handle, DALSYS_OBJ_TYPE_EVENT);
  if (event == nullptr || tp::dalsys::event_kind(*event) != EventKind::kWorkLoop) return nullptr;
  return event;
}

void log_failed(const char* function, DALSYSWorkLoopHandle work_loop, DALSYSEventHandle event) {
  DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                  "%s: Failed- hWorkLoop:0x%x hEvent:0x%x", function, work_loop, event);
}

// Takes `binding` off the pending list of `loop`.  The loop's sync is held.
void unlink_pending(DALSYSWorkLoopObj& loop, DALSYSWorkLoopEvent& binding) {
  DALSYSWorkLoopEvent* previous = nullptr;
  for (DALSYSWorkLoopEvent* at = loop.pending_head; at != nullptr; previous = at, at = at->next) {
    if (at != &binding) continue;
    if (previous == nullptr) {
      loop.pending_head = binding.next;
    } else {
      previous->next = binding.next;
    }
    if (loop.pending_tail == &binding) loop.pending_tail = previous;
    break;
  }
  binding.queued = 0;
  binding.next = nullptr;
}

}  // namespace

int DALSYS_AddEventToWorkLoop(DALSYSWorkLoopHandle work_loop, DALSYSWorkLoopExecute callback,
                              void* context, DALSYSEventHandle handle, DALSYSSyncHandle sync) {
  auto* loop = tp::dalsys::object_of<DALSYSWorkLoopObj>(work_loop, DALSYS_OBJ_TYPE_WORKLOOP);
  DALSYSEventObj* event = workloop_event(handle);
  if (loop == nullptr || callback == nullptr || event == nullptr) {
    log_failed(__func__, work_loop, handle);
    return DAL_ERROR;
  }
  DALSYSWorkLoopEvent& binding = event->work_loop;
  binding.callback = callback;
  binding.context = context;
  binding.sync = sync;
  binding.queued = 0;
  binding.next = nullptr;
  loop_of(binding).store(loop, std::memory_order_release);
  return DAL_SUCCESS;
}

int DALSYS_EnqueueAndTrigger(DALSYSWorkLoopEvent* binding) {
  if (binding == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: pWorkLoopEvent is NULL",
                    __func__);
    return DAL_ERROR;
  }
  DALSYSWorkLoopObj* loop = loop_of(*binding).load(std::memory_order_acquire);
  if (loop == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: pWorkLoopObj is NULL",
                    __func__);
    return DAL_ERROR;
  }
  DALSYS_SyncEnter(loop->sync);
  if (binding->queued == 0) {
    binding->queued = 1;
    binding->next = nullptr;
    if (loop->pending_tail == nullptr) {
      loop->pending_head = binding;
    } else {
      loop->pending_tail->next = binding;
    }
    loop->pending_tail = binding;
  }
  DALSYS_SyncLeave(loop->sync);
  velo_signal_set(&loop->signal, DALSYS_WORKLOOP_SIGNAL_WORK);
  return DAL_SUCCESS;
}

int DALSYS_DeleteEventFromWorkLoop(DALSYSWorkLoopHandle work_loop, DALSYSEventHandle handle) {
  DALSYSEventObj* event = workloop_event(handle);
  if (event == nullptr) {
    log_failed(__func__, work_loop, handle);
    return DAL_ERROR;
  }
  DALSYSWorkLoopEvent& binding = event->work_loop;
  DALSYSWorkLoopObj* loop = loop_of(binding).load(std::memory_order_acquire);
  if (loop == nullptr) return DAL_ERROR;
  DALSYS_SyncEnter(loop->sync);
  if (binding.queued != 0) unlink_pending(*loop, binding);
  DALSYS_SyncLeave(loop->sync);
  loop_of(binding).store(nullptr, std::memory_order_release);
  return DAL_SUCCESS;
}
