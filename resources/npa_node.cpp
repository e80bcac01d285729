// Node definition and creation: a node names its resources at once (as
// placeholders), waits for its dependencies one at a time through
// resource-available callbacks, and is created once every dependency leads
// to a created resource.
//
// Creation does not hold the graph lock: it makes clients, which take the
// locks of the resources depended on, and runs drivers and callbacks, which
// may look names up while a resource lock is held.  No other thread can
// reach the node before its names are linked, last.
#include <cstring>

#include "resources/resources.h"

// Fatal stops here carry the same source name as those in npa_names.cpp, and the death tests
// expect that name.
ERR_FATAL_SOURCE("npa_graph")

namespace {

using tp::core::CoreLockScope;

// Each mask joins the scalar and the vector form of a client type, so one test covers both.
constexpr uint32_t kSuppressibleTypes = NPA_CLIENT_SUPPRESSIBLE | NPA_CLIENT_SUPPRESSIBLE_VECTOR;
constexpr uint32_t kSuppressible2Types = NPA_CLIENT_SUPPRESSIBLE2 | NPA_CLIENT_SUPPRESSIBLE2_VECTOR;

// A placeholder of a defined node: the only thing a node's resource name may
// lead to when the node is created.
npa_resource* defined_placeholder(const char* name) {
  npa_name_link* link = npa_find_name_link(name);
  NPA_CHECK(link != nullptr);
  npa_resource* placeholder = link->resource;
  // A placeholder without a node has been waited for but not defined, so it fails this check, as
  // does a name that already leads to a created resource.
  NPA_CHECK(placeholder->definition == nullptr && placeholder->node != nullptr &&
            placeholder->node != &npa_aliased_node_def);
  return placeholder;
}

// Names one resource of a node being defined (graph lock held).
void define_resource_name(npa_node_definition* node, const npa_resource_definition& definition,
                          uint32_t initial_state) {
  npa_log("\tdefine resource (name: \"%s\") (units: \"%s\") (initial state: %d)", definition.name,
          definition.units, initial_state);
  NPA_CHECK(tp::npa::name_fits(definition.name));
  npa_name_link* link = npa_find_name_link(definition.name);
  npa_resource* placeholder;
  // A name that others wait for already has a placeholder, with no node set. It is reused so that
  // their events stay attached. Once a node is set, a second definition is fatal even if the first
  // node is still waiting.
  if (link != nullptr) {
    placeholder = link->resource;
    if (placeholder->definition != nullptr || placeholder->node != nullptr) {
      npa_log("\tFAILED resource %s already defined", definition.name);
      ERR_FATAL(nullptr);
    }
  } else {
    placeholder = npa_new_placeholder();
    npa_add_name_link(definition.name, placeholder);
  }
  placeholder->node = node;
  // The placeholder keeps the initial state while the node waits. make_resource copies it to the
  // real resource, and npa_create_node hands it to the driver.
  placeholder->request_state = initial_state;
}

// Every client type the node's dependencies use.
uint32_t dependency_types(const npa_node_definition* node) {
  uint32_t types = 0;
  for (uint32_t i = 0; i < node->dependency_count; ++i) {
    // An existence-only dependency gets no client, so it must not add to the mask that decides on
    // flags and buffers.
    if (node->dependencies[i].client_type != NPA_NO_CLIENT) {
      types |= node->dependencies[i].client_type;
    }
  }
  return types;
}

uint32_t* vector_buffer(uint32_t max) {
  // The bound is in elements and keeps the byte count from wrapping. With a 32-bit size_t,
  // 0x40000000 elements would come to 0 bytes.
  NPA_CHECK(max <= SIZE_MAX / sizeof(uint32_t));
  return max == 0 ? nullptr : static_cast<uint32_t*>(tp::npa::heap_take(max * sizeof(uint32_t)));
}

// The vector buffers of a vector resource.
void make_vectors(npa_resource* resource, uint32_t dependency_types) {
  const npa_resource_definition* definition = resource->definition;
  const uint32_t supported = resource->active_plugin->supported_clients;
  const uint32_t max = definition->max;
  // The identity plugin copies each request into the buffer of its client type and then points
  // state_vector at it, so the types need separate buffers and state_vector gets none here.
  if (resource->active_plugin == &npa_identity_plugin) {
    if (supported & NPA_CLIENT_VECTOR) resource->required_vector = vector_buffer(max);
    if (supported & NPA_CLIENT_SUPPRESSIBLE_VECTOR) {
      resource->suppressible_vector = vector_buffer(max);
    }
    if (supported & NPA_CLIENT_SUPPRESSIBLE2_VECTOR) {
      resource->suppressible2_vector = vector_buffer(max);
    }
    return;
  }
  // For other plugins the state, required and record vectors start as one shared buffer. The tests
  // below split off a separate one where suppressible types are in play.
  resource->state_vector = vector_buffer(max);
  resource->required_vector = resource->state_vector;
  resource->record_vector = resource->state_vector;
  // Reads an attribute that make_resource may have just set from the plugin's supported clients,
  // so that step has to come before this call.
  if (definition->attributes & NPA_RESOURCE_SUPPRESSIBLE_CLIENTS) {
    resource->required_vector = vector_buffer(max);
  }
  if (dependency_types & NPA_CLIENT_SUPPRESSIBLE_VECTOR) {
    resource->suppressible_vector = vector_buffer(max);
  }
  if (supported & NPA_CLIENT_SUPPRESSIBLE2_VECTOR) {
    resource->record_vector = vector_buffer(max);
    if (dependency_types & NPA_CLIENT_SUPPRESSIBLE2_VECTOR) {
      resource->suppressible2_vector = vector_buffer(max);
    }
  }
}

// Makes the resource of definition `i` and hands it to the definition.
npa_resource* make_resource(npa_node_definition* node, uint32_t i, CoreMutex* node_lock,
                            uint32_t dependency_types) {
  // Builds the resource completely but does not link its name. Until npa_add_name_link runs, the
  // name still leads to the placeholder, from which the initial state is taken.
  npa_resource_definition* definition = &node->resources[i];
  const npa_resource* placeholder = defined_placeholder(definition->name);
  const npa_resource_plugin* plugin = definition->plugin;
  NPA_CHECK(plugin != nullptr);
  // A plugin may supply one of the two create functions or neither, but not both.
  NPA_CHECK(plugin->create_client_fcn == nullptr || plugin->create_client_ex_fcn == nullptr);

  auto* resource = tp::npa::take_record<npa_resource>(&npa_pools.resources);
  resource->definition = definition;
  resource->active_plugin = plugin;
  resource->active_max = definition->max;
  resource->node = node;
  resource->node_lock = node_lock;
  resource->internals = tp::npa::take_record<npa_resource_internals>(&npa_pools.internals);
  resource->event_lock = npa_graph.event_lock;
  resource->log = npa_graph.log;

  const uint32_t supported = plugin->supported_clients;
  if (supported & kSuppressibleTypes) definition->attributes |= NPA_RESOURCE_SUPPRESSIBLE_CLIENTS;
  // The skip test in request processing reads these dependency flags: a changed suppressible value
  // forces the driver to run when a dependency of the node uses that type.
  if (dependency_types & kSuppressibleTypes) {
    resource->internals->flags |= NPA_INTERNAL_SUPPRESSIBLE_DEPENDENCY;
  }
  if (dependency_types & kSuppressible2Types) {
    resource->internals->flags |= NPA_INTERNAL_SUPPRESSIBLE2_DEPENDENCY;
  }
  if (supported & kSuppressible2Types) {
    resource->internals->flags |= NPA_INTERNAL_SUPPRESSIBLE2_PLUGIN;
  }
  if (definition->attributes & NPA_RESOURCE_VECTOR_STATE) {
    make_vectors(resource, dependency_types);
    // For a vector the scalar state can be a mere element count, so new elements of the same
    // length would look like no change. The driver therefore has to run on each request.
    definition->attributes |= NPA_RESOURCE_DRIVER_UNCONDITIONAL;
  }
  if (definition->attributes & NPA_RESOURCE_DRIVER_UNCONDITIONAL) {
    // Running once adds nothing when the driver runs unconditionally, so the one-time flag is
    // dropped.
    definition->attributes &= ~NPA_RESOURCE_RUN_DRIVER_ONCE;
  }
  definition->attributes |= NPA_RESOURCE_CREATED;
  definition->handle = resource;
  resource->request_state = placeholder->request_state;
  resource->index = i;
  return resource;
}

}  // namespace

// Null initial_states means 0 for each resource; otherwise the array needs resource_count entries.
// The node is kept by pointer and may still be waiting on return, so it must outlive this call.
void npa_define_node(npa_node_definition* node, const uint32_t* initial_states,
                     npa_callback callback, void* context) {
  NPA_CHECK(node != nullptr && tp::npa::name_fits(node->name));
  NPA_CHECK(node->resources != nullptr && node->resource_count != 0);
  npa_log(
      "npa_define_node (node: 0x%08x) (node_name: \"%s\") (resource count: %d) (dependency "
      "count: %d)",
      tp::address_word(node), node->name, node->resource_count, node->dependency_count);
  {
    // One lock scope covers the whole loop, so other threads see either none or all of the node's
    // resource names defined.
    CoreLockScope lock(npa_graph.lock);
    for (uint32_t i = 0; i < node->resource_count; ++i) {
      define_resource_name(node, node->resources[i],
                           initial_states != nullptr ? initial_states[i] : 0);
    }
  }
  for (uint32_t i = 0; i < node->dependency_count; ++i) {
    npa_log("\tnode dependency (node: 0x%08x) (node_name: \"%s\") (dependency: \"%s\")",
            tp::address_word(node), node->name, node->dependencies[i].name);
  }
  auto* record = tp::npa::take_record<npa_define_record>(&npa_pools.records);
  *record = npa_define_record{callback, context, node, 0};
  // The first scan is a direct call in the role of the callback. It may create the node and free
  // the record, so the record must not be used after this line.
  npa_node_dependency_cb(record, 0, nullptr, 0);
  // If the node was created, its placeholders are now retired, and draining them wakes the nodes
  // that waited for its resources.
  npa_drain_placeholders();
}

// Resumes the scan at the stored index and either waits for the next missing name or creates the
// node. With two missing dependencies it stops at index 0 and stores 1, then stops at index 1 and
// stores 2; the third call finds nothing left and creates the node.
void npa_node_dependency_cb(void* context, uint32_t, void*, uint32_t) {
  auto* record = static_cast<npa_define_record*>(context);
  npa_node_definition* node = record->node;
  uint32_t i = record->dependency_index;
  while (i < node->dependency_count && npa_resource_exists(node->dependencies[i].name)) ++i;
  if (i < node->dependency_count) {
    const char* missing = node->dependencies[i].name;
    npa_log("\tnode waiting on resource (node: \"%s\") (resource: \"%s\")", node->name, missing);
    // Must be stored before the registration below. If another thread has created the resource
    // meanwhile, the callback runs at once, re-enters this function with the same record and may
    // free it.
    record->dependency_index = i + 1;
    npa_resources_available_cb(missing, npa_node_dependency_cb, record);
    return;
  }
  // Called for its checks alone: it stops the domain if the first resource has already been
  // created, before any client is made.
  defined_placeholder(node->resources[0].name);
  npa_create_node(node, record);
  // npa_create_node reads the callback and context from the record, so it is freed last.
  CorePool_Free(&npa_pools.records, record);
}

// The order matters: clients for the dependencies first, because drivers may use them, then all
// resources, then the driver calls, then the names, and the definition callback at the end.
void npa_create_node(npa_node_definition* node, npa_define_record* record) {
  npa_log("npa_create_node (node: 0x%08x) (node_name: \"%s\")", tp::address_word(node), node->name);
  CoreMutex* node_lock =
      CoreMutex_Create((node->attributes & NPA_NODE_NO_LOCK) != 0 ? CORE_MUTEX_TYPE_NULL : 0, 0);
  NPA_CHECK(node_lock != nullptr);

  for (uint32_t i = 0; i < node->dependency_count; ++i) {
    npa_node_dependency& dependency = node->dependencies[i];
    // Stays null for an existence-only dependency, so a driver must not expect a client there.
    dependency.handle = nullptr;
    if (dependency.client_type == NPA_NO_CLIENT) continue;
    dependency.handle =
        npa_create_sync_client(dependency.name, node->name, dependency.client_type, 0, nullptr);
    NPA_CHECK(dependency.handle != nullptr);
  }

  const uint32_t types = dependency_types(node);
  // All resources exist before the first driver call, so a driver that serves several of them
  // finds each handle set.
  for (uint32_t i = 0; i < node->resource_count; ++i) make_resource(node, i, node_lock, types);

  // The creation client: type RESERVED1, no requests of its own.
  npa_client creation_client{};
  creation_client.type = NPA_CLIENT_RESERVED1;
  for (uint32_t i = 0; i < node->resource_count; ++i) {
    npa_resource* resource = node->resources[i].handle;
    const uint32_t initial_state = resource->request_state;
    // The driver is called directly, without plugin or skip test, and what it returns becomes the
    // active state.
    npa_update_active_state(resource, node->driver_fcn(resource, &creation_client, initial_state));
    npa_log(
        "\tcreated resource (resource_name: \"%s\") (resource: 0x%08x) (initial state: %d) "
        "(active state: %d)",
        node->resources[i].name, tp::address_word(resource), initial_state, resource->active_state);
    // Cleared after the update, which still needs it for the headroom: an initial state of 42 with
    // a max of 100 gives -58.
    resource->request_state = 0;
  }
  for (uint32_t i = 0; i < node->resource_count; ++i) {
    // This retires the placeholder but runs none of its waiting callbacks; they run in the drain
    // at the end of npa_define_node.
    npa_add_name_link(node->resources[i].name, node->resources[i].handle);
  }
  // Runs before the drain, so a node's creation is reported before that of the nodes waiting for
  // it.
  if (record->callback != nullptr) {
    record->callback(record->context, 0, const_cast<char*>(node->name),
                     tp::npa::name_length(node->name));
  }
  npa_log("\tend npa_create_node (node: 0x%08x) (node_name: \"%s\")", tp::address_word(node),
          node->name);
}
