// The remote protocol: the protocol node, whose creation opens "/dev/npa";
// fetching the resources the root offers this process; the driver every
// remote node shares; queries answered by the root.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "resources/npa_remote_internal.h"
#include "tasks/tasks.h"

ERR_FATAL_SOURCE("npa_remote_dak_protocol")

namespace {

using tp::npa::remote::kProtocolName;

constexpr const char* kDevice = "/dev/npa";
constexpr uint32_t kMethodCount = 256;
constexpr uint32_t kMethodFetch = 257;
constexpr uint32_t kMethodResource = 282;
constexpr uint32_t kMethodQuery = 284;
// The protocol resource's name and its terminator.
constexpr size_t kProtocolCompareLength = 19;
constexpr size_t kEventThreadStackBytes = 1024;
constexpr uint32_t kStatusByte = 0xFF;

npa_resource_definition protocol_resource = {
    kProtocolName, "na", 0, &npa_marker_plugin, 0, 0, npa_remote_query_fcn, nullptr, nullptr};
npa_node_definition protocol_node = {"/node/protocol/velo/dak",
                                     npa_remote_driver_fcn,
                                     0,
                                     nullptr,
                                     0,
                                     nullptr,
                                     1,
                                     &protocol_resource};

// The root's definitions of the offered resources, kept for the run.
npa_remote_resource_def* offered_definitions = nullptr;
uint32_t offered_count = 0;

void open_device() {
  const int handle = velo_dak_open(kDevice);
  NPA_CHECK(handle > 0);
  npa_graph.dak_handle = static_cast<uintptr_t>(handle);
}

// Points each definition at its name buffer, for the root to fill.
void point_at_buffers(npa_remote_resource_def* definitions, npa_remote_name_buffer* buffers,
                      uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    npa_remote_resource_def& d = definitions[i];
    npa_remote_name_buffer& b = buffers[i];
    d.local_resource_name = b.name;
    d.remote_resource_name = b.name;
    d.protocol_type = kProtocolName;
    d.plugin = &npa_remote_plugin;
    d.units = b.units;
    d.max = &b.max;
    d.attributes = &b.attributes;
  }
}

// The root's texts are read within their fields: a name that fills its 64
// bytes has no room for its end and is refused; units are cut to 31.
void bound_root_texts(npa_remote_name_buffer* buffer) {
  NPA_CHECK(strnlen(buffer->name, sizeof buffer->name) < sizeof buffer->name);
  buffer->units[sizeof buffer->units - 1] = '\0';
}

void fetch_offered_resources() {
  const int handle = tp::npa::remote::dak_handle();
  NPA_CHECK(handle > 0);
  const int pid = velo_getpid();
  uint32_t count = 0;
  NPA_CHECK(velo_dak_handle_invoke(handle, kMethodCount, pid, &count) == 0);
  if (count == 0) return;
  constexpr size_t kEntryBytes = sizeof(npa_remote_resource_def) + sizeof(npa_remote_name_buffer);
  NPA_CHECK(count <= SIZE_MAX / kEntryBytes);
  auto* definitions = static_cast<npa_remote_resource_def*>(
      tp::npa::heap_take(count * sizeof(npa_remote_resource_def)));
  auto* buffers = static_cast<npa_remote_name_buffer*>(
      tp::npa::heap_take(count * sizeof(npa_remote_name_buffer)));
  offered_definitions = definitions;
  offered_count = count;
  point_at_buffers(definitions, buffers, count);
  NPA_CHECK(velo_dak_handle_invoke(handle, kMethodFetch, pid, count, definitions) == 0);
  for (uint32_t i = 0; i < count; ++i) {
    bound_root_texts(&buffers[i]);
    // The root may count more resources than it fills: an entry it left
    // without a name is no resource.
    if (buffers[i].name[0] == '\0') {
      npa_log("\tFAILED npa_remote_init: \"/dev/npa\" gave no name to resource %d of %d", i + 1,
              count);
      continue;
    }
    npa_remote_define_resource_cb(&definitions[i], 0, nullptr, nullptr);
    (void)npa_create_custom_event(definitions[i].local_resource_name, "npa_dak",
                                  NPA_TRIGGER_OBSERVER, npa_remote_event_cb, nullptr);
  }
}

void start_event_thread() {
  char name[16];
  NPA_CHECK(snprintf(name, sizeof name, "npadak_evth%d", velo_getpid()) > 0);
  const auto priority = static_cast<uint16_t>(npa_target_config.words[NPA_CFG_EVENT_PRIORITY]);
  void* stack = nullptr;
  NPA_CHECK(tp::tasks::start_client_thread(name, priority, kEventThreadStackBytes,
                                           npa_remote_event_thread, &stack) == 0);
}

}  // namespace

int tp::npa::remote::dak_handle() {
  return static_cast<int>(npa_graph.dak_handle);
}

void npa_remote_init() {
  npa_define_node(&protocol_node, nullptr, nullptr, nullptr);
  fetch_offered_resources();
  start_event_thread();
}

npa_remote_resource_def* npa_remote_offered(uint32_t* count) {
  *count = offered_count;
  return offered_definitions;
}

uint32_t npa_remote_driver_fcn(npa_resource* resource, npa_client* client, uint32_t state) {
  if (client->type != NPA_CLIENT_RESERVED1) return state;
  npa_resource_definition* definition = resource->definition;
  if (strncmp(definition->name, kProtocolName, kProtocolCompareLength) == 0) {
    open_device();
    return state;
  }
  int handle = 0;
  NPA_CHECK(velo_dak_handle_invoke(tp::npa::remote::dak_handle(), kMethodResource,
                                   definition->name, tp::npa::name_length(definition->name),
                                   &handle) == 0);
  definition->data = static_cast<uintptr_t>(handle);
  resource->active_plugin = &npa_remote_plugin;
  return state;
}

uint32_t npa_remote_query_fcn(npa_resource* resource, uint32_t id, npa_query_result* result) {
  NPA_CHECK(resource != nullptr && result != nullptr);
  if (resource->definition == &protocol_resource) {
    // Only a record the framework issued defines a node; everything else
    // asked of the protocol resource gets the built-in answer.
    auto* record = reinterpret_cast<npa_remote_define_record*>(result->value);
    if (id != NPA_QUERY_NODE_ATTRIBUTES || !tp::npa::remote::take_issued(record)) {
      return NPA_QUERY_UNSUPPORTED;
    }
    npa_define_node(&record->block->node, &record->initial_state, npa_remote_node_created_cb,
                    record);
    return NPA_QUERY_SUCCESS;
  }
  const auto handle = static_cast<int>(resource->definition->data);
  int answer;
  if (id == NPA_QUERY_CLIENT_LIST) {
    auto* list = reinterpret_cast<npa_client_list*>(result->value);
    NPA_CHECK(list != nullptr && list->entries != nullptr);
    result->type = NPA_QUERY_TYPE_REFERENCE;
    answer = velo_dak_handle_invoke(handle, kMethodQuery, id, result, list, list->entries,
                                    &list->count);
  } else {
    answer = velo_dak_handle_invoke(handle, kMethodQuery, id, result, 0, 0, 0);
  }
  NPA_CHECK(answer >= 0);
  return static_cast<uint32_t>(answer) & kStatusByte;
}
