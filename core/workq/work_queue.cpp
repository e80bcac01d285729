// Work queues: creation over a work loop, containers, signalling and the
// loop's priority walk.
#include "core/workq/work_queue.h"

#include <cstring>

#include "base/fatal.h"

ERR_FATAL_SOURCE("CoreWorkQueue")

namespace {

using tp::dalsys::SyncScope;

// The loop's callback never ends, so a work-loop event per queue suffices.
constexpr uint32_t kLoopEvents = 1;

// Runs one item: the handler, then the free operation.  False when the
// container was empty.  Caller holds the queue's sync.
bool run_one(CoreWorkContainer* container) {
  if (container->get == nullptr || container->handler == nullptr) ERR_FATAL(nullptr);
  void* item = nullptr;
  if (container->get(container, &item) != 0) return false;
  container->handler(item);
  if (container->free != nullptr) container->free(container, item);
  return true;
}

// Drains the first container, then takes one item from each later container
// in turn, draining the first again after every item taken; returns once
// every container was seen empty.  Caller holds the queue's sync.
void drain(CoreWorkQueue* queue) {
  CoreWorkContainer* first = queue->first;
  if (first == nullptr) return;
  for (;;) {
    while (run_one(first)) {
    }
    bool took = false;
    for (CoreWorkContainer* c = first->next; c != nullptr && !took; c = c->next) {
      took = run_one(c);
    }
    if (!took) return;
  }
}

uint32_t work_queue_loop(DALSYSEventHandle /*event*/, void* context) {
  auto* queue = static_cast<CoreWorkQueue*>(context);
  if (queue == nullptr) return static_cast<uint32_t>(-1);
  // The reset makes this thread the work event's owner, its only waiter.
  if (DALSYS_EventCtrlEx(queue->work_event, DALSYS_EVENT_CTRL_RESET, 0, 0, 0) != DAL_SUCCESS ||
      DALSYS_EventCtrlEx(queue->started_event, DALSYS_EVENT_CTRL_TRIGGER, 0, 0, 0) !=
          DAL_SUCCESS) {
    return static_cast<uint32_t>(-1);
  }
  for (;;) {
    if (DALSYS_EventWait(queue->work_event) != DAL_SUCCESS) continue;
    SyncScope scope(queue->sync);
    drain(queue);
  }
}

// Destroys what creation made so far, in reverse order; destroying the loop
// event unbinds it from the loop before the loop goes.
void undo_create(CoreWorkQueue* queue) {
  for (void* object : {queue->sync, queue->started_event, queue->work_event, queue->loop_event,
                       queue->loop}) {
    if (object != nullptr) DALSYS_DestroyObject(object);
  }
  DALSYS_Free(queue);
}

// Steps 2-6 of creation.  Returns the first failing step's result.
int build(CoreWorkQueue* queue, const char* name, uint32_t stack_bytes, uint32_t priority) {
  int result = DALSYS_RegisterWorkLoopEx(name, stack_bytes, priority, kLoopEvents, &queue->loop,
                                         nullptr);
  if (result != DAL_SUCCESS) return result;
  result = DALSYS_EventCreate(DALSYS_EVENT_ATTR_WORKLOOP_EVENT, &queue->loop_event, nullptr);
  if (result != DAL_SUCCESS) return result;
  result = DALSYS_AddEventToWorkLoop(queue->loop, work_queue_loop, queue, queue->loop_event,
                                     nullptr);
  if (result != DAL_SUCCESS) return result;
  for (DALSYSEventHandle* event : {&queue->work_event, &queue->started_event}) {
    result = DALSYS_EventCreate(DALSYS_EVENT_ATTR_OWNER_ON_RESET, event, nullptr);
    if (result != DAL_SUCCESS) return result;
  }
  // The reset makes this thread the started event's owner, its only waiter.
  result = DALSYS_EventCtrlEx(queue->started_event, DALSYS_EVENT_CTRL_RESET, 0, 0, 0);
  if (result != DAL_SUCCESS) return result;
  result = DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &queue->sync, nullptr);
  if (result != DAL_SUCCESS) return result;
  result = DALSYS_EventCtrlEx(queue->loop_event, DALSYS_EVENT_CTRL_TRIGGER, 0, 0, 0);
  if (result != DAL_SUCCESS) return result;
  return DALSYS_EventWait(queue->started_event);
}

}  // namespace

int CoreWorkQueue_Create(const char* name, uint32_t stack_bytes, uint32_t priority,
                         CoreWorkQueue** out) {
  if (name == nullptr || out == nullptr) return -1;
  *out = nullptr;
  void* memory = nullptr;
  if (DALSYS_Malloc(sizeof(CoreWorkQueue), &memory) != DAL_SUCCESS || memory == nullptr) return -1;
  auto* queue = static_cast<CoreWorkQueue*>(memory);
  std::memset(queue, 0, sizeof *queue);
  const int result = build(queue, name, stack_bytes, priority);
  if (result != DAL_SUCCESS) {
    undo_create(queue);
    return result;
  }
  *out = queue;
  return 0;
}

int CoreWorkQueue_AddContainer(CoreWorkContainer* container, CoreWorkQueue* queue) {
  if (container == nullptr || queue == nullptr || queue->sync == nullptr) return -1;
  // The loop walks the list under the queue's sync; producers read the
  // container's queue under the container's sync.
  SyncScope queue_scope(queue->sync);
  SyncScope container_scope(container->sync);
  if (container->queue != nullptr || container->next != nullptr) return -1;
  CoreWorkContainer** link = &queue->first;
  while (*link != nullptr) link = &(*link)->next;
  *link = container;
  container->queue = queue;
  return 0;
}

int CoreWorkQueue_Signal(CoreWorkContainer* container) {
  if (container == nullptr) ERR_FATAL(nullptr);
  CoreWorkQueue* queue = nullptr;
  {
    SyncScope scope(container->sync);
    queue = container->queue;
  }
  if (queue == nullptr) ERR_FATAL(nullptr);
  return DALSYS_EventCtrlEx(queue->work_event, DALSYS_EVENT_CTRL_TRIGGER, 0, 0, 0);
}
