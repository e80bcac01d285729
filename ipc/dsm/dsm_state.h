// Internal to ipc/dsm/: the device handle, the task and the event history.
#pragma once

#include <atomic>

#include "ipc/dsm/dsm.h"

namespace tp::dsm {

struct History {
  dsm_event_history_entry entries[DSM_EVENT_HISTORY_ENTRIES];  // written by the task only
  std::atomic<uint32_t> count{0};   // events since start; entry = count & 1023
  std::atomic<uint32_t> newest{0};  // index of the newest entry
};

extern History g_history;
extern int g_dsm_handle;
extern pax_tcb_type g_dsm_tcb;
// The task's control block once the task has recorded it.
extern std::atomic<pax_tcb_type*> g_dsm_self;
// The router client record: a word for the driver, then the registration
// word that method 258 fills.
extern uint32_t g_dsm_client[2];
// The task's queue of event items.
extern q_type g_dsm_queue;

}  // namespace tp::dsm
