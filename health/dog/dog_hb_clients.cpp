// The heartbeat's clients: the five groups they are spread over, their
// registration and their lock-free answer.
#include <atomic>
#include <cstring>

#include "base/fatal.h"
#include "health/dog/dog_hb_internal.h"
#include "health/tms_fmt.h"
#include "health/tms_log.h"

ERR_FATAL_SOURCE("dog_hb")

q_type* dog_hb_groups = nullptr;

namespace {

using tp::tms::Log;

// Guards the queue of groups, their client lists and their counts. The unanswered_pings counters
// are atomic instead, so answering needs no lock.
velo_mutex client_lock;

// The group with the fewest clients; on equal counts the one nearest the
// queue's head.  Null without groups.
dog_hb_group* least_loaded_group() {
  dog_hb_group* best = nullptr;
  for (q_link_type* link = q_peek(dog_hb_groups); link != nullptr;
       link = q_next(dog_hb_groups, link)) {
    auto* group = reinterpret_cast<dog_hb_group*>(link);
    // The strict comparison keeps the earlier group on a tie: five empty groups give the first
    // client to the head, and counts 1,0,0,0,0 then give the next to the second. The cast relies
    // on link being the group's first member.
    if (best == nullptr || group->clients < best->clients) best = group;
  }
  return best;
}

// The caller holds the client lock and has checked that the queue exists. Comparing lengths first
// keeps a name from matching a longer one that starts with it, such as "dog" and "doghb".
dog_hb_client* find_client(const char* name, size_t length) {
  for (q_link_type* link = q_peek(dog_hb_groups); link != nullptr;
       link = q_next(dog_hb_groups, link)) {
    for (dog_hb_client* client = reinterpret_cast<dog_hb_group*>(link)->head; client != nullptr;
         client = client->next) {
      const size_t client_length = strlen(client->name);
      if (client_length == length &&
          tms_utils_strncmp(name, length, client->name, client_length) == 0) {
        return client;
      }
    }
  }
  return nullptr;
}

}  // namespace

void dog_hb_lock() {
  // Made once, by whichever thread first needs it.
  static const bool made = [] {
    velo_mutex_init(&client_lock);
    return true;
  }();
  (void)made;
  velo_rmutex_lock(&client_lock);
}

void dog_hb_unlock() {
  velo_rmutex_unlock(&client_lock);
}

void dog_hb_make_groups() {
  tp::dog::ClientLock hold;
  dog_hb_groups = static_cast<q_type*>(brimheap_calloc(1, sizeof(q_type)));
  if (dog_hb_groups == nullptr) return;
  q_init(dog_hb_groups);
  for (uint32_t number = 1; number <= DOG_HB_GROUPS; ++number) {
    auto* group = static_cast<dog_hb_group*>(brimheap_calloc(1, sizeof(dog_hb_group)));
    if (group == nullptr) continue;
    group->number = number;
    q_put(dog_hb_groups, q_link(group, &group->link));
  }
}

dog_hb_client* dog_hb_register(const char* name, uint32_t kind, void* object, uint32_t mask) {
  if (kind != DOG_HB_KIND_PAX_SIGS && kind != DOG_HB_KIND_VELO_SIGNAL) {
    TMS_LINE(Log::kRuntime, 0xF800E000, "ERR:Invalid signal type %d", static_cast<int>(kind));
    return nullptr;
  }
  if (name == nullptr || object == nullptr || mask == 0) {
    TMS_LINE(Log::kRuntime, 0xF800E008, "ERR:Invalid inputs");
    return nullptr;
  }
  const size_t length = strlen(name);
  // The terminator needs a byte too: 15 characters fit, 16 do not.
  if (length >= DOG_HB_NAME_SIZE) {
    TMS_LINE(Log::kRuntime, 0xF800E010, "ERR:Invalid task_name length: %d",
             static_cast<int>(length));
    return nullptr;
  }
  // One hold covers both the search and the insertion, so two threads registering the same name
  // cannot each add a client.
  tp::dog::ClientLock hold;
  if (dog_hb_groups != nullptr) {
    if (dog_hb_client* known = find_client(name, length)) {
      TMS_TEXT_LINE(Log::kRuntime, "DOG_HB detects same name of task: %s & device_p->name: %s",
                    name, known->name);
      return known;
    }
  }
  dog_hb_group* group = dog_hb_groups != nullptr ? least_loaded_group() : nullptr;
  // Without a group the client could never be signalled: refuse it like a
  // failed allocation.
  auto* client = group != nullptr
                     ? static_cast<dog_hb_client*>(brimheap_calloc(1, sizeof(dog_hb_client)))
                     : nullptr;
  if (client == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E018, "ERR:calloc failed");
    return nullptr;
  }
  strlcpy(client->name, name, sizeof client->name);
  client->kind = kind;
  client->object = object;
  client->mask = mask;
  // The client is pushed at the head of its group, and the count goes up under the same lock to
  // stay equal to the list's length, which least_loaded_group relies on.
  client->next = group->head;
  group->head = client;
  ++group->clients;
  return client;
}

// One answer clears the whole count, so a client with three unanswered pings is back at 0. It does
// not wait for a ping pass that holds the lock.
int dog_hb_pong(dog_hb_client* client) {
  if (client == nullptr) return -1;
  (void)std::atomic_ref(client->unanswered_pings).exchange(0);
  return 0;
}
