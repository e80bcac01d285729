// Monitor nodes: the table of 10 buckets, allocation, sharing and release.
#include <cstring>

#include "base/fatal.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/servreg/servreg_name.h"
#include "health/servreg/servreg_dak.h"
#include "health/tms_log.h"

// Keeps one reference-counted node for each full service name, in a hash table with chained
// buckets. Allocation checks and joins the name, obtains the run-control handle, then under the
// table lock either shares the node it finds or links a new one. Freeing drops one reference; the
// last one does the work its relationship asks for, unlinks the node and destroys it after both
// locks are released. Where both locks are needed, the table lock is taken before the node lock.
ERR_FATAL_SOURCE("servreg_monitor")

using tp::servreg::debug;
using tp::servreg::TableLock;
using tp::tms::Log;

namespace {

// The table.  The lock is valid zeroed (kernel mutexes are), so lookups
// before servreg_monitor_init find an empty table.
velo_mutex table_lock;
// Each entry heads a chain through next that ends in null; new nodes go in at the head.
servreg_mon_node* buckets[SERVREG_MON_BUCKETS];  // guarded by table_lock

// Returns a reference, so that insertion and removal can replace the head itself.
servreg_mon_node*& bucket_of(const char* name) {
  return buckets[servreg_hash(name, SERVREG_MON_BUCKETS)];
}

// Caller holds the table lock.
servreg_mon_node* find_locked(const char* name) {
  // Measured once for the whole chain. The pointer comparison is a shortcut for a node's own name;
  // otherwise the lengths must agree before the bytes are compared.
  const size_t length = std::strlen(name);
  for (servreg_mon_node* node = bucket_of(name); node != nullptr; node = node->next) {
    if (node->service_name == name || (std::strlen(node->service_name) == length &&
                                       std::memcmp(node->service_name, name, length) == 0)) {
      return node;
    }
  }
  return nullptr;
}

// Caller holds the table lock.
void unlink_locked(servreg_mon_node* node) {
  // Walks the links rather than the nodes, so removing the head or a middle node is the same
  // assignment. The bucket is computed from service_name, which therefore must not be freed yet.
  for (servreg_mon_node** at = &bucket_of(node->service_name); *at != nullptr; at = &(*at)->next) {
    if (*at == node) {
      *at = node->next;
      return;
    }
  }
}

// Caller holds the table lock. The node takes over name, which must come from brimheap because
// destroy_node frees it there; the handle is only referred to and outlives the node.
servreg_mon_node* create_node_locked(char* name, rce_handle_type* handle) {
  auto* node = static_cast<servreg_mon_node*>(brimheap_calloc(1, sizeof(servreg_mon_node)));
  if (node == nullptr) ERR_FATAL("servreg_mon_node_p calloc failed");
  node->signature = SERVREG_MON_SIGNATURE;
  velo_mutex_init(&node->lock);
  velo_rmutex_lock(&node->lock);
  node->rcesn_handle = handle;
  node->service_name = name;
  (void)rcesn_set_state_handle(handle, SERVREG_UNINIT);
  node->ref_count = 1;
  // Transaction ids count up from the zeroed field, so -1 matches none of them until an early down
  // is recorded.
  node->early_down_id = -1;
  debug(SR_DBG_NODE_CREATED, node, node->ref_count);
  uint8_t relationship = 0;
  // If the relation cannot be established, the field keeps the 0 that calloc gave it.
  if (servreg_get_relation(name, &relationship) == 0) node->relationship = relationship;
  node->pending_queue = static_cast<q_type*>(brimheap_calloc(1, sizeof(q_type)));
  if (node->pending_queue == nullptr) ERR_FATAL("Calloc failed");
  q_init(node->pending_queue);
  // Linked only after the name, handle, counts and queue are in place, so a lookup does not meet a
  // half-built node.
  servreg_mon_node*& head = bucket_of(name);
  node->next = head;
  head = node;
  rcesn_signal_handle(handle, SERVREG_UNINIT);
  velo_rmutex_unlock(&node->lock);
  return node;
}

// Frees a node that has left its bucket.
void destroy_node(servreg_mon_node* node) {
  brimheap_free(node->service_name);
  while (q_link_type* link = q_get(node->pending_queue)) brimheap_free(link);
  // The changes still queued were freed just before, while the queue could still hand them out.
  q_destroy(node->pending_queue);
  brimheap_free(node->pending_queue);
  velo_mutex_destroy(&node->lock);
  node->signature = 0;
  brimheap_free(node);
}

// The work of the last reference, by relationship; false for one that is
// not expected (the node then stays).
bool release_last_reference(servreg_mon_node* node, uint8_t relationship) {
  if (servreg_rel_is_remote(relationship)) {
    debug(SR_DBG_FREE_REMOTE, relationship, tp::address_word(node));
    // A failure at the root is only recorded; the function still answers true, so the local node
    // goes away regardless.
    if (servreg_dak_free_remote(node->service_name, node) != 0) debug(SR_DBG_FAILED);
  } else if (servreg_rel_is_local(relationship)) {
    debug(SR_DBG_FREE_LOCAL, relationship, tp::address_word(node));
  } else if (servreg_rel_is_user(relationship)) {
    debug(SR_DBG_FREE_USER, relationship, tp::address_word(node));
    (void)servreg_user_free(node);
  } else {
    debug(SR_DBG_FAILED);
    TMS_LINE(Log::kRuntime, 0xF800E1D0, "ERR:Relationship %d is not expected", int{relationship});
    return false;
  }
  return true;
}

}  // namespace

namespace tp::servreg {

TableLock::TableLock() : tp::VeloRLock(&table_lock) {}

// The allocation path calls this with the table lock held, which keeps the node from being
// released between its lookup and the new count.
void share_node(servreg_mon_node* node) {
  NodeLock lock(node);
  ++node->ref_count;
  debug(SR_DBG_NODE_SHARED, node, node->ref_count);
}

// The answer 0 covers both a name without a node and a node whose relation was not established.
uint8_t known_relationship(const char* name) {
  TableLock table;
  const servreg_mon_node* node = find_locked(name);
  return node != nullptr ? node->relationship : 0;
}

// The visitor runs under the table lock, and next is read after it returns, so it must not free
// the node it is given.
void for_each_node(void (*visit)(servreg_mon_node* node)) {
  TableLock table;
  for (servreg_mon_node* head : buckets) {
    for (servreg_mon_node* node = head; node != nullptr; node = node->next) visit(node);
  }
}

// Clears the heads without freeing nodes, so it belongs at start-up, before the first allocation.
void reset_table() {
  velo_mutex_init(&table_lock);
  TableLock table;
  for (servreg_mon_node*& head : buckets) head = nullptr;
}

}  // namespace tp::servreg

// Adds no reference: the pointer lasts only as long as somebody else's reference does.
servreg_mon_node* servreg_monitor_find(const char* name) {
  if (name == nullptr) return nullptr;
  TableLock table;
  return find_locked(name);
}

// Each successful call adds one reference and needs one servreg_free_monitor_handle. A null result
// means a bad name or a failed join; a missing handle or node memory is fatal.
servreg_mon_node* servreg_alloc_monitor_handle(const char* domain, const char* service) {
  if (servreg_check_name_format(domain, service) != 0) {
    TMS_LINE(Log::kRuntime, 0xF800E1B0, "ERR:Invalid domain and/or service name");
    return nullptr;
  }
  char* name = servreg_join_name(domain, service);
  if (name == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E1A8, "ERR:servreg_name NULL");
    return nullptr;
  }
  char* sync_name = servreg_create_sync_name(name);
  rce_handle_type* handle = sync_name != nullptr ? rcesn_create_name(sync_name) : nullptr;
  brimheap_free(sync_name);
  if (handle == nullptr) ERR_FATAL("In servreg_alloc_monitor_handle() rcesn_handle not created");

  // Held across both lookup and creation; otherwise two callers with the same new name could each
  // link a node.
  TableLock table;
  if (servreg_mon_node* node = find_locked(name)) {
    // The existing node has its own copy of the name, so the one joined above is surplus.
    brimheap_free(name);
    tp::servreg::share_node(node);
    return node;
  }
  return create_node_locked(name, handle);
}

int32_t servreg_free_monitor_handle(servreg_mon_node* node) {
  if (!tp::servreg::node_valid(node)) {
    debug(SR_DBG_FAILED);
    TMS_LINE(Log::kRuntime, 0xF800E1B8, "ERR:sr_mon_handle is null/has invalid signature");
    return -4;
  }
  uint8_t relationship = 0;
  const int32_t found = servreg_get_relation(node->service_name, &relationship);
  if (found != 0) {
    debug(SR_DBG_FAILED);
    TMS_LINE(Log::kRuntime, 0xF800E1C0, "ERR:Not able to establish relationship");
    return found;
  }
  {
    // These locks end with the block, before destroy_node destroys the node's own lock.
    TableLock table;
    tp::servreg::NodeLock lock(node);
    if (node->ref_count == 0) {
      debug(SR_DBG_FAILED);
      TMS_LINE(Log::kRuntime, 0xF800E1C8, "ERR:No clients registered to free them");
      return -1;
    }
    // With two references the first call leaves 1 and returns here; the second reaches 0 and goes
    // on to release the node.
    if (--node->ref_count != 0) {
      debug(SR_DBG_OK);
      return 0;
    }
    if (!release_last_reference(node, relationship)) return -1;
    unlink_locked(node);
  }
  // Out of the table: no other holder can reach the node any more.
  destroy_node(node);
  debug(SR_DBG_OK);
  return 0;
}
