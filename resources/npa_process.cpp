// Request processing: the plugin folds the client's request into the
// resource's request state, the skip test decides whether the driver runs,
// the custom events of the driver path run, then statistics, change items,
// the sequence number and the request line follow.
//
// Everything up to the sequence runs under the resource (node) lock, shared
// by the node's resources; plugins and drivers therefore must not request
// on the same node.  The log line and the async callback run after it.
#include <algorithm>

#include "resources/resources.h"

ERR_FATAL_SOURCE("npa_resource")

namespace {

using tp::core::CoreLockScope;

// The states the skip test compares, as they were before the plugin ran.
struct ScalarBefore {
  uint32_t active_state;
  uint32_t required;
  uint32_t latest;
  uint32_t suppressible;
  uint32_t suppressible2;
  uint32_t active_max;
};

ScalarBefore scalar_before(const npa_resource* r) {
  return {r->active_state,       r->required_state,      r->latest_value,
          r->suppressible_state, r->suppressible2_state, r->active_max};
}

// True when nothing the driver depends on changed: the capped request, the
// capped required and latest values, and the capped suppressible values
// that the node's dependencies make matter.
bool driver_may_be_skipped(const npa_resource* r, const ScalarBefore& before, uint32_t candidate) {
  const uint32_t max = r->active_max;
  const uint32_t old_max = before.active_max;
  if (r->active_state != candidate) return false;
  if (std::min(r->required_state, max) != std::min(before.required, old_max)) return false;
  if (std::min(r->latest_value, max) != std::min(before.latest, old_max)) return false;
  const uint32_t flags = r->internals->flags;
  if ((flags & NPA_INTERNAL_SUPPRESSIBLE_DEPENDENCY) &&
      std::min(r->suppressible_state, max) != std::min(before.suppressible, old_max)) {
    return false;
  }
  if ((flags & NPA_INTERNAL_SUPPRESSIBLE2_DEPENDENCY) &&
      std::min(r->suppressible2_state, max) != std::min(before.suppressible2, old_max)) {
    return false;
  }
  return true;
}

int32_t headroom_of(const npa_resource* r) {
  return static_cast<int32_t>(r->request_state - r->active_max);
}

uint32_t custom_data_of(const npa_resource* r, uint32_t custom_event_type) {
  const auto get = r->active_plugin->get_custom_data_fcn;
  return get != nullptr ? get(const_cast<npa_resource*>(r), custom_event_type) : 0;
}

// Runs the driver with `candidate`, between the pre-change and the
// post-change custom events the resource has.
void run_driver(npa_resource* r, npa_client* client, const ScalarBefore& before,
                uint32_t candidate) {
  const char* name = r->definition->name;
  const uint32_t flags = r->internals->flags;
  if (candidate != before.active_state && (flags & NPA_INTERNAL_PRE_CHANGE_EVENTS)) {
    npa_custom_event_data data{name, before.active_state, candidate,
                               custom_data_of(r, NPA_EVENT_PRE_CHANGE)};
    npa_dispatch_pre_change_event(r, &data);
  }
  r->active_state = r->node->driver_fcn(r, client, candidate);
  r->active_headroom = headroom_of(r);
  if ((flags & NPA_INTERNAL_POST_CHANGE_EVENTS) == 0) return;
  if (r->active_state != before.active_state) {
    npa_custom_event_data data{name, before.active_state, r->active_state,
                               custom_data_of(r, NPA_EVENT_POST_CHANGE)};
    npa_dispatch_post_change_event(r, &data);
  }
  const uint32_t required = std::min(r->required_state, r->active_max);
  if (required != std::min(before.required, before.active_max)) {
    npa_event_data data{name, required, 0};
    npa_dispatch_custom_event(r, NPA_EVENT_REQUIRED_STATE, &data);
  }
}

void run_vector_request(npa_resource* r, npa_client* client) {
  r->request_state = r->active_plugin->update_fcn(r, client);
  r->active_state = r->node->driver_fcn(r, client, r->request_state);
  r->active_headroom = headroom_of(r);
}

void run_scalar_request(npa_resource* r, npa_client* client) {
  npa_resource_definition* definition = r->definition;
  if ((definition->attributes & NPA_RESOURCE_IMPULSE_RUNS_DRIVER) &&
      client->type == NPA_CLIENT_IMPULSE) {
    definition->attributes |= NPA_RESOURCE_RUN_DRIVER_ONCE;
  }
  const ScalarBefore before = scalar_before(r);
  r->request_state = r->active_plugin->update_fcn(r, client);
  const uint32_t candidate = std::min(r->request_state, r->active_max);
  const bool forced = (definition->attributes &
                       (NPA_RESOURCE_DRIVER_UNCONDITIONAL | NPA_RESOURCE_RUN_DRIVER_ONCE)) != 0;
  if (!forced && driver_may_be_skipped(r, before, candidate)) {
    if (client->type == NPA_CLIENT_LIMIT_MAX) r->active_headroom = headroom_of(r);
    return;
  }
  run_driver(r, client, before, candidate);
  definition->attributes &= ~NPA_RESOURCE_RUN_DRIVER_ONCE;
}

void count_duration(npa_resource* r, const npa_client* client, uint64_t start_ticks) {
  const uint64_t ticks = velo_timer_get_ticks() - start_ticks;
  const int pair = (client->request_attr & NPA_REQUEST_SECOND_STATISTICS) != 0 ? 1 : 0;
  npa_resource_internals* internals = r->internals;
  internals->longest_ticks[pair] = std::max(internals->longest_ticks[pair], ticks);
  ++internals->requests[pair];
}

void advance_sequence(npa_resource* r, npa_client* client) {
  r->sequence += 0x100;
  if (r->sequence == 0) r->sequence += 0x100;
  __atomic_store_n(&client->sequence, r->sequence, __ATOMIC_RELAXED);
  client->index ^= 1;
}

void rearm(npa_resource* r, npa_client* client) {
  r->definition->attributes |= NPA_RESOURCE_RUN_DRIVER_ONCE;
  const npa_request_fcn operation = npa_request_operation(client);
  if (operation == npa_post_async_request) {
    npa_set_request_operation(client, npa_async_complete_cb);
  } else if (operation == npa_submit_request) {
    npa_set_request_operation(client, npa_first_sync_request);
  }
}

}  // namespace

void npa_request_processed(npa_client* client, uint32_t request_state, uint32_t active_state) {
  npa_log_to(client->log,
             "\trequest processed (client: 0x%08x) (sequence: 0x%08x) (request state: %d) "
             "(active state: %d)",
             tp::address_word(client), client->sequence, request_state, active_state);
  if (client->async != nullptr && client->async->callback != nullptr) {
    client->async->callback(client->async->context, 0, client, 4);
  }
}

void npa_process_request(npa_client* client) {
  NPA_CHECK(client != nullptr && client->resource != nullptr);
  npa_resource* r = client->resource;
  uint32_t request_state;
  uint32_t active_state;
  {
    CoreLockScope lock(r->node_lock);
    const uint64_t start_ticks = velo_timer_get_ticks();
    const uint32_t old_active = r->active_state;
    const int32_t old_headroom = r->active_headroom;
    if (r->definition->attributes & NPA_RESOURCE_VECTOR_STATE) {
      run_vector_request(r, client);
    } else {
      run_scalar_request(r, client);
    }
    if (r->definition->attributes & NPA_RESOURCE_TIME_REQUESTS) {
      count_duration(r, client, start_ticks);
    }
    npa_queue_change_item(r, old_active, old_headroom);
    advance_sequence(r, client);
    if (client->request_attr & NPA_REQUEST_REARM) rearm(r, client);
    request_state = r->request_state;
    active_state = r->active_state;
  }
  client->request_attr = 0;
  npa_request_processed(client, request_state, active_state);
}
