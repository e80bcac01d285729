// Events, as far as nodes need them: resource-available events (trigger
// type 0), which wait on a placeholder until its name is created, the
// event work loop's item handler, and storing a resource's active state.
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
  npa_name_link* link = npa_find_name_link(resource_name);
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
  NPA_CHECK(tp::npa::name_fits(event_name) && callback != nullptr);
  // Only resource-available events exist so far; they wait on placeholders,
  // whose event word is their waiting list (a created resource's is its
  // event header).
  NPA_CHECK(type == NPA_TRIGGER_RESOURCE_AVAILABLE);
  npa_resource* placeholder = link->resource;
  NPA_CHECK(placeholder->definition == nullptr);

  auto* event = tp::npa::take_record<npa_event>(&npa_pools.records);
  event->type = trigger;
  event->name = event_name;
  event->resource = placeholder;
  event->callback = callback;
  event->context = context;
  CoreLockScope lock(placeholder->event_lock);
  event->next = placeholder->waiting_events;
  placeholder->waiting_events = event;
  return event;
}

void npa_update_active_state(npa_resource* resource, uint32_t active_state) {
  resource->active_state = active_state;
  resource->active_headroom = static_cast<int32_t>(resource->request_state - resource->active_max);
}

void npa_async_event_handler(void* item) {
  NPA_CHECK(item != nullptr);
  const npa_event_item_fcn function = *static_cast<npa_event_item_fcn*>(item);
  NPA_CHECK(function != nullptr);
  function(item);
}
