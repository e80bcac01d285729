// Internal to health/dog/: the heartbeat's groups and lock, shared by the
// client registry and the heartbeat task.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "health/dog/dog.h"

// One of the five groups; each root ping serves the group at the queue's head.
struct dog_hb_group {
  q_link_type link;
  uint32_t number;  // 1 to 5
  uint32_t clients;
  dog_hb_client* head;  // new clients are pushed here
};

// The queue of groups; null until dog_hb_init, and when it could not be made.
extern q_type* dog_hb_groups;
// The client lock: recursive, initialised on first use.
void dog_hb_lock();
void dog_hb_unlock();
// The heartbeat's signal object and its own client.
extern velo_signal dog_hb_signal;
extern dog_hb_client* dog_hb_self;

// Ticks of the last pings, [position][cycle]: written only, for a memory dump.
extern uint64_t dog_hb_ping_ticks[DOG_HB_GROUPS][4];

// Makes the queue and its five groups (a group that cannot be allocated is
// skipped; without the queue there are none).
void dog_hb_make_groups();
// One pass for a root ping: signal the head group, rotate it, and end the
// domain for a starving client of it, else report to the root.
void dog_hb_ping_pass();

namespace tp::dog {
// Holds the client lock for a scope.
class ClientLock {
 public:
  ClientLock() { dog_hb_lock(); }
  ~ClientLock() { dog_hb_unlock(); }
  ClientLock(const ClientLock&) = delete;
  ClientLock& operator=(const ClientLock&) = delete;
};
}  // namespace tp::dog
