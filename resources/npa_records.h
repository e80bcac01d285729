// The records of the resource graph: node and resource definitions, the
// resources and placeholders made from them, clients, plugins, name links,
// pending definitions, events and the work items of the two work loops.
//
// Only the domain reads these records, so they keep their natural layout on
// every host (pointer-sized fields where a word holds an address); the field
// order is the system's own.  Definitions are the definer's: they must live
// for the run, and the framework writes into them (the handle word of a
// resource definition, some resource attribute bits).  Every name is a
// NUL-terminated text of at most 63 characters and must also live for the
// run: log lines keep a reference to it, not a copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/core.h"

struct npa_resource;
struct npa_client;
struct npa_name_link;
struct npa_query_result;

// Names are at most 63 characters; they are compared over at most 64.
inline constexpr size_t NPA_MAX_NAME_LENGTH = 63;
inline constexpr size_t NPA_NAME_COMPARE_LENGTH = 64;

// ---------------------------------------------------------------- client types

// One bit each; npa_client_type_name gives the name of each.
inline constexpr uint32_t NPA_CLIENT_RESERVED1 = 0x1;  // the creation-time client
inline constexpr uint32_t NPA_CLIENT_RESERVED2 = 0x2;
inline constexpr uint32_t NPA_CLIENT_CUSTOM1 = 0x4;
inline constexpr uint32_t NPA_CLIENT_CUSTOM2 = 0x8;
inline constexpr uint32_t NPA_CLIENT_CUSTOM3 = 0x10;
inline constexpr uint32_t NPA_CLIENT_CUSTOM4 = 0x20;
inline constexpr uint32_t NPA_CLIENT_REQUIRED = 0x40;
inline constexpr uint32_t NPA_CLIENT_ISOCHRONOUS = 0x80;
inline constexpr uint32_t NPA_CLIENT_IMPULSE = 0x100;
inline constexpr uint32_t NPA_CLIENT_LIMIT_MAX = 0x200;
inline constexpr uint32_t NPA_CLIENT_VECTOR = 0x400;
inline constexpr uint32_t NPA_CLIENT_SUPPRESSIBLE = 0x800;
inline constexpr uint32_t NPA_CLIENT_SUPPRESSIBLE_VECTOR = 0x1000;
inline constexpr uint32_t NPA_CLIENT_CUSTOM5 = 0x2000;
inline constexpr uint32_t NPA_CLIENT_CUSTOM6 = 0x4000;
inline constexpr uint32_t NPA_CLIENT_SUPPRESSIBLE2 = 0x8000;
inline constexpr uint32_t NPA_CLIENT_SUPPRESSIBLE2_VECTOR = 0x10000;

// A dependency of this type waits for its resource to exist and makes no
// client.
inline constexpr uint32_t NPA_NO_CLIENT = 0x7FFFFFFF;

// ---------------------------------------------------------------- attribute bits

// Node attributes.
inline constexpr uint32_t NPA_NODE_NO_LOCK = 0x1;  // resources share the null lock

// Resource attributes, kept in the resource definition.
inline constexpr uint32_t NPA_RESOURCE_DRIVER_UNCONDITIONAL = 0x1;  // driver on every request
inline constexpr uint32_t NPA_RESOURCE_SINGLE_CLIENT = 0x2;  // one client of each type at most
inline constexpr uint32_t NPA_RESOURCE_VECTOR_STATE = 0x4;   // requests carry u32 arrays
inline constexpr uint32_t NPA_RESOURCE_REMOTE = 0x10;
inline constexpr uint32_t NPA_RESOURCE_REMOTE_NOT_CREATED = 0x40;
inline constexpr uint32_t NPA_RESOURCE_SUPPRESSIBLE_CLIENTS = 0x80;  // set by creation
inline constexpr uint32_t NPA_RESOURCE_RUN_DRIVER_ONCE = 0x200;      // driver on the next request
inline constexpr uint32_t NPA_RESOURCE_CREATED = 0x1000;             // set by creation
inline constexpr uint32_t NPA_RESOURCE_IMPULSE_RUNS_DRIVER = 0x2000;
inline constexpr uint32_t NPA_RESOURCE_TIME_REQUESTS = 0x4000;  // keep request durations

// Resource internals flags.
inline constexpr uint32_t NPA_INTERNAL_SUPPRESSIBLE_DEPENDENCY = 0x1;
inline constexpr uint32_t NPA_INTERNAL_SUPPRESSIBLE2_DEPENDENCY = 0x2;
inline constexpr uint32_t NPA_INTERNAL_SUPPRESSIBLE2_PLUGIN = 0x4;
inline constexpr uint32_t NPA_INTERNAL_PRE_CHANGE_EVENTS = 0x8;
inline constexpr uint32_t NPA_INTERNAL_POST_CHANGE_EVENTS = 0x10;

// Client request flags.
inline constexpr uint32_t NPA_REQUEST_REARM = 0x1;              // back to the first-request form
inline constexpr uint32_t NPA_REQUEST_SECOND_STATISTICS = 0x2;  // durations in the second pair
inline constexpr uint32_t NPA_REQUEST_ASYNC_PROCESSED = 0x100;  // processed on the request loop

// ---------------------------------------------------------------- functions

// What every graph callback looks like: event type 0 and the name with its
// length for "this name now leads to a created resource".
using npa_callback = void (*)(void* context, uint32_t event_type, void* data, uint32_t data_size);

// A node's driver: given the state to apply, returns the new active state.
using npa_resource_driver_fcn = uint32_t (*)(npa_resource* resource, npa_client* client,
                                             uint32_t state);

// A request operation: issues the client's pending request; `changed` is
// nonzero when it differs from the client's previous one.
using npa_request_fcn = void (*)(npa_client* client, int changed);

using npa_resource_query_fcn = uint32_t (*)(npa_resource* resource, uint32_t id,
                                            npa_query_result* result);
using npa_link_query_fcn = uint32_t (*)(npa_name_link* link, uint32_t id, npa_query_result* result);

// ---------------------------------------------------------------- plugins

// How a resource folds a client's request into its request state, and which
// client types it accepts.  A plugin has at most one of the two create
// operations.
struct npa_resource_plugin {
  // The resource's new request state for the request in the client's next
  // work slot.  Runs with the resource lock held.
  uint32_t (*update_fcn)(npa_resource* resource, npa_client* client);
  uint32_t supported_clients;  // mask of client types
  void (*create_client_fcn)(npa_client* client);
  void (*destroy_client_fcn)(npa_client* client);
  // Called instead of create_client_fcn when present; nonzero refuses.
  uint32_t (*create_client_ex_fcn)(npa_client* client, uint32_t value, void* data);
  const void* reserved[2];  // words of the record that nothing here reads
  // The extra word of the pre- and post-change custom events.
  uint32_t (*get_custom_data_fcn)(npa_resource* resource, uint32_t custom_event_type);
};

// ---------------------------------------------------------------- definitions

struct npa_node_dependency {
  const char* name;
  uint32_t client_type;  // or NPA_NO_CLIENT
  npa_client* handle;    // written by creation
};

struct npa_resource_definition {
  const char* name;
  const char* units;
  uint32_t max;
  const npa_resource_plugin* plugin;
  uint32_t attributes;  // NPA_RESOURCE_*; written under the resource lock once created
  uintptr_t data;       // the definer's word
  npa_resource_query_fcn query_fcn;
  npa_link_query_fcn link_query_fcn;
  npa_resource* handle;  // the created resource
};

struct npa_node_definition {
  const char* name;
  npa_resource_driver_fcn driver_fcn;
  uint32_t attributes;  // NPA_NODE_*
  void* data;           // the definer's word
  uint32_t dependency_count;
  npa_node_dependency* dependencies;
  uint32_t resource_count;  // at least 1
  npa_resource_definition* resources;
};

// ---------------------------------------------------------------- resources

struct npa_event;
struct npa_event_header;

struct npa_resource_internals {
  uint32_t flags;  // NPA_INTERNAL_*
  uint32_t spare;
  // Longest request duration (ticks) and request count; [0] for clients
  // without NPA_REQUEST_SECOND_STATISTICS, [1] for those with it.  Guarded by
  // the resource lock.
  uint64_t longest_ticks[2];
  uint64_t requests[2];
};

// A resource, or a placeholder (no definition) that stands for a name not
// created yet.  Fields below `node` are guarded by `node_lock` once the
// resource is linked under its name.
struct npa_resource {
  npa_resource_definition* definition;  // null for a placeholder
  npa_node_definition* node;            // null for a bare placeholder
  uint32_t index;                       // position in its node, from 0
  npa_client* clients;                  // newest first
  union {
    npa_event_header* event_header;  // a created resource's events
    npa_event* waiting_events;       // a placeholder's resource-available events
  };
  const npa_resource_plugin* active_plugin;
  uint32_t request_state;  // between definition and creation: the initial state
  uint32_t active_state;
  uint32_t required_state;
  uint32_t suppressible_state;
  uint32_t suppressible2_state;
  uint32_t latest_value;  // last REQUIRED or SUPPRESSIBLE value
  uint32_t* state_vector;
  uint32_t* required_vector;
  uint32_t* suppressible_vector;
  uint32_t* suppressible2_vector;
  uint32_t* record_vector;
  uint32_t active_max;
  int32_t active_headroom;  // request state minus active max
  CoreMutex* node_lock;     // shared by the node's resources
  CoreMutex* event_lock;    // the graph's shared event lock until the resource has a header
  npa_resource_internals* internals;
  uint32_t sequence;  // requests in steps of 0x100; the low byte holds flags
  ULogHandle* log;    // where the resource's lines go (npa_set_resource_log)
};

// ---------------------------------------------------------------- clients

// One request: a scalar state, or the length of `vector`.
struct npa_work_request {
  uint32_t state;
  uint32_t* vector;
};

struct npa_async_record {
  npa_callback callback;  // (context, 0, client, 4) after each request
  void* context;
  uint32_t pending_flags;  // request flags of the next request
};

struct npa_client {
  npa_client* prev;  // in the resource's list; guarded by the resource lock
  npa_client* next;
  const char* name;
  const char* resource_name;  // the name the resource was found under
  npa_resource* resource;     // null for clients of marker resources
  uintptr_t resource_data;    // the plugin's word
  uint32_t type;
  npa_work_request work[2];  // the request being processed and the previous one
  npa_work_request pending;  // written by whoever issues a request
  uint32_t index;            // slot of the last processed request
  uint32_t sequence;         // resource sequence at the last request; bit 0: last one unchanged
  npa_async_record* async;   // null for a synchronous client
  ULogHandle* log;
  uint32_t request_attr;  // NPA_REQUEST_* of the request being issued
  npa_request_fcn issue_request;  // through npa_request_operation and npa_set_request_operation
};

// ---------------------------------------------------------------- names

struct npa_name_link {
  npa_name_link* next;
  npa_name_link* prev;
  const char* name;
  npa_resource* resource;
};

// A node definition waiting for its dependencies.
struct npa_define_record {
  npa_callback callback;
  void* context;
  npa_node_definition* node;
  uint32_t dependency_index;  // where the dependency scan resumes
};

// An alias waiting for the resource it names.
struct npa_alias_record {
  npa_callback callback;
  void* context;
  const char* resource_name;
  const char* alias;
};

// The resource-defined subscribers: list nodes whose data points at a
// subscriber.
struct npa_list_node {
  npa_list_node* next;
  void* data;
};
struct npa_subscriber {
  npa_callback callback;
  void* context;
};

// ---------------------------------------------------------------- queries

// Query statuses.
inline constexpr uint32_t NPA_QUERY_SUCCESS = 0;
inline constexpr uint32_t NPA_QUERY_UNSUPPORTED = 1;  // also: a marker resource
inline constexpr uint32_t NPA_QUERY_UNKNOWN_RESOURCE = 2;
inline constexpr uint32_t NPA_QUERY_NULL_POINTER = 3;
inline constexpr uint32_t NPA_QUERY_CLIENT_LIST_TRUNCATED = 4;

// Built-in query ids.
inline constexpr uint32_t NPA_QUERY_CURRENT_STATE = 0;
inline constexpr uint32_t NPA_QUERY_ACTIVE_MAX = 2;
inline constexpr uint32_t NPA_QUERY_RESOURCE_MAX = 3;
inline constexpr uint32_t NPA_QUERY_RESOURCE_DISABLED = 4;
inline constexpr uint32_t NPA_QUERY_REQUEST_STATE = 6;
inline constexpr uint32_t NPA_QUERY_NUM_CLIENTS = 7;
inline constexpr uint32_t NPA_QUERY_CLIENT_LIST = 8;
inline constexpr uint32_t NPA_QUERY_RESOURCE_ATTRIBUTES = 0x400;
inline constexpr uint32_t NPA_QUERY_NODE_ATTRIBUTES = 0x401;

// Result types.
inline constexpr uint8_t NPA_QUERY_TYPE_STATE = 0;
inline constexpr uint8_t NPA_QUERY_TYPE_VALUE = 1;
inline constexpr uint8_t NPA_QUERY_TYPE_REFERENCE = 3;

struct npa_query_result {
  uint8_t type;  // NPA_QUERY_TYPE_*
  uint8_t spare[3];
  uint32_t word;
  uintptr_t value;  // a state, a count, or the address of a client list
};
static_assert(offsetof(npa_query_result, value) == 8);

// One client of a client-list query: its name and its current request.
struct npa_client_list_entry {
  char name[NPA_NAME_COMPARE_LENGTH];
  uint32_t request;
};
static_assert(sizeof(npa_client_list_entry) == 68);

// The caller's list, given through the result's value.
struct npa_client_list {
  uint16_t capacity;  // lowered to the entries filled when fewer were
  uint16_t spare;
  npa_client_list_entry* entries;
  uint16_t count;  // clients that would be listed
};

// ---------------------------------------------------------------- events

// Trigger types: the low 16 bits of an event's type word.
inline constexpr uint32_t NPA_TRIGGER_RESOURCE_AVAILABLE = 0;
inline constexpr uint32_t NPA_TRIGGER_OBSERVER = 1;
inline constexpr uint32_t NPA_TRIGGER_RESERVED_2 = 2;
inline constexpr uint32_t NPA_TRIGGER_CHANGE_EVENT = 3;
inline constexpr uint32_t NPA_TRIGGER_WATERMARK_EVENT = 4;
inline constexpr uint32_t NPA_TRIGGER_THRESHOLD_EVENT = 5;
inline constexpr uint32_t NPA_TRIGGER_TYPE_MASK = 0xFFFF;
// Custom event types are masks with a bit of this set.
inline constexpr uint32_t NPA_CUSTOM_EVENT_BITS = 0xFFF0;
inline constexpr uint32_t NPA_EVENT_PRE_CHANGE = 0x100;
inline constexpr uint32_t NPA_EVENT_POST_CHANGE = 0x200;
inline constexpr uint32_t NPA_EVENT_REQUIRED_STATE = 0x400;
inline constexpr uint32_t NPA_TRIGGER_FIRE_ON_CREATE = 0x20000000;  // a first delivery at once
inline constexpr uint32_t NPA_EVENT_DISARMED = 0x40000000;
inline constexpr uint32_t NPA_EVENT_DESTROYING = 0x80000000;

// Event types handlers are called with, beyond the trigger and custom types.
inline constexpr uint32_t NPA_EVENT_OBSERVED = 1;  // data: the other event
inline constexpr uint32_t NPA_EVENT_HI_WATERMARK = 3;
inline constexpr uint32_t NPA_EVENT_LO_WATERMARK = 4;
inline constexpr uint32_t NPA_EVENT_CHANGE = 5;
inline constexpr uint32_t NPA_EVENT_THRESHOLD_LO = 6;
inline constexpr uint32_t NPA_EVENT_THRESHOLD_NOMINAL = 7;
inline constexpr uint32_t NPA_EVENT_THRESHOLD_HI = 8;

// The size words handlers get: fixed codes of the system's own, not the
// host sizes of the blocks.
inline constexpr uint32_t NPA_EVENT_DATA_SIZE = 12;  // npa_event_data
inline constexpr uint32_t NPA_OBSERVED_EVENT_SIZE = 44;
inline constexpr uint32_t NPA_CUSTOM_DATA_SIZE = 4;  // custom dispatch

struct npa_event {
  npa_event* next;
  uint32_t type;  // trigger or custom type in the low 16 bits
  const char* name;
  npa_resource* resource;
  int32_t low;
  int32_t high;
  npa_callback callback;
  void* context;
  void* remote;
  uintptr_t extra;
};

// The block of change, watermark, threshold and fire-on-create deliveries;
// a required-state event's block has the state in `state` and 0 after it.
struct npa_event_data {
  const char* resource_name;
  uint32_t state;
  int32_t headroom;
};

// The block of pre- and post-change custom events.
struct npa_custom_event_data {
  const char* resource_name;
  uint32_t old_state;
  uint32_t new_state;
  uint32_t custom_data;  // the plugin's word, or 0
};

struct npa_event_header {
  npa_event* events;     // types 2 to 5 and custom events, newest first
  npa_event* observers;  // type 1
  uint32_t change_count;
  uint32_t observer_count;
  uint32_t reserved2_present;
  uint32_t custom_count;
};

// ---------------------------------------------------------------- work items

// Every item of the event work container starts with the function that
// handles it.
using npa_event_item_fcn = void (*)(void* item);

// The largest item of the event work container: a change of a resource's
// active state or headroom.
struct npa_change_item {
  npa_event_item_fcn function;
  npa_resource* resource;
  uint32_t old_active;
  uint32_t new_active;
  int32_t old_headroom;
  int32_t new_headroom;
};

// An item that gives a new event its first delivery.
struct npa_fire_on_create_item {
  npa_event_item_fcn function;
  npa_event* event;
};
static_assert(sizeof(npa_fire_on_create_item) <= sizeof(npa_change_item));

// An item of the request work container: a copy of the client's request.
struct npa_async_request_item {
  npa_client* client;
  npa_work_request request;
  uint32_t flags;
};

// ---------------------------------------------------------------- remote resources

// One resource the root domain offers, as the root fills it in: this side
// points the text and number fields at the entry's name buffer, the root
// writes through them (and may set the driver and data words).
struct npa_remote_resource_def {
  const char* local_resource_name;
  const char* remote_resource_name;
  const char* protocol_type;
  const npa_resource_plugin* plugin;
  npa_resource_driver_fcn driver_fcn;  // selects a pass-through case; never called
  const char* units;
  uint32_t* max;
  uint32_t* attributes;
  uintptr_t data;
  npa_resource* handle;  // the created resource
};

// Where the root writes one offered resource's name, units and numbers.
struct npa_remote_name_buffer {
  char name[64];
  char units[32];
  uint32_t max;
  uint32_t attributes;
};
static_assert(sizeof(npa_remote_name_buffer) == 104);

// The local node of a remote resource (a resource-pool element): its
// resource definition, its node definition and its one dependency, on the
// protocol resource.
struct npa_remote_node_block {
  npa_resource_definition resource;
  npa_node_definition node;
  npa_node_dependency dependency;
};

// A remote resource waiting for the protocol resource; only records the
// framework issued and has not used yet define a node.
struct npa_remote_define_record {
  npa_remote_node_block* block;
  uint32_t initial_state;
  npa_callback callback;
  void* context;
  npa_remote_resource_def* definition;
  npa_remote_define_record* next_issued;
};

// A client's root-side client (kept in the client's plugin word).
struct npa_remote_client_record {
  int handle;
  uint32_t* shared_buffer;  // the root's vector buffer, or null
};

// An event's root-side event (kept in the event's remote word); the event
// thread delivers only to events that have one.
struct npa_remote_event_record {
  int handle;
  npa_event* event;
  npa_remote_event_record* next;
};
