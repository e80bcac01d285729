// Internal to health/servreg/: the monitor's table and what its files share.
#pragma once

#include <cstdint>

#include "health/servreg/servreg_debug_ring.h"
#include "health/servreg/servreg_monitor.h"
#include "tasks/tasks.h"

// Monitor debug-ring entry ids.
enum : uint8_t {
  SR_DBG_REG_START = 0x14,
  SR_DBG_REG_LOCAL = 0x15,
  SR_DBG_REG_REMOTE = 0x16,
  SR_DBG_REG_USER = 0x17,
  SR_DBG_REG_FIRST_USER = 0x18,
  SR_DBG_REG_END = 0x19,
  SR_DBG_REG_COUNT_LEFT = 0x1a,
  SR_DBG_DEREG_START = 0x1c,
  SR_DBG_DEREG_LAST_LOCAL = 0x1d,
  SR_DBG_DEREG_LAST_REMOTE = 0x1e,
  SR_DBG_DEREG_LAST_USER = 0x1f,
  SR_DBG_DEREG_END = 0x20,
  SR_DBG_FREE_LOCAL = 0x21,
  SR_DBG_FREE_REMOTE = 0x22,
  SR_DBG_FREE_USER = 0x23,
  SR_DBG_ACK_ONE = 0x28,
  SR_DBG_ACK_REMOTE = 0x2A,
  SR_DBG_ACK_LOCAL = 0x2B,
  SR_DBG_ACK_USER = 0x2C,
  SR_DBG_ACK_EARLY_DOWN = 0x2D,
  SR_DBG_ACK_EARLY_DOWN_WRAP = 0x2E,
  SR_DBG_QUEUED_NOTIFIED = 0x37,
  SR_DBG_QUEUED = 0x38,
  SR_DBG_NOTIFIED = 0x39,
  SR_DBG_EARLY_DOWN = 0x3A,
  SR_DBG_ROOT_CLIENT_REPORTED = 0x3B,
  SR_DBG_ROOT_CLIENT_UNCHANGED = 0x3C,
  SR_DBG_NODE_CREATED = 0x3D,
  SR_DBG_NODE_SHARED = 0x3E,
  SR_DBG_ACK_COUNTDOWN = 0x3F,
  SR_DBG_REFUSED = 0x4E,
  SR_DBG_OK = 0x56,
  SR_DBG_FAILED = 0x57,
  SR_DBG_NOTIF_NODE = 0x64,
};

// Locator debug-ring entry ids written by the acknowledgement timer.
enum : uint8_t {
  SR_LOC_DBG_ACK_TIMER_RESET = 0x4B,
  SR_LOC_DBG_ACK_TIMER_SET = 0x4F,
  SR_LOC_DBG_ACK_NOTHING_PENDING = 0x50,
  SR_LOC_DBG_TICK = 0x54,
};

namespace tp::servreg {

inline bool node_valid(const servreg_mon_node* node) {
  return node != nullptr && node->signature == SERVREG_MON_SIGNATURE;
}

inline void debug(uint8_t id, uint32_t a = 0, uint32_t b = 0) {
  monitor_debug_ring().write(id, a, b);
}
inline void debug(uint8_t id, const void* node, uint32_t b) {
  monitor_debug_ring().write(id, node, b);
}

// Locator entry 0x54: the hardware tick {high word, low word}.
inline void write_locator_tick() {
  const uint64_t now = velo_timer_get_ticks();
  locator_debug_ring().write(SR_LOC_DBG_TICK, static_cast<uint32_t>(now >> 32),
                             static_cast<uint32_t>(now));
}

// Makes the table lock and empties the buckets (start-up).
void reset_table();

// Calls visit(node) for every node of the table, under the table lock.
void for_each_node(void (*visit)(servreg_mon_node* node));

// The relationship byte of the node named `name`, or 0 when no node has it.
uint8_t known_relationship(const char* name);

// The next transaction id of node (caller holds its lock): 100 wraps to 1.
void advance_transaction_id(servreg_mon_node* node);

// The acknowledgement timer, for all nodes.
extern timer_type ack_timer;
// Defines the acknowledgement timer in a deferrable group of its own and
// arms it for 1 second (start-up).  A timer that cannot be defined or set
// is fatal.
void start_ack_timer();
// Arms the acknowledgement timer for 1 second unless it is running (a
// change went in flight).
void arm_ack_timer_if_idle();

// A listener of `node` with the known `relationship` has left: its
// acknowledgement of the change in flight, if any, counts as given.  Caller
// holds the node lock.
void ack_for_departed_listener(servreg_mon_node* node, uint8_t relationship);

// Holds the table lock for a scope: no node is destroyed while it is held.
struct TableLock : tp::VeloRLock {
  TableLock();
};

// One more reference of `node` for a holder of its own.  The caller keeps the
// node from being destroyed meanwhile (a reference, or the table lock).
void share_node(servreg_mon_node* node);

// Holds a node's lock for a scope.
struct NodeLock : tp::VeloRLock {
  explicit NodeLock(servreg_mon_node* node) : tp::VeloRLock(&node->lock) {}
};

}  // namespace tp::servreg
