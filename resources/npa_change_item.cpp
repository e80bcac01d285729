// Queueing change items for the event work loop.  While "/npa/in_stm" is
// nonzero the items pile up without waking the loop; its driver wakes the
// loop when a client sets it back to 0.
#include "resources/resources.h"

ERR_FATAL_SOURCE("npa_event")

namespace {

using tp::core::CoreLockScope;

bool has_change_events(const npa_resource* resource) {
  const npa_event_header* header = resource->event_header;
  return header != nullptr && __atomic_load_n(&header->change_count, __ATOMIC_RELAXED) != 0;
}

}  // namespace

void npa_queue_change_item(npa_resource* resource, uint32_t old_active, int32_t old_headroom) {
  if (!has_change_events(resource)) return;
  if (resource->active_state == old_active && resource->active_headroom == old_headroom) return;
  void* slot = nullptr;
  NPA_CHECK(CoreWorkContainer_AllocItem(npa_graph.event_container, &slot) == 0);
  auto* item = static_cast<npa_change_item*>(slot);
  item->function = npa_event_dispatch;
  item->resource = resource;
  item->old_active = old_active;
  item->new_active = resource->active_state;
  item->old_headroom = old_headroom;
  item->new_headroom = resource->active_headroom;
  npa_resource* in_stm = npa_graph.in_stm;
  if (in_stm == nullptr) {
    // Nothing can hold items back before "/npa/in_stm" exists.
    NPA_CHECK(CoreWorkContainer_PutAndSignal(npa_graph.event_container, item) == 0);
    return;
  }
  CoreLockScope lock(in_stm->node_lock);
  const uint32_t hold_back = in_stm->active_state != 0 ? 1 : 0;
  NPA_CHECK(CoreWorkContainer_Put(npa_graph.event_container, item, 1, hold_back) == 0);
}
