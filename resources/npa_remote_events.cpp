// Events of remote resources: each event made on a remote resource gets a
// root-side event, and the event thread hands the root's deliveries to
// their handlers.  The root names the event by its address, so a delivery
// reaches only an event this side registered with the root; anything else
// is dropped and counted.
#include <atomic>

#include "platform/platform.h"
#include "resources/npa_remote_internal.h"
#include "tasks/tasks.h"

ERR_FATAL_SOURCE("npa_remote_dak_protocol")

namespace {

using tp::core::CoreLockScope;

constexpr uint32_t kMethodCreateEvent = 292;
constexpr uint32_t kMethodWaitEvent = 293;
constexpr uint32_t kDeliveryBytes = 12;

// The registered events, newest first.  A lock of its own: the event
// thread looks events up while request processing may hold framework locks.
velo_mutex registry_lock{};
npa_remote_event_record* registered = nullptr;  // guarded by registry_lock
std::atomic<uint64_t> dropped{0};

npa_event* find_registered(uintptr_t address) {
  tp::VeloLock lock(&registry_lock);
  for (const npa_remote_event_record* r = registered; r != nullptr; r = r->next) {
    if (reinterpret_cast<uintptr_t>(r->event) == address) return r->event;
  }
  return nullptr;
}

// The event's own type word: disarmed or dying events take no delivery.
bool deliverable(const npa_event* event) {
  CoreLockScope lock(event->resource->event_lock);
  return event->type < NPA_EVENT_DISARMED;
}

void deliver(uintptr_t address, uint32_t type, uint8_t* data) {
  npa_event* event = find_registered(address);
  if (event == nullptr || !deliverable(event)) {
    dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  event->callback(event->context, type, data, kDeliveryBytes);
}

void create_root_event(npa_event* event) {
  const char* remote_name = event->resource->node->name;
  int handle = 0;
  NPA_CHECK(velo_dak_handle_invoke(tp::npa::remote::dak_handle(), kMethodCreateEvent, remote_name,
                                   tp::npa::name_length(remote_name), event->name,
                                   tp::npa::name_length(event->name), event->type, event,
                                   &handle) == 0);
  auto* record = static_cast<npa_remote_event_record*>(
      tp::npa::heap_take(sizeof(npa_remote_event_record)));
  record->handle = handle;
  record->event = event;
  event->remote = record;
  tp::npa::remote::register_event(record);
}

void release_root_event(npa_event* event) {
  npa_remote_event_record* record = tp::npa::remote::unregister_event(event);
  NPA_CHECK(record != nullptr);
  (void)velo_dak_close(record->handle);
  event->remote = nullptr;
  Core_Free(record);
}

}  // namespace

void tp::npa::remote::register_event(npa_remote_event_record* record) {
  tp::VeloLock lock(&registry_lock);
  record->next = registered;
  registered = record;
}

npa_remote_event_record* tp::npa::remote::unregister_event(const npa_event* event) {
  tp::VeloLock lock(&registry_lock);
  for (npa_remote_event_record** at = &registered; *at != nullptr; at = &(*at)->next) {
    if ((*at)->event == event) {
      npa_remote_event_record* record = *at;
      *at = record->next;
      return record;
    }
  }
  return nullptr;
}

void npa_remote_event_cb(void*, uint32_t, void* data, uint32_t) {
  auto* event = static_cast<npa_event*>(data);
  NPA_CHECK(event != nullptr);
  if ((event->type & NPA_EVENT_DESTROYING) == 0) {
    create_root_event(event);
  } else {
    release_root_event(event);
  }
}

void npa_remote_event_thread(void*) {
  tp::tasks::FetchBackoff backoff;
  for (;;) {
    uintptr_t event = 0;
    uint32_t type = 0;
    uint8_t data[kDeliveryBytes] = {};
    if (velo_dak_handle_invoke(tp::npa::remote::dak_handle(), kMethodWaitEvent, &event, &type,
                               data) != 0) {
      backoff.wait();
      continue;
    }
    backoff.reset();
    deliver(event, type, data);
  }
}

uint64_t npa_remote_dropped_deliveries() {
  return dropped.load(std::memory_order_relaxed);
}
