// DSM device client and the task "dsm_msgr_user".
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/msg_send.h"
#include "ipc/dsm/dsm_state.h"

// Receives pool events from the message router on a task of its own and passes each to the
// matching callback of its pool descriptor. The task publishes its control block, registers its
// queue and signal, then waits; on each signal it empties the queue, recording an event before
// calling back. The device handle is opened separately, and the event path does not use it.
ERR_FATAL_SOURCE("dsm_msgr_user")

namespace tp::dsm {

History g_history;
int g_dsm_handle = -1;
pax_tcb_type g_dsm_tcb;
// Written by the task and read by dsm_msgr_user_register, which needs it as the receiver of the
// signal; the store must come before the registration.
constinit std::atomic<pax_tcb_type*> g_dsm_self{nullptr};
uint32_t g_dsm_client[2];
q_type g_dsm_queue;

namespace {

constexpr char kDevicePath[] = "/dev/core/memory/dsm";
constexpr uint32_t kOpenFailedMsg = 0xF800A068;
constexpr char kTaskName[] = "dsm_msgr_user";
constexpr uint32_t kTaskPriority = 205;
constexpr uint32_t kTaskStackBytes = 4096;

// Byte offsets of a callback and its argument within the descriptor. The table is needed because
// the descriptor does not hold the slots in order of kind.
struct Slot {
  size_t fn;
  size_t arg;
};
// Indexed by event kind.
constexpr Slot kSlots[] = {
    {offsetof(dsm_pool_desc, kind0_fn), offsetof(dsm_pool_desc, kind0_arg)},
    {offsetof(dsm_pool_desc, kind1_fn), offsetof(dsm_pool_desc, kind1_arg)},
    {offsetof(dsm_pool_desc, kind2_fn), offsetof(dsm_pool_desc, kind2_arg)},
    {offsetof(dsm_pool_desc, kind3_fn), offsetof(dsm_pool_desc, kind3_arg)},
    {offsetof(dsm_pool_desc, kind4_fn), offsetof(dsm_pool_desc, kind4_arg)},
    {offsetof(dsm_pool_desc, kind5_fn), offsetof(dsm_pool_desc, kind5_arg)},
};
static_assert(std::size(kSlots) == DSM_EVENT_KINDS);

void record(dsm_pool_desc* pool, uint8_t kind) {
  // Relaxed: the task is the only writer; the count orders nothing else.
  const uint32_t n = g_history.count.fetch_add(1, std::memory_order_relaxed) + 1;
  // The mask wraps the index because the entry count is a power of two. The first event goes to
  // entry 1, the 1024th to entry 0, and the 1025th overwrites entry 1.
  const uint32_t at = n & (DSM_EVENT_HISTORY_ENTRIES - 1);
  g_history.entries[at] = {static_cast<uint32_t>(velo_timer_get_ticks()),
                           reinterpret_cast<uintptr_t>(pool), kind};
  g_history.newest.store(at, std::memory_order_relaxed);
}

void handle_event(const uint8_t* item) {
  const uint8_t* msg = item + DSM_MSGR_ROOM;
  dsm_pool_desc* pool = nullptr;
  uint8_t kind = 0;
  // The fields are copied out with memcpy, so the item needs no particular alignment.
  std::memcpy(&pool, msg + offsetof(dsm_event_msg, pool), sizeof pool);
  std::memcpy(&kind, msg + offsetof(dsm_event_msg, kind), sizeof kind);
  record(pool, kind);
  // A null pool has no slots to call: it only enters the history.
  if (kind >= DSM_EVENT_KINDS || pool == nullptr) return;
  dsm_pool_cb fn = nullptr;
  uintptr_t arg = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pool);
  std::memcpy(&fn, bytes + kSlots[kind].fn, sizeof fn);
  std::memcpy(&arg, bytes + kSlots[kind].arg, sizeof arg);
  if (fn != nullptr) fn(pool, arg);
}

}  // namespace
}  // namespace tp::dsm

using namespace tp::dsm;

void dsm_dak_client_init() {
  g_dsm_handle = velo_dak_open(kDevicePath);
  if (g_dsm_handle < 0) tp::diag::msg_v4(kOpenFailedMsg, 0u, 0u, 0u);
}

void dsm_msgr_user_init() {
  // The stack passes to the task once that is created; only a refused creation frees it here.
  void* stack = std::calloc(1, kTaskStackBytes);
  if (stack == nullptr) ERR_FATAL("oem dsm user task: create thread failed");
  pax_task_attr_type attr;
  pax_task_attr_init(&attr);
  pax_task_attr_set_stack_addr(&attr, stack);
  pax_task_attr_set_stack_size(&attr, kTaskStackBytes);
  pax_task_attr_set_prio(&attr, kTaskPriority);
  pax_task_attr_set_entry(&attr, dsm_msgr_user_task, nullptr);
  pax_task_attr_set_suspended(&attr, 0);
  pax_task_attr_set_name(&attr, kTaskName);
  // Only the stack is fatal: a task the kernel refuses leaves the domain
  // running without its DSM events.
  if (pax_def_task(&g_dsm_tcb, &attr) != PAX_SUCCESS) std::free(stack);
}

int dsm_msgr_user_register() {
  // The queue must be ready before registration, because from then on the router may put items in
  // it.
  q_init(&g_dsm_queue);
  int rc = msgr_user_client_init(g_dsm_client);
  if (rc != 0) return rc;
  // The last argument receives the id that the message registration below needs, so the two calls
  // cannot be swapped.
  rc = msgr_user_register(g_dsm_client, g_dsm_self.load(std::memory_order_acquire), DSM_MSGR_SIGNAL,
                          &g_dsm_queue, MSGR_USER_POOL_HEAP, DSM_MSGR_ROOM, MSGR_USER_NO_ID,
                          DSM_MSGR_THIRD, &g_dsm_client[1]);
  if (rc != 0) return rc;
  return msgr_user_register_msg(g_dsm_client, DSM_MSGR_UMID_BASE, g_dsm_client[1],
                                DSM_EVENT_MSG_ID);
}

void dsm_msgr_user_task(void*) {
  pax_tcb_type* self = pax_self();
  g_dsm_self.store(self, std::memory_order_release);
  // A failed registration leaves the task waiting with nothing to deliver.
  (void)dsm_msgr_user_register();
  for (;;) {
    if ((pax_wait(DSM_MSGR_SIGNAL) & DSM_MSGR_SIGNAL) == 0) continue;
    // Cleared before the queue is emptied: an event arriving meanwhile sets the signal again and
    // the next wait returns. Clearing afterwards could lose that wake-up and leave the item
    // queued.
    pax_clear_sigs(self, DSM_MSGR_SIGNAL);
    // One signal can stand for several queued items, so the loop runs until the queue is empty.
    while (q_link_type* link = q_get(&g_dsm_queue)) {
      handle_event(reinterpret_cast<const uint8_t*>(link));
      // The item is freed only after the callback has returned, and nothing may read it from here
      // on.
      msgr_user_free_msg(link);
    }
  }
}
