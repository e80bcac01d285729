// Internal to health/servreg/: the notifier's lists, its lock and signal,
// and the tasks that serve the root's work.
#pragma once

#include <cstdint>

#include "health/servreg/servreg_dak.h"
#include "platform/platform.h"

inline constexpr uint32_t SERVREG_DAK_NOTIF_SIGNATURE = 0xEEEEFFFF;
// The notifier signal's bit: a root client's service changed state.
inline constexpr uint32_t SERVREG_DAK_SIG_STATE_CHANGE = 0x1;

// A remote service this domain listens to, or a local service a root client
// listens to.
struct servreg_dak_notif_node {
  uint32_t signature;  // SERVREG_DAK_NOTIF_SIGNATURE
  servreg_mon_node* mon_node;
  uint32_t id;          // the root's id of this registration
  uint32_t last_state;  // root clients: the state last reported to the root
  servreg_dak_notif_node* next;
};

// Both lists, new nodes at the head; guarded by the notifier lock.
extern servreg_dak_notif_node* servreg_dak_remote_state_list;
extern servreg_dak_notif_node* servreg_dak_root_client_list;
// Recursive; taken after a node lock, never before one.
extern velo_mutex servreg_dak_lock;
// Woken with SERVREG_DAK_SIG_STATE_CHANGE by the root clients' services.
extern velo_signal servreg_dak_signal;

// The node of `list` for `mon_node`, or a new one pushed on it with `id` and
// the service's state as the last state.  Out of memory is fatal.
servreg_dak_notif_node* servreg_dak_notif_node_alloc(servreg_dak_notif_node** list,
                                                     servreg_mon_node* mon_node, uint32_t id);
// Unlinks and frees `node`: 0; -1 not on the list; -4 null or invalid.
int32_t servreg_dak_notif_node_free(servreg_dak_notif_node** list, servreg_dak_notif_node* node);
// The node of `list` for `mon_node`, or null.  Caller holds the notifier lock.
servreg_dak_notif_node* servreg_dak_notif_find(servreg_dak_notif_node* list,
                                               servreg_mon_node* mon_node);

// Registers the root clients the root knows at start-up.
void servreg_dak_register_root_clients();
// "sr_notif_worker": serves the root's work bits, for ever.
void servreg_notif_worker_task(void* unused);
// "sr_notif_signal": reports the root clients' changed states, for ever.
void servreg_notif_signal_task(void* unused);

namespace tp::servreg {
struct NotifierLock : tp::VeloRLock {
  NotifierLock() : tp::VeloRLock(&servreg_dak_lock) {}
};
}  // namespace tp::servreg
