// Clients: the client types and their names, and making a client on a
// created resource.
#include <bit>
#include <cstring>
#include <iterator>

#include "resources/resources.h"

// The source name that a failed NPA_CHECK in this code is reported under.
ERR_FATAL_SOURCE("npa_client")

namespace {

using tp::core::CoreLockScope;

// Indexed by the bit number of the type.
constexpr const char* kClientTypeNames[] = {
    "NPA_CLIENT_RESERVED1",
    "NPA_CLIENT_RESERVED2",
    "NPA_CLIENT_CUSTOM1",
    "NPA_CLIENT_CUSTOM2",
    "NPA_CLIENT_CUSTOM3",
    "NPA_CLIENT_CUSTOM4",
    "NPA_CLIENT_REQUIRED",
    "NPA_CLIENT_ISOCHRONOUS",
    "NPA_CLIENT_IMPULSE",
    "NPA_CLIENT_LIMIT_MAX",
    "NPA_CLIENT_VECTOR",
    "NPA_CLIENT_SUPPRESSIBLE",
    "NPA_CLIENT_SUPPRESSIBLE_VECTOR",
    "NPA_CLIENT_CUSTOM5",
    "NPA_CLIENT_CUSTOM6",
    "NPA_CLIENT_SUPPRESSIBLE2",
    "NPA_CLIENT_SUPPRESSIBLE2_VECTOR",
};
static_assert(std::size(kClientTypeNames) == 17, "one name per client type bit");
// Ties the last name to the highest type: index 16 is bit 0x10000. Together with the count this
// catches a type added without a name, but not two names swapped.
static_assert(1u << (std::size(kClientTypeNames) - 1) == NPA_CLIENT_SUPPRESSIBLE2_VECTOR);

// Walks the client list, so the caller must hold the resource's node_lock.
bool has_client_of_type(const npa_resource* resource, uint32_t type) {
  for (const npa_client* c = resource->clients; c != nullptr; c = c->next) {
    if (c->type == type) return true;
  }
  return false;
}

// For clients that were never linked: nothing here takes the client off a resource's list.
void free_client(npa_client* client) {
  Core_Free(client->async);
  CorePool_Free(&npa_pools.clients, client);
}

// Runs the plugin's create operation and links the client, under the
// resource lock; false (after its log line) when the client is refused.
bool attach_client(npa_resource* resource, npa_client* client, uint32_t value, void* data) {
  CoreLockScope lock(resource->node_lock);
  const npa_resource_plugin* plugin = resource->active_plugin;
  // Checked under the same lock as the linking below, so two threads cannot both find the type
  // free. The limit is per type: a resource with a REQUIRED client can still take a SUPPRESSIBLE
  // one.
  if ((resource->definition->attributes & NPA_RESOURCE_SINGLE_CLIENT) &&
      has_client_of_type(resource, client->type)) {
    npa_log(
        "\tFAILED npa_new_client \"%s\": resource \"%s\" only supports a SINGLE client of each "
        "type and already has one of type %s",
        client->name, client->resource_name, npa_client_type_name(client->type));
    return false;
  }
  // The extended operation takes precedence and can refuse with a nonzero result; the plain one
  // has no way to refuse. Either runs before the client is linked, so a refusal leaves the list as
  // it was.
  if (plugin->create_client_ex_fcn != nullptr) {
    const uint32_t error = plugin->create_client_ex_fcn(client, value, data);
    if (error != 0) {
      npa_log("\tFAILED npa_new_client \"%s\": resource \"%s\" failed client create (error: %d)",
              client->name, client->resource_name, error);
      return false;
    }
  } else if (plugin->create_client_fcn != nullptr) {
    plugin->create_client_fcn(client);
  }
  // New clients go to the head, so the old head needs its prev set before the resource points at
  // the new one.
  client->prev = nullptr;
  client->next = resource->clients;
  if (resource->clients != nullptr) resource->clients->prev = client;
  resource->clients = client;
  return true;
}

}  // namespace

const char* npa_client_type_name(uint32_t type) {
  // Zero and combined types such as 0x3 fail the single-bit test, and the upper bound keeps the
  // index within the table. For example, 0x40 has six trailing zeros and gives entry 6,
  // NPA_CLIENT_REQUIRED.
  if (!std::has_single_bit(type) || type > NPA_CLIENT_SUPPRESSIBLE2_VECTOR) return nullptr;
  return kClientTypeNames[std::countr_zero(type)];
}

// Returns null when the client is refused; an unfit client name fails the check instead. Both
// names are kept as pointers, so the strings must outlive the client.
npa_client* npa_new_client(const char* resource_name, const char* client_name, uint32_t type,
                           uint32_t value, void* data, npa_request_fcn first_request) {
  NPA_CHECK(tp::npa::name_fits(client_name));
  if (npa_client_type_name(type) == nullptr) return nullptr;
  npa_resource* resource = npa_find_defined_resource(resource_name);
  if (resource == nullptr) {
    npa_log("\tFAILED npa_new_client \"%s\": resource \"%s\" does not exist", client_name,
            resource_name);
    return nullptr;
  }
  // supported_clients is a mask of the same type bits, so one AND decides.
  if ((resource->active_plugin->supported_clients & type) == 0) {
    npa_log("\tFAILED npa_new_client \"%s\": resource %s does not support client type %s",
            client_name, resource_name, npa_client_type_name(type));
    return nullptr;
  }
  auto* client = tp::npa::take_record<npa_client>(&npa_pools.clients);
  client->name = client_name;
  client->resource_name = resource_name;
  client->resource = resource;
  client->type = type;
  client->log = resource->log;
  // The client is filled in completely before attach_client, because the plugin's create operation
  // receives it there.
  npa_set_request_operation(client, first_request);
  if (first_request == npa_async_complete_cb) {
    client->async = static_cast<npa_async_record*>(tp::npa::heap_take(sizeof(npa_async_record)));
  }
  // The earlier refusals return before anything is taken from the pool; this one has a record to
  // give back, and perhaps an async block.
  if (!attach_client(resource, client, value, data)) {
    free_client(client);
    return nullptr;
  }
  return client;
}

npa_client* npa_create_sync_client(const char* resource_name, const char* client_name,
                                   uint32_t type, uint32_t value, void* data) {
  const char* type_name = npa_client_type_name(type);
  npa_log("npa_create_sync_client (resource_name: \"%s\") (client_name: \"%s\") (client_type: %s)",
          resource_name, client_name, type_name);
  npa_client* client =
      npa_new_client(resource_name, client_name, type, value, data, npa_first_sync_request);
  // The reason has its own line from npa_new_client, except for a type without a name, which is
  // refused there silently.
  if (client == nullptr) {
    npa_log(
        "\tFAILED npa_create_sync_client (resource_name: \"%s\") (client_name: \"%s\") "
        "(client_type: %s)",
        resource_name, client_name, type_name);
  } else {
    npa_log(
        "\tend npa_create_sync_client (client: 0x%08x) (resource_name: \"%s\") (client_name: "
        "\"%s\") (client_type: %s)",
        tp::address_word(client), resource_name, client_name, type_name);
  }
  return client;
}
