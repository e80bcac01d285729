// Queries: a resource's states, limits, attributes and clients, read
// through its query handle (its name link) or the resource itself.  The
// definer's query functions answer first; theirs stands unless it is
// "unsupported".
#include <algorithm>
#include <cstring>

#include "resources/resources.h"

ERR_FATAL_SOURCE("npa_query")

namespace {

using tp::core::CoreLockScope;

constexpr uint32_t kVectorTypes =
    NPA_CLIENT_VECTOR | NPA_CLIENT_SUPPRESSIBLE_VECTOR | NPA_CLIENT_SUPPRESSIBLE2_VECTOR;

// A vector client's work slot holds the length of its array where a scalar client has its state,
// so it has no single value to show. Both the count and the list use this test, so they agree on
// who is included.
bool listed(const npa_client* client) {
  return (client->type & kVectorTypes) == 0;
}

uint32_t answer(npa_query_result* result, uint8_t type, uintptr_t value) {
  result->type = type;
  result->value = value;
  return NPA_QUERY_SUCCESS;
}

// Copies up to the capacity but walks the whole chain, so the count covers clients that found no
// room. With capacity 2 and three listed clients, two entries are filled, count becomes 3 and the
// status is truncated.
uint32_t list_clients(npa_resource* resource, npa_client_list* list) {
  uint32_t count = 0;
  uint32_t filled = 0;
  {
    CoreLockScope lock(resource->node_lock);
    list->count = 0;
    for (const npa_client* client = resource->clients; client != nullptr; client = client->next) {
      if (!listed(client)) continue;
      ++count;
      if (filled == list->capacity) continue;
      npa_client_list_entry& entry = list->entries[filled++];
      // At most 63 of the 64 bytes are copied, so the clearing below leaves at least one NUL and
      // wipes what the caller had there.
      const size_t length = strnlen(client->name, NPA_MAX_NAME_LENGTH);
      std::memcpy(entry.name, client->name, length);
      std::memset(entry.name + length, 0, sizeof entry.name - length);
      // The slot at index is the last processed request; one still pending is not shown.
      entry.request = client->work[client->index].state;
    }
  }
  const uint32_t capacity = list->capacity;
  // The field has 16 bits, so the count stops at 65535, while the status below compares the full
  // number.
  list->count = static_cast<uint16_t>(std::min<uint32_t>(count, UINT16_MAX));
  // A caller that reuses the list must set its capacity again, or the next query has only this
  // much room.
  if (filled < capacity) list->capacity = static_cast<uint16_t>(filled);
  return count > capacity ? NPA_QUERY_CLIENT_LIST_TRUNCATED : NPA_QUERY_SUCCESS;
}

uint32_t built_in_answer(npa_resource* r, uint32_t id, npa_query_result* result) {
  CoreLockScope lock(r->node_lock);
  switch (id) {
    case NPA_QUERY_CURRENT_STATE:
      return answer(result, NPA_QUERY_TYPE_STATE, r->active_state);
    case NPA_QUERY_ACTIVE_MAX:
      return answer(result, NPA_QUERY_TYPE_STATE, r->active_max);
    case NPA_QUERY_RESOURCE_MAX:
      return answer(result, NPA_QUERY_TYPE_STATE, r->definition->max);
    case NPA_QUERY_RESOURCE_DISABLED:
      // The answer is the flag bit itself, so 0 or 2, not 0 or 1.
      return answer(result, NPA_QUERY_TYPE_STATE, r->sequence & 0x2);
    case NPA_QUERY_REQUEST_STATE:
      return answer(result, NPA_QUERY_TYPE_STATE, r->request_state);
    case NPA_QUERY_RESOURCE_ATTRIBUTES:
      return answer(result, NPA_QUERY_TYPE_VALUE, r->definition->attributes);
    case NPA_QUERY_NODE_ATTRIBUTES:
      return answer(result, NPA_QUERY_TYPE_VALUE, r->node->attributes);
    default:
      // The result is overwritten even when the id is unknown, so no earlier value is left in it.
      answer(result, NPA_QUERY_TYPE_REFERENCE, 0);
      return NPA_QUERY_UNSUPPORTED;
  }
}

}  // namespace

// Both pointers must be valid here, as npa_query_resource has checked them. An id other than the
// count is taken as a list request, for which the value carries the list's address in and keeps
// it.
uint32_t npa_query_clients(npa_resource* resource, uint32_t id, npa_query_result* result) {
  if (id == NPA_QUERY_NUM_CLIENTS) {
    uint32_t count = 0;
    CoreLockScope lock(resource->node_lock);
    for (const npa_client* c = resource->clients; c != nullptr; c = c->next) count += listed(c);
    return answer(result, NPA_QUERY_TYPE_VALUE, count);
  }
  auto* list = reinterpret_cast<npa_client_list*>(result->value);
  if (list == nullptr || list->entries == nullptr || list->capacity == 0) {
    return NPA_QUERY_NULL_POINTER;
  }
  result->type = NPA_QUERY_TYPE_REFERENCE;
  return list_clients(resource, list);
}

uint32_t npa_query_resource(npa_resource* resource, uint32_t id, npa_query_result* result) {
  // A placeholder (a name linked but not created) is no resource yet.
  if (resource == nullptr || resource->definition == nullptr) return NPA_QUERY_UNKNOWN_RESOURCE;
  if (npa_is_marker(resource)) return NPA_QUERY_UNSUPPORTED;
  // Checked after the resource, so a bad resource is reported even when the result is null too.
  if (result == nullptr) return NPA_QUERY_NULL_POINTER;
  // The definer's function runs before this code takes the resource lock.
  if (resource->definition->query_fcn != nullptr) {
    const uint32_t status = resource->definition->query_fcn(resource, id, result);
    if (status != NPA_QUERY_UNSUPPORTED) return status;
  }
  if (id == NPA_QUERY_NUM_CLIENTS || id == NPA_QUERY_CLIENT_LIST) {
    return npa_query_clients(resource, id, result);
  }
  return built_in_answer(resource, id, result);
}

// The link function is asked first, then npa_query_resource asks the resource function and last
// the built-in answers.
uint32_t npa_query_by_handle(npa_name_link* handle, uint32_t id, npa_query_result* result) {
  if (handle == nullptr) return NPA_QUERY_UNKNOWN_RESOURCE;
  npa_resource* resource = handle->resource;
  NPA_CHECK(resource != nullptr);
  if (resource->definition == nullptr) return NPA_QUERY_UNKNOWN_RESOURCE;
  if (npa_is_marker(resource)) return NPA_QUERY_UNSUPPORTED;
  if (result == nullptr) return NPA_QUERY_NULL_POINTER;
  if (resource->definition->link_query_fcn != nullptr) {
    const uint32_t status = resource->definition->link_query_fcn(handle, id, result);
    if (status != NPA_QUERY_UNSUPPORTED) return status;
  }
  return npa_query_resource(resource, id, result);
}

// A name not created yet gives its placeholder, so the caller must look at the definition before
// using it.
npa_resource* npa_query_get_resource(npa_name_link* handle) {
  NPA_CHECK(handle != nullptr);
  return handle->resource;
}
