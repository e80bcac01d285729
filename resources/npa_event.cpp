// Making events: resource-available events wait on placeholders; every other
// event lives on its created resource's event header, which also gives the
// resource an event lock of its own.
#include <iterator>

#include "resources/resources.h"

ERR_FATAL_SOURCE("npa_event")

namespace {

using tp::core::CoreLockScope;

// Indexed by trigger type.
constexpr const char* kTriggerNames[] = {
    "NPA_TRIGGER_RESERVED_EVENT_0", "NPA_TRIGGER_RESERVED_EVENT_1", "NPA_TRIGGER_RESERVED_EVENT_2",
    "NPA_TRIGGER_CHANGE_EVENT",     "NPA_TRIGGER_WATERMARK_EVENT",  "NPA_TRIGGER_THRESHOLD_EVENT",
};
static_assert(std::size(kTriggerNames) == NPA_TRIGGER_THRESHOLD_EVENT + 1);

npa_event* new_event_record(npa_resource* resource, const char* name, uint32_t type,
                            npa_callback callback, void* context) {
  auto* event = tp::npa::take_record<npa_event>(&npa_pools.records);
  event->type = type;
  event->name = name;
  event->resource = resource;
  event->callback = callback;
  event->context = context;
  return event;
}

// The header of a created resource, made on its first event.  The event
// lock is switched before the header is published: whoever sees the header
// takes the resource's own lock.
npa_event_header* event_header_of(npa_resource* resource) {
  CoreLockScope lock(resource->node_lock);
  if (resource->event_header == nullptr) {
    CoreMutex* event_lock = CoreMutex_Create(0, 0);
    NPA_CHECK(event_lock != nullptr);
    resource->event_lock = event_lock;
    resource->event_header = tp::npa::take_record<npa_event_header>(&npa_pools.records);
  }
  return resource->event_header;
}

void link_event(npa_event_header* header, npa_event* event) {
  event->next = header->events;
  header->events = event;
}

void queue_fire_on_create(npa_event* event) {
  void* item = nullptr;
  NPA_CHECK(CoreWorkContainer_AllocItem(npa_graph.event_container, &item) == 0);
  auto* fire = static_cast<npa_fire_on_create_item*>(item);
  fire->function = npa_fire_on_create;
  fire->event = event;
  NPA_CHECK(CoreWorkContainer_PutAndSignal(npa_graph.event_container, item) == 0);
}

void wait_for_resource(npa_resource* placeholder, npa_event* event) {
  NPA_CHECK(placeholder->definition == nullptr);
  CoreLockScope lock(placeholder->event_lock);
  event->next = placeholder->waiting_events;
  placeholder->waiting_events = event;
}

// The resource a new event of `type` goes on, or null after the refusal's
// line: the name must be linked, and lead to a created resource unless the
// event waits for it; the target must support events; markers take none.
npa_resource* event_target(const npa_name_link* link, uint32_t type, const char* resource_name,
                           const char* event_name) {
  if (link == nullptr ||
      (type != NPA_TRIGGER_RESOURCE_AVAILABLE && link->resource->definition == nullptr)) {
    npa_log("\tFAILED npa_new_event \"%s\": resource \"%s\" does not exist", event_name,
            resource_name);
    return nullptr;
  }
  if (npa_graph.event_container == nullptr) {
    npa_log("\tFAILED npa_new_event \"%s\": NPA target configuration does not support events",
            event_name);
    return nullptr;
  }
  npa_resource* resource = link->resource;
  if (npa_is_marker(resource)) {
    npa_log(" Can't create event \"%s\" against marker resource \"%s\"", event_name,
            resource->definition->name);
    return nullptr;
  }
  return resource;
}

// A resource-available event.  The name is looked up and the event pushed
// under the graph lock, which also guards the placeholder's replacement:
// a retired placeholder takes no more waiters, and its drain sees them
// all.  A name already created is told at once, as its creation would have.
npa_event* new_available_event(const char* resource_name, const char* event_name,
                               uint32_t trigger, npa_callback callback, void* context) {
  npa_event* event;
  {
    CoreLockScope lock(npa_graph.lock);
    npa_resource* resource = event_target(npa_find_name_link(resource_name),
                                          NPA_TRIGGER_RESOURCE_AVAILABLE, resource_name,
                                          event_name);
    if (resource == nullptr) return nullptr;
    NPA_CHECK(tp::npa::name_fits(event_name) && callback != nullptr);
    event = new_event_record(resource, event_name, trigger, callback, context);
    if (resource->definition == nullptr) {
      wait_for_resource(resource, event);
      return event;
    }
  }
  callback(context, 0, const_cast<char*>(resource_name), tp::npa::name_length(resource_name));
  return event;
}

// Links a trigger event (types 1 to 5) on its created resource; true when
// it asks for a first delivery.
bool attach_trigger_event(npa_resource* resource, npa_event* event) {
  npa_event_header* header = event_header_of(resource);
  CoreLockScope lock(resource->event_lock);
  switch (event->type & NPA_TRIGGER_TYPE_MASK) {
    case NPA_TRIGGER_OBSERVER:
      Core_AtomicIncrement(&header->observer_count);
      event->next = header->observers;
      header->observers = event;
      npa_event_call_handlers(resource, event, true);
      return false;
    case NPA_TRIGGER_RESERVED_2:
      NPA_CHECK(header->reserved2_present == 0);
      header->reserved2_present = 1;
      link_event(header, event);
      return false;
    case NPA_TRIGGER_CHANGE_EVENT:
      Core_AtomicIncrement(&header->change_count);
      link_event(header, event);
      npa_event_call_handlers(resource, event, true);
      return (event->type & NPA_TRIGGER_FIRE_ON_CREATE) != 0;
    case NPA_TRIGGER_WATERMARK_EVENT:
    case NPA_TRIGGER_THRESHOLD_EVENT:
      Core_AtomicIncrement(&header->change_count);
      event->type |= NPA_EVENT_DISARMED;
      link_event(header, event);
      return false;
    default:
      NPA_CHECK(false);
      return false;
  }
}

}  // namespace

const char* npa_event_trigger_name(uint32_t trigger) {
  const uint32_t type = trigger & NPA_TRIGGER_TYPE_MASK;
  return type < std::size(kTriggerNames) ? kTriggerNames[type] : "unknown event trigger type";
}

npa_event* npa_new_event(const char* resource_name, const char* event_name, uint32_t trigger,
                         npa_callback callback, void* context) {
  const uint32_t type = trigger & NPA_TRIGGER_TYPE_MASK;
  npa_log("npa_create_event (resource: \"%s\") (event: \"%s\") (type: \"%s\")", resource_name,
          event_name, npa_event_trigger_name(trigger));
  if (type == NPA_TRIGGER_RESOURCE_AVAILABLE) {
    return new_available_event(resource_name, event_name, trigger, callback, context);
  }
  npa_resource* resource =
      event_target(npa_find_name_link(resource_name), type, resource_name, event_name);
  if (resource == nullptr) return nullptr;
  NPA_CHECK(tp::npa::name_fits(event_name) && callback != nullptr);
  npa_event* event = new_event_record(resource, event_name, trigger, callback, context);
  if (attach_trigger_event(resource, event)) queue_fire_on_create(event);
  return event;
}

npa_event* npa_create_custom_event(const char* resource_name, const char* event_name, uint32_t type,
                                   npa_callback callback, void* context) {
  if ((type & NPA_CUSTOM_EVENT_BITS) == 0) {
    return npa_new_event(resource_name, event_name, type, callback, context);
  }
  NPA_CHECK(tp::npa::name_fits(event_name) && callback != nullptr);
  npa_resource* resource = nullptr;
  if (resource_name != nullptr) {
    resource = npa_find_defined_resource(resource_name);
    NPA_CHECK(resource != nullptr);
  }
  npa_event* event = new_event_record(resource, event_name, type, callback, context);
  if (resource != nullptr) {
    npa_event_header* header = event_header_of(resource);
    Core_AtomicIncrement(&header->custom_count);
    {
      CoreLockScope lock(resource->event_lock);
      link_event(header, event);
      npa_event_call_handlers(resource, event, true);
    }
    // Request processing reads the flags under the resource lock.
    CoreLockScope lock(resource->node_lock);
    if (type & NPA_EVENT_PRE_CHANGE) {
      resource->internals->flags |= NPA_INTERNAL_PRE_CHANGE_EVENTS;
    }
    if (type & (NPA_EVENT_POST_CHANGE | NPA_EVENT_REQUIRED_STATE)) {
      resource->internals->flags |= NPA_INTERNAL_POST_CHANGE_EVENTS;
    }
  }
  if (type & NPA_TRIGGER_FIRE_ON_CREATE) {
    // A first delivery needs a resource to read the state of.
    NPA_CHECK(resource != nullptr && npa_graph.event_container != nullptr);
    queue_fire_on_create(event);
  }
  npa_log("npa_create_custom_event (event: 0x%08x) (event_name: \"%s\") (resource: \"%s\")",
          tp::address_word(event), event_name, resource_name != nullptr ? resource_name : "");
  return event;
}

void npa_update_active_state(npa_resource* resource, uint32_t active_state) {
  const uint32_t old_active = resource->active_state;
  const int32_t old_headroom = resource->active_headroom;
  resource->active_state = active_state;
  resource->active_headroom = static_cast<int32_t>(resource->request_state - resource->active_max);
  npa_queue_change_item(resource, old_active, old_headroom);
}

void npa_async_event_handler(void* item) {
  NPA_CHECK(item != nullptr);
  const npa_event_item_fcn function = *static_cast<npa_event_item_fcn*>(item);
  NPA_CHECK(function != nullptr);
  function(item);
}
