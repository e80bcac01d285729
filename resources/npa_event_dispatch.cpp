// Delivering events: change items and first deliveries on the event work
// loop, custom events and observer notices on the thread that raised them.
// Custom and observer handlers run with the resource's event lock held;
// change handlers run without it, so that they may request on their
// resource while a request holds its lock and raises a custom event.
#include <algorithm>

#include "resources/resources.h"

ERR_FATAL_SOURCE("npa_event")

namespace {

using tp::core::CoreLockScope;

bool deliverable(const npa_event* event) {
  return event->type < NPA_EVENT_DISARMED;
}

// Signed: the headroom goes below 0 when the active max falls under the
// request.
uint32_t watermark_delivery(const npa_event& event, const npa_change_item& item) {
  const int32_t before = item.old_headroom;
  const int32_t after = item.new_headroom;
  if (after < before && before > event.low && event.low >= after) return NPA_EVENT_LO_WATERMARK;
  if (after > before && before < event.high && event.high <= after) return NPA_EVENT_HI_WATERMARK;
  return 0;
}

enum class Zone { kLow, kNominal, kHigh };

Zone zone_of(uint32_t state, const npa_event& event) {
  if (state < static_cast<uint32_t>(event.low)) return Zone::kLow;
  if (state > static_cast<uint32_t>(event.high)) return Zone::kHigh;
  return Zone::kNominal;
}

uint32_t threshold_delivery(const npa_event& event, const npa_change_item& item) {
  const Zone zone = zone_of(item.new_active, event);
  if (zone == zone_of(item.old_active, event)) return 0;
  switch (zone) {
    case Zone::kLow:
      return NPA_EVENT_THRESHOLD_LO;
    case Zone::kHigh:
      return NPA_EVENT_THRESHOLD_HI;
    case Zone::kNominal:
      return NPA_EVENT_THRESHOLD_NOMINAL;
  }
  return 0;
}

// The event type a change item delivers to `event`, or 0 for none.
uint32_t delivery_for(const npa_event& event, const npa_change_item& item) {
  const bool active_changed = item.old_active != item.new_active;
  switch (event.type & NPA_TRIGGER_TYPE_MASK) {
    case NPA_TRIGGER_CHANGE_EVENT:
      return active_changed ? NPA_EVENT_CHANGE : 0;
    case NPA_TRIGGER_WATERMARK_EVENT:
      return watermark_delivery(event, item);
    case NPA_TRIGGER_THRESHOLD_EVENT:
      return active_changed ? threshold_delivery(event, item) : 0;
    default:
      return 0;
  }
}

uint32_t custom_count_of(const npa_event_header* header) {
  return __atomic_load_n(&header->custom_count, __ATOMIC_RELAXED);
}

// The first event after `after` (from the head when null) that `item`
// delivers to, and the delivery.  Events are only ever pushed at the head
// and never freed, so a walk may go on from an event once the lock is let
// go: it sees the events that existed when it started.
npa_event* next_delivery(npa_resource* resource, npa_event* after, const npa_change_item& item,
                         uint32_t* delivery) {
  CoreLockScope lock(resource->event_lock);
  for (npa_event* event = after != nullptr ? after->next : resource->event_header->events;
       event != nullptr; event = event->next) {
    if (!deliverable(event)) continue;
    *delivery = delivery_for(*event, item);
    if (*delivery != 0) return event;
  }
  return nullptr;
}

void call_handlers_locked(npa_resource* resource, npa_event* event) {
  npa_event_header* header = resource->event_header;
  NPA_CHECK(header != nullptr);
  if ((event->type & NPA_TRIGGER_TYPE_MASK) == NPA_TRIGGER_OBSERVER) {
    for (npa_event* other = header->events; other != nullptr; other = other->next) {
      if (deliverable(other)) {
        event->callback(event->context, NPA_EVENT_OBSERVED, other, NPA_OBSERVED_EVENT_SIZE);
      }
    }
    return;
  }
  for (npa_event* observer = header->observers; observer != nullptr; observer = observer->next) {
    if (deliverable(observer)) {
      observer->callback(observer->context, NPA_EVENT_OBSERVED, event, NPA_OBSERVED_EVENT_SIZE);
    }
  }
}

}  // namespace

void npa_event_dispatch(void* change_item) {
  auto* item = static_cast<npa_change_item*>(change_item);
  NPA_CHECK(item != nullptr && item->resource != nullptr);
  npa_resource* resource = item->resource;
  npa_event_header* header = resource->event_header;
  NPA_CHECK(header != nullptr);
  npa_event_data data{resource->definition->name, item->new_active, item->new_headroom};
  uint32_t delivery = 0;
  for (npa_event* event = next_delivery(resource, nullptr, *item, &delivery); event != nullptr;
       event = next_delivery(resource, event, *item, &delivery)) {
    event->callback(event->context, delivery, &data, NPA_EVENT_DATA_SIZE);
  }
}

void npa_fire_on_create(void* fire_on_create_item) {
  auto* item = static_cast<npa_fire_on_create_item*>(fire_on_create_item);
  NPA_CHECK(item != nullptr && item->event != nullptr && item->event->resource != nullptr);
  npa_event* event = item->event;
  npa_resource* resource = event->resource;
  const uint32_t type = event->type & NPA_TRIGGER_TYPE_MASK;
  npa_event_data data{resource->definition->name, 0, 0};
  uint32_t delivery = 0;
  {
    CoreLockScope lock(resource->node_lock);
    if ((type & NPA_EVENT_REQUIRED_STATE) == 0) {
      data.state = resource->active_state;
      data.headroom = resource->active_headroom;
    } else {
      data.state = std::min(resource->required_state, resource->active_max);
    }
  }
  if (type == NPA_TRIGGER_CHANGE_EVENT) {
    delivery = NPA_EVENT_CHANGE;
  } else if (type & NPA_EVENT_REQUIRED_STATE) {
    delivery = NPA_EVENT_REQUIRED_STATE;
  } else if (type & NPA_EVENT_POST_CHANGE) {
    delivery = NPA_EVENT_POST_CHANGE;
  } else {
    return;
  }
  event->callback(event->context, delivery, &data, NPA_EVENT_DATA_SIZE);
}

void npa_dispatch_custom_event(npa_resource* resource, uint32_t mask, void* data) {
  NPA_CHECK(resource != nullptr);
  npa_event_header* header = resource->event_header;
  if (header == nullptr || custom_count_of(header) == 0) return;
  CoreLockScope lock(resource->event_lock);
  for (npa_event* event = header->events; event != nullptr; event = event->next) {
    if ((event->type & NPA_EVENT_DESTROYING) != 0) continue;
    if ((event->type & mask & NPA_TRIGGER_TYPE_MASK) == 0) continue;
    npa_log("npa_dispatch_custom_event (resource: \"%s\") (event_type: 0x%08x) (event: 0x%08x)",
            resource->definition->name, mask, tp::address_word(event));
    event->callback(event->context, mask, data, NPA_CUSTOM_DATA_SIZE);
  }
}

void npa_dispatch_pre_change_event(npa_resource* resource, npa_custom_event_data* data) {
  npa_dispatch_custom_event(resource, NPA_EVENT_PRE_CHANGE, data);
}

void npa_dispatch_post_change_event(npa_resource* resource, npa_custom_event_data* data) {
  npa_dispatch_custom_event(resource, NPA_EVENT_POST_CHANGE, data);
}

void npa_event_call_handlers(npa_resource* resource, npa_event* event, bool held) {
  if (held) {
    call_handlers_locked(resource, event);
    return;
  }
  CoreLockScope lock(resource->event_lock);
  call_handlers_locked(resource, event);
}
