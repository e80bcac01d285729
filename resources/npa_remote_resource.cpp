// Defining remote resources: each offered resource becomes a local node
// that depends on the protocol resource, defined through the protocol's
// query 0x401 once the protocol exists, and created by the protocol's driver.
#include "resources/npa_remote_internal.h"

// Turns a remote definition into a node in stages linked by callbacks, with one pending record
// carrying the state between them. npa_remote_define_resource_cb builds the node and waits for the
// protocol; npa_remote_available_cb then completes the node from the protocol, issues the record
// and passes its address in a query. The protocol's query function takes the record off the issued
// list and defines the node, and npa_remote_node_created_cb reports the handle and frees the
// record. The node block is not freed with it, as it holds the node and resource definitions.
ERR_FATAL_SOURCE("npa_remote_resource")

namespace {

using tp::core::CoreLockScope;

// Attributes a remote resource gets beyond the root's.
constexpr uint32_t kRemote = NPA_RESOURCE_REMOTE;
constexpr uint32_t kRemoteNotCreated = NPA_RESOURCE_REMOTE | NPA_RESOURCE_REMOTE_NOT_CREATED;
constexpr uint32_t kRemoteIdentity = NPA_RESOURCE_REMOTE | NPA_RESOURCE_DRIVER_UNCONDITIONAL;

// Pending records issued and not used yet; guarded by the graph lock.
npa_remote_define_record* issued_records = nullptr;

bool has_create_operations(const npa_resource_plugin* plugin) {
  return plugin->create_client_fcn != nullptr || plugin->create_client_ex_fcn != nullptr;
}

// Builds the node of `d` in a resource-pool element.
npa_remote_node_block* make_block(npa_remote_resource_def* d) {
  auto* block = tp::npa::take_record<npa_remote_node_block>(&npa_pools.resources);
  npa_resource_definition& r = block->resource;
  r.name = d->local_resource_name;
  r.units = d->units;
  r.max = d->max != nullptr ? *d->max : 0;
  r.plugin = d->plugin;
  r.attributes = (d->attributes != nullptr ? *d->attributes : 0) | kRemote;
  r.data = d->data;
  // The two pass-through drivers act as marks, recognised by address: npa_remote_available_cb puts
  // the protocol node's driver in their place before the node is defined.
  if (d->driver_fcn == npa_remote_pass_through_driver) {
    r.attributes |= kRemoteNotCreated;
  } else if (d->driver_fcn == npa_remote_identity_pass_through_driver) {
    // The identity plugin replaces the caller's below, so create functions in the caller's plugin
    // would be silently lost.
    NPA_CHECK(!has_create_operations(d->plugin));
    r.plugin = &npa_identity_plugin;
    r.attributes |= kRemoteIdentity;
  }
  block->dependency = {d->protocol_type, NPA_NO_CLIENT, nullptr};
  // The node carries the remote name, which is what event creation sends to the root, while the
  // resource carries the local one.
  block->node = {d->remote_resource_name, d->driver_fcn, 0, nullptr, 1, &block->dependency, 1,
                 &block->resource};
  return block;
}

}  // namespace

void tp::npa::remote::issue(npa_remote_define_record* record) {
  CoreLockScope lock(npa_graph.lock);
  record->next_issued = issued_records;
  issued_records = record;
}

// The argument is only compared by address, never read through, so a null or stray pointer from a
// query is simply not found. Unlinking makes a record good for one use: with C, B, A listed,
// taking B leaves C, A, and a second take of B returns false.
bool tp::npa::remote::take_issued(const void* record) {
  CoreLockScope lock(npa_graph.lock);
  for (npa_remote_define_record** at = &issued_records; *at != nullptr; at = &(*at)->next_issued) {
    if (*at == record) {
      *at = (*at)->next_issued;
      return true;
    }
  }
  return false;
}

uint32_t npa_remote_pass_through_driver(npa_resource*, npa_client*, uint32_t state) {
  return state;
}

uint32_t npa_remote_identity_pass_through_driver(npa_resource*, npa_client*, uint32_t state) {
  return state;
}

// The definition and its name strings must outlive this call: the block and the record keep
// pointers to them, and the handle is written into the definition once the node exists.
void npa_remote_define_resource_cb(npa_remote_resource_def* definition, uint32_t initial_state,
                                   npa_callback callback, void* context) {
  NPA_CHECK(definition != nullptr && definition->remote_resource_name != nullptr &&
            definition->protocol_type != nullptr && definition->plugin != nullptr &&
            definition->units != nullptr);
  NPA_CHECK(tp::npa::name_fits(definition->local_resource_name));
  npa_log(
      "npa_remote_define_resource_cb (handle: 0x%08x) (local name: \"%s\") (remote name: "
      "\"%s\") (protocol: \"%s\") ",
      tp::address_word(definition), definition->local_resource_name,
      definition->remote_resource_name, definition->protocol_type);
  npa_remote_node_block* block = make_block(definition);
  auto* record = tp::npa::take_record<npa_remote_define_record>(&npa_pools.records);
  record->block = block;
  record->initial_state = initial_state;
  record->callback = callback;
  record->context = context;
  record->definition = definition;
  npa_log("\tnode (handle: 0x%08x) (name: \"%s\") requires protocol \"%s\" ",
          tp::address_word(&block->node), block->node.name, definition->protocol_type);
  npa_resources_available_cb(definition->protocol_type, npa_remote_available_cb, record);
}

void npa_remote_available_cb(void* context, uint32_t, void* data, uint32_t) {
  auto* record = static_cast<npa_remote_define_record*>(context);
  npa_resource* protocol = npa_find_defined_resource(static_cast<const char*>(data));
  NPA_CHECK(record != nullptr && protocol != nullptr);
  npa_remote_node_block* block = record->block;
  block->node.driver_fcn = protocol->node->driver_fcn;
  block->resource.query_fcn = protocol->definition->query_fcn;
  // Must come before the query, whose handler answers NPA_QUERY_UNSUPPORTED for a record not on
  // the issued list, which would fail the check below.
  tp::npa::remote::issue(record);
  npa_query_result result{};
  result.value = reinterpret_cast<uintptr_t>(record);
  NPA_CHECK(npa_query_resource(protocol, NPA_QUERY_NODE_ATTRIBUTES, &result) ==
            NPA_QUERY_SUCCESS);
}

void npa_remote_node_created_cb(void* context, uint32_t, void*, uint32_t) {
  auto* record = static_cast<npa_remote_define_record*>(context);
  NPA_CHECK(record != nullptr);
  npa_resource* resource = record->block->resource.handle;
  {
    CoreLockScope lock(resource->node_lock);
    record->block->resource.attributes &= ~NPA_RESOURCE_REMOTE_NOT_CREATED;
  }
  // Set before the callback so that the callback can already use the handle; the node lock taken
  // above has been released by then.
  record->definition->handle = resource;
  if (record->callback != nullptr) {
    const char* name = record->definition->local_resource_name;
    record->callback(record->context, 0, const_cast<char*>(name), tp::npa::name_length(name));
  }
  CorePool_Free(&npa_pools.records, record);
}
