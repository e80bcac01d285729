// Test support for core/workq/: releasing a container (containers live for
// the process in the domain; tests give them back so the leak checker stays
// quiet) and reading a queue's work-event bit.
#pragma once

#include "core/core.h"

namespace tp::workq::testing {

inline void release_container(CoreWorkContainer* container) {
  if (container == nullptr) return;
  CorePool& pool = container->items->pool;
  for (CorePoolChunk* chunk = pool.chunks; chunk != nullptr;) {
    CorePoolChunk* next = chunk->next;
    Core_Free(chunk);
    chunk = next;
  }
  CoreMutex_Delete(pool.lock);
  Core_Free(container->items);
  DALSYS_DestroySyncObject(container->sync);
  Core_Free(container);
}

// The signal of a plain event: the bit a trigger sets and a wait consumes.
inline velo_signal& event_signal(DALSYSEventHandle event) {
  return static_cast<DALSYSEventObj*>(event)->plain.signal;
}

// Takes the work event's trigger bit; true when it was set.
inline bool take_trigger(const CoreWorkQueue& queue) {
  return (velo_signal_clear(&event_signal(queue.work_event), DALSYS_EVENT_SIGNAL_MASK) &
          DALSYS_EVENT_SIGNAL_MASK) != 0;
}

}  // namespace tp::workq::testing
