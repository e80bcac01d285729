// The notifier's lists of remote services and root clients, and the
// monitor's calls for remote services.
#include <cstring>

#include "base/fatal.h"
#include "health/servreg/servreg_dak_device.h"
#include "health/servreg/servreg_dak_notifier.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/tms_log.h"

// Keeps two linked lists whose entries tie a monitor node to the root's id for it, and carries the
// monitor's requests to the device. Registering asks the root first and adds an entry on success;
// deregistering and freeing look the entry up, tell the root and unlink it. Acknowledgements pass
// straight through without consulting the lists. Entries hold plain pointers to monitor nodes, so
// an entry has to go before its node is destroyed.
ERR_FATAL_SOURCE("servreg_dak_notifier_user")

using tp::servreg::NotifierLock;
using tp::tms::Log;

servreg_dak_notif_node* servreg_dak_remote_state_list;
servreg_dak_notif_node* servreg_dak_root_client_list;
// Has to be recursive: registering holds it while servreg_dak_notif_node_alloc takes it again, and
// deregistering and freeing do the same with servreg_dak_notif_node_free.
velo_mutex servreg_dak_lock;
velo_signal servreg_dak_signal;

namespace {

// Counts the terminator, so "zel/adsp/root_pd" gives 17. The name must not be null.
uint32_t length_of(const char* name) {
  return static_cast<uint32_t>(std::strlen(name)) + 1;
}

}  // namespace

// Matches by the node's address, not its name, and takes no lock: the caller must hold the
// notifier lock while it searches and uses the result.
servreg_dak_notif_node* servreg_dak_notif_find(servreg_dak_notif_node* list,
                                               servreg_mon_node* mon_node) {
  for (servreg_dak_notif_node* node = list; node != nullptr; node = node->next) {
    if (node->mon_node == mon_node) return node;
  }
  return nullptr;
}

servreg_dak_notif_node* servreg_dak_notif_node_alloc(servreg_dak_notif_node** list,
                                                     servreg_mon_node* mon_node, uint32_t id) {
  NotifierLock lock;
  // Searching and inserting under one lock keeps a node from being listed twice. An existing entry
  // is returned with its old id; the id passed in is then ignored.
  if (servreg_dak_notif_node* found = servreg_dak_notif_find(*list, mon_node)) return found;
  auto* node =
      static_cast<servreg_dak_notif_node*>(brimheap_calloc(1, sizeof(servreg_dak_notif_node)));
  if (node == nullptr) ERR_FATAL("servreg_dak_notif_node_p calloc failed");
  node->signature = SERVREG_DAK_NOTIF_SIGNATURE;
  node->last_state = SERVREG_UNINIT;
  // The entry is linked before its node and id are filled in; the lock hides the half-made entry
  // from other threads.
  node->next = *list;
  *list = node;
  node->mon_node = mon_node;
  node->id = id;
  // Through the state handle: the notifier lock never waits for a node lock.
  node->last_state = rcesn_get_state_handle(mon_node->rcesn_handle);
  tp::servreg::debug(SR_DBG_NOTIF_NODE, mon_node, node->last_state);
  return node;
}

// Returns -4 for a null or unrecognised entry, and -1 for one that is not in this list, which is
// left allocated and unchanged.
int32_t servreg_dak_notif_node_free(servreg_dak_notif_node** list, servreg_dak_notif_node* node) {
  if (node == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E358, "ERR:sr_dak_notif_handle NULL");
    return -4;
  }
  if (node->signature != SERVREG_DAK_NOTIF_SIGNATURE) {
    TMS_LINE(Log::kRuntime, 0xF800E350, "ERR:sr_dak_notif_handle has invalid signature");
    return -4;
  }
  NotifierLock lock;
  // Walks the links rather than the entries, so removing the first one updates the list head
  // without a special case.
  for (servreg_dak_notif_node** at = list; *at != nullptr; at = &(*at)->next) {
    if (*at == node) {
      *at = node->next;
      node->signature = 0;
      brimheap_free(node);
      return 0;
    }
  }
  return -1;
}

int32_t servreg_dak_register_remote_listener(const char* name, servreg_mon_node* node,
                                             uint32_t* state, int32_t* transaction_id) {
  NotifierLock lock;
  if (servreg_dak_notif_find(servreg_dak_remote_state_list, node) != nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800C168, "Proxy client already registered via DAK");
    return 0;
  }
  uint32_t remote_id = 0;
  uint32_t remote_state = SERVREG_UNINIT;
  int32_t remote_transaction_id = 0;
  // The lock stays held across this call, so two threads cannot both register the service. The
  // results go into locals first: a refusal leaves the caller's values and the list as they were.
  if (servreg_dak_reg_remote(name, length_of(name), &remote_id, &remote_state,
                             &remote_transaction_id) != 0) {
    TMS_LINE(Log::kRuntime, 0xF800E370, "ERR:DAK register for remote listener failed");
    return -1;
  }
  (void)servreg_dak_notif_node_alloc(&servreg_dak_remote_state_list, node, remote_id);
  *state = remote_state;
  *transaction_id = remote_transaction_id;
  return 0;
}

int32_t servreg_dak_deregister_remote_listener(const char* name, servreg_mon_node* node) {
  NotifierLock lock;
  servreg_dak_notif_node* entry = servreg_dak_notif_find(servreg_dak_remote_state_list, node);
  if (entry == nullptr) return -1;
  // A refusal keeps the entry, so the service still counts as registered and
  // servreg_dak_free_remote can still find it.
  if (servreg_dak_dereg_remote(name, length_of(name)) != 0) return -1;
  return servreg_dak_notif_node_free(&servreg_dak_remote_state_list, entry);
}

int32_t servreg_dak_free_remote(const char* name, servreg_mon_node* node) {
  NotifierLock lock;
  servreg_dak_notif_node* entry = servreg_dak_notif_find(servreg_dak_remote_state_list, node);
  if (entry == nullptr) return -1;
  const int32_t result = servreg_dak_free_remote_handle(name, length_of(name));
  // The entry goes whatever the root answers: the monitor node it points at
  // is being destroyed.  A refusal is still returned (the monitor records
  // it) but leaves nothing behind here.
  (void)servreg_dak_notif_node_free(&servreg_dak_remote_state_list, entry);
  return result;
}

// Only the name and transaction id reach the root. No registration is looked up here, so refusing
// an unknown service is left to the root's answer.
int32_t servreg_dak_set_remote_ack(const char* name, servreg_mon_node* /*node*/,
                                   uint32_t /*state*/, int32_t transaction_id) {
  NotifierLock lock;
  return servreg_dak_remote_ack(name, length_of(name), transaction_id);
}
