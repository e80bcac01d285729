// The notifier's start-up and its two tasks: "sr_notif_worker" serves the
// root's work bits, "sr_notif_signal" reports the root clients' changes.
#include <cstring>

#include "base/fatal.h"
#include "health/servreg/servreg_dak_device.h"
#include "health/servreg/servreg_dak_notifier.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/tms_log.h"
#include "health/tms_task.h"
#include "tasks/tasks.h"

ERR_FATAL_SOURCE("servreg_dak_notifier_user")

using tp::servreg::debug;
using tp::servreg::NotifierLock;
using tp::tms::Log;

namespace {

constexpr uint32_t kTaskStackBytes = 2048;
constexpr uint16_t kTaskPriority = 93;

// What the notifier listens to a root client's service with.
const servreg_signal_type kRootClientRecord{&servreg_dak_signal, SERVREG_DAK_SIG_STATE_CHANGE};

// A zeroed buffer for a name from the root (freed by the caller); null,
// after the line of `msg_id` when it has one, when none can be had.
char* name_buffer(uint32_t msg_id) {
  auto* name = static_cast<char*>(brimheap_calloc(1, SERVREG_DAK_NAME_SIZE));
  if (name == nullptr && msg_id != 0) TMS_LINE(Log::kRuntime, msg_id, "ERR:Calloc failed");
  return name;
}

// The notifier listens to the service `name` for the root client `id` and
// tells the root its state and transaction id.  The node keeps the root's
// handle (0x10 frees it) and one reference of the entry's own (0x8 frees
// it), so that either notice may come first.
void register_root_client(const char* name, uint32_t id) {
  servreg_mon_node* node = servreg_alloc_monitor_handle(name, nullptr);
  if (node == nullptr) return;
  (void)servreg_register_listener(node, SERVREG_LISTENER_SIGNAL, &kRootClientRecord);
  // Read before the notifier lock: the node's lock comes first.
  const int32_t transaction_id = servreg_get_transaction_id(node);
  tp::servreg::share_node(node);
  bool had_entry = false;
  {
    NotifierLock lock;
    had_entry = servreg_dak_notif_find(servreg_dak_root_client_list, node) != nullptr;
    (void)servreg_dak_notif_node_alloc(&servreg_dak_root_client_list, node, id);
    (void)servreg_dak_send_root_client_state(rcesn_get_state_handle(node->rcesn_handle),
                                             transaction_id, id);
  }
  if (had_entry) (void)servreg_free_monitor_handle(node);
}

// The monitor node of the root's registration `id` with a reference for the
// caller (who frees it), or null.  Under the table lock no node is destroyed
// between finding it and taking the reference.
servreg_mon_node* share_remote_node(uint32_t id) {
  tp::servreg::TableLock table;
  servreg_mon_node* node = nullptr;
  {
    NotifierLock lock;
    for (servreg_dak_notif_node* entry = servreg_dak_remote_state_list; entry != nullptr;
         entry = entry->next) {
      if (entry->id == id) {
        node = entry->mon_node;
        break;
      }
    }
  }
  // After the notifier lock: a node's lock is never taken under it.
  if (node != nullptr) tp::servreg::share_node(node);
  return node;
}

// Bit 0x1: the root's change of a remote service, replayed on its node,
// which a local release cannot destroy meanwhile.
void apply_remote_change() {
  uint32_t id = 0;
  uint32_t state = 0;
  int32_t transaction_id = 0;
  if (servreg_dak_get_remote_state(&id, &state, &transaction_id) != 0) return;
  servreg_mon_node* node = share_remote_node(id);
  if (node == nullptr) return;
  if (servreg_check_transition(node, state) == 1) {
    // Setting the state advances the id to the root's.
    servreg_set_transaction_id(node, transaction_id - 1);
    (void)servreg_set_state(node, state);
  } else {
    servreg_set_transaction_id(node, transaction_id);
  }
  (void)servreg_free_monitor_handle(node);
}

// Bit 0x2.
bool fetch_new_root_client() {
  char* name = name_buffer(0xF800E380);
  if (name == nullptr) return false;
  uint32_t id = 0;
  if (servreg_dak_get_new_root_client(name, &id) == 0) register_root_client(name, id);
  brimheap_free(name);
  return true;
}

// Bit 0x8: the notifier stops listening for a root client the root deleted.
bool fetch_deleted_root_client() {
  char* name = name_buffer(0xF800E390);
  if (name == nullptr) return false;
  if (servreg_dak_get_deleted_root_client(name) == 0) {
    servreg_mon_node* node = servreg_monitor_find(name);
    int32_t result = -1;
    if (node != nullptr) {
      result = servreg_deregister_listener(node, SERVREG_LISTENER_SIGNAL, &kRootClientRecord);
      int32_t freed = -1;
      {
        NotifierLock lock;
        freed = servreg_dak_notif_node_free(
            &servreg_dak_root_client_list,
            servreg_dak_notif_find(servreg_dak_root_client_list, node));
      }
      // The entry's reference goes with it.
      if (freed == 0) (void)servreg_free_monitor_handle(node);
      if (result == 0) result = freed;
    }
    if (result != 0) {
      TMS_LINE(Log::kRuntime, 0xF800E398, "ERR:Could not delete root client in user pd");
    }
  }
  brimheap_free(name);
  return true;
}

// Bit 0x10: the root freed its handle of a service, one reference goes.
bool fetch_freed_handle() {
  char* name = name_buffer(0xF800E3A0);
  if (name == nullptr) return false;
  if (servreg_dak_get_freed_handle(name) == 0) {
    servreg_mon_node* node = servreg_monitor_find(name);
    if (node == nullptr || servreg_free_monitor_handle(node) != 0) {
      TMS_LINE(Log::kRuntime, 0xF800E3A8, "ERR:Could not free monitor handle in user pd");
    }
  }
  brimheap_free(name);
  return true;
}

// Bit 0x4: a root client acknowledged a change.
bool fetch_ack() {
  char* name = name_buffer(0);
  if (name == nullptr) return false;
  int32_t transaction_id = 0;
  if (servreg_dak_get_ack(name, &transaction_id) == 0) {
    if (servreg_mon_node* node = servreg_monitor_find(name)) {
      (void)servreg_set_ack(node, transaction_id);
    }
    velo_printf("\n servreg_notif_worker_task(): received ack from root \n");
  }
  brimheap_free(name);
  return true;
}

// One wake-up's bits, in this order; a name buffer that cannot be had drops
// the rest.
void serve(uint32_t bits) {
  if ((bits & SERVREG_DAK_REMOTE_STATE_CHANGE) != 0) apply_remote_change();
  if ((bits & SERVREG_DAK_NEW_ROOT_CLIENT) != 0 && !fetch_new_root_client()) return;
  if ((bits & SERVREG_DAK_DELETED_ROOT_CLIENT) != 0 && !fetch_deleted_root_client()) return;
  if ((bits & SERVREG_DAK_FREED_HANDLE) != 0 && !fetch_freed_handle()) return;
  if ((bits & SERVREG_DAK_ROOT_ACK) != 0) (void)fetch_ack();
}

}  // namespace

void servreg_dak_notifier_start() {
  servreg_dak_remote_state_list = nullptr;
  velo_mutex_init(&servreg_dak_lock);
  // Before the worker, which registers root clients on it too.
  velo_signal_init(&servreg_dak_signal);
  (void)tms_utils_task_create("sr_notif_worker", kTaskStackBytes, kTaskPriority,
                              servreg_notif_worker_task, nullptr, 1);
  servreg_dak_register_root_clients();
  (void)tms_utils_task_create("sr_notif_signal", kTaskStackBytes, kTaskPriority,
                              servreg_notif_signal_task, nullptr, 1);
}

void servreg_dak_register_root_clients() {
  char* name = name_buffer(0);
  if (name == nullptr) return;
  for (;;) {
    std::memset(name, 0, SERVREG_DAK_NAME_SIZE);
    uint32_t id = 0;
    // A failing driver ends the list as "none left" does.
    if (servreg_dak_next_root_client(&id, name) != 0 || id == 0) break;
    register_root_client(name, id);
  }
  brimheap_free(name);
}

void servreg_notif_worker_task(void* /*unused*/) {
  tp::tasks::FetchBackoff backoff;
  for (;;) {
    uint32_t bits = 0;
    if (servreg_dak_wait_event(&bits) != 0) {
      backoff.wait();
      continue;
    }
    backoff.reset();
    serve(bits);
  }
}

void servreg_notif_signal_task(void* /*unused*/) {
  for (;;) {
    velo_signal_wait(&servreg_dak_signal, SERVREG_DAK_SIG_STATE_CHANGE, VELO_SIGNAL_ANY);
    velo_signal_clear(&servreg_dak_signal, SERVREG_DAK_SIG_STATE_CHANGE);
    TMS_LINE(Log::kRuntime, 0xF800C170, "State change notif received");
    NotifierLock lock;
    for (servreg_dak_notif_node* entry = servreg_dak_root_client_list; entry != nullptr;
         entry = entry->next) {
      // Through the state handle: the notifier lock never waits for a node lock.
      const uint32_t state = rcesn_get_state_handle(entry->mon_node->rcesn_handle);
      if (state == entry->last_state) {
        debug(SR_DBG_ROOT_CLIENT_UNCHANGED, entry->mon_node, state);
        continue;
      }
      debug(SR_DBG_ROOT_CLIENT_REPORTED, entry->mon_node, state);
      entry->last_state = state;
      (void)servreg_dak_send_state(entry->id, state);
    }
  }
}
