// resources/: the resource graph framework (prefix npa_).
//
// A graph of named resources grouped into nodes: each node has one driver,
// the dependencies it waits for and the resources it defines; clients place
// requests on resources, and a plugin per resource folds the requests into
// the state the driver applies.  The framework starts in run-control init
// group 1 (npa_init) with its two work loops, "NPA_ASYNC_EVENT_WL" and
// "NPA_ASYNC_REQUEST_WL", three built-in nodes: "/dev/null",
// "/core/mutex/lockless_mode" and "/npa/in_stm", and the resources the root
// domain offers through "/dev/npa" (remote resources, with their event
// thread "npadak_evth<pid>").
//
// - npa_records.h: the records (definitions, resources, clients, plugins,
//   links, events, work items) and their constants.
// - npa_graph.h: the target configuration, the graph state and the pools.
// - The entries below: start-up, nodes and names, clients and requests,
//   plugins, events, queries, aliases, resource logs and remote resources.
//
// Every name handed to the framework (node, resource, client and event
// names) must live for the run.  Log lines keep a reference to names in the
// program image; lines naming anything else (the root's names of remote
// resources) are formatted when written.
//
// What the code the graph calls may call back (the graph's locks are
// recursive for their holder; see npa_graph.h for their order):
// - Drivers and plugins run under the lock of their node (with a request's
//   client; with the creation client no framework lock is held): every
//   entry, those that look names up included, but no request on their own
//   node, nor on a node whose driver requests on it.
// - Change, watermark, threshold and first-delivery handlers run on
//   "NPA_ASYNC_EVENT_WL", and resource-available, definition, alias and
//   async-request callbacks on the thread that caused them, all with no
//   framework lock held: every entry, requests on their own resource
//   included.
// - Custom-event handlers (0x100, 0x200, 0x400) run inside request
//   processing, under the node lock and the resource's event lock: the same
//   as drivers.  Observer handlers run under the resource's event lock on
//   the thread that makes an event: every entry but a request on that node
//   (or on a node whose driver requests on it) and a new event on that
//   resource.
//
// Needs: the locks, pools, ring logs and work queues of core/, the device
// layer's start-up (devaccess/), client threads and fetch back-off
// (tasks/), dak (platform/) and the fatal path (base/fatal.h).  Every
// failed check ends the domain with a descriptor of file and line only.
// Context: any thread once npa_init has run, unless an entry says otherwise.
#pragma once

#include <cstdint>

#include "resources/npa_graph.h"
#include "resources/npa_records.h"

// ---------------------------------------------------------------- start-up

// Starts the framework (run-control init group 1); returns at once when it
// has started before.  Context: the run-control thread.
void npa_init();

// Handler of the event work container: calls the function the item begins
// with.  Fatal: a null item or function.
void npa_async_event_handler(void* item);

// Handler of the request work container: processes the client's request the
// item carries, on "NPA_ASYNC_REQUEST_WL".  Fatal: a null item or client.
void npa_async_request_handler(void* item);

// Driver of "/npa/in_stm": a state of 0 from any client but the creation
// client wakes the event work loop (when the target has one), so that the
// change events held back meanwhile run.  Returns the state.
uint32_t npa_in_stm_driver(npa_resource* resource, npa_client* client, uint32_t state);

// Definition callback of "/npa/in_stm": keeps its resource in npa_graph.
void npa_in_stm_defined_cb(void* context, uint32_t event_type, void* data, uint32_t data_size);

// ---------------------------------------------------------------- nodes and names

// Defines `node`: names its resources at once (as placeholders) and creates
// it as soon as every dependency exists, then calls `callback` (may be null)
// with (context, 0, node name, its length).  `initial_states` (may be null:
// all 0) holds one state per resource.  The node stays the caller's and must
// live for the run.  Fatal: a null node, a node name over 63 characters, no
// resources, a resource name already defined.
void npa_define_node(npa_node_definition* node, const uint32_t* initial_states,
                     npa_callback callback, void* context);

// Pending-record callback: scans the node's dependencies from where it
// stopped, waits for the first missing one, or creates the node.
void npa_node_dependency_cb(void* record, uint32_t event_type, void* data, uint32_t data_size);

// Creates the node's resources, without the graph lock (the names are
// linked last, each under it).
void npa_create_node(npa_node_definition* node, npa_define_record* record);

// Calls `callback` (context, 0, name, length of name) once `name` leads to a
// created resource: before returning when it already does, else when the
// resource is created (on the creating thread).  Fatal: a null name or
// callback; waiting when the target has no event support.
void npa_resources_available_cb(const char* name, npa_callback callback, void* context);

// Links `resource` under `name`.  Fatal: a null name or resource, a name
// already linked to a created resource.
void npa_add_name_link(const char* name, npa_resource* resource);

// The link of `name`, or null.
npa_name_link* npa_find_name_link(const char* name);

// The created resource `name` leads to, or null.
npa_resource* npa_find_defined_resource(const char* name);

// The link of `name` when it leads to a created resource, else null.
npa_name_link* npa_resource_exists(const char* name);

// A fresh, zero-filled placeholder with its own lock.
npa_resource* npa_new_placeholder();

// Runs the waiting callbacks of replaced placeholders and frees them.
void npa_drain_placeholders();

// ---------------------------------------------------------------- clients and requests

// The name of a client type ("NPA_CLIENT_REQUIRED"), or null for a value
// that is not exactly one type.
const char* npa_client_type_name(uint32_t type);

// Makes a client of `type` on the resource `resource_name` leads to, issuing
// its requests with `first_request` (npa_first_sync_request or
// npa_async_complete_cb).  `value` and `data` go to the plugin's
// create-with-values operation.  Returns null (after a log line, except for
// a type without a name) when the resource does not exist, does not take the
// type, already has its one client of the type, or its plugin refuses.
// Fatal: a client name that is null or over 63 characters.
npa_client* npa_new_client(const char* resource_name, const char* client_name, uint32_t type,
                           uint32_t value, void* data, npa_request_fcn first_request);

// npa_new_client for a synchronous client, between its two log lines.
npa_client* npa_create_sync_client(const char* resource_name, const char* client_name,
                                   uint32_t type, uint32_t value, void* data);

// Request operations.  The issuer writes the client's pending request (and
// the request flags: request_attr for a synchronous client, the async
// record's pending_flags for an asynchronous one), then calls the client's
// request operation (npa_request_operation) with `changed` nonzero when the
// request differs from the client's previous one.  The request work loop
// moves an asynchronous client back to its first operation (re-arm) while
// the issuer may be reading or replacing it, so the operation is read and
// written only through these two.
inline npa_request_fcn npa_request_operation(const npa_client* client) {
  return __atomic_load_n(&client->issue_request, __ATOMIC_ACQUIRE);
}
inline void npa_set_request_operation(npa_client* client, npa_request_fcn operation) {
  __atomic_store_n(&client->issue_request, operation, __ATOMIC_RELEASE);
}
void npa_first_sync_request(npa_client* client, int changed);
void npa_submit_request(npa_client* client, int changed);
void npa_async_complete_cb(npa_client* client, int changed);
void npa_post_async_request(npa_client* client, int changed);

// Processes the request in the client's next work slot: plugin, driver (or
// not), statistics, sequence, log line, async callback.  Fatal: a null
// client or resource.
void npa_process_request(npa_client* client);

// ---------------------------------------------------------------- plugins

uint32_t npa_identity_update_fcn(npa_resource* resource, npa_client* client);
uint32_t npa_null_update_fcn(npa_resource* resource, npa_client* client);
uint32_t npa_marker_update_fcn(npa_resource* resource, npa_client* client);
void npa_no_client_create_fcn(npa_client* client);

extern const npa_resource_plugin npa_identity_plugin;
extern const npa_resource_plugin npa_null_plugin;
extern const npa_resource_plugin npa_marker_plugin;

// ---------------------------------------------------------------- events

// The logged name of a trigger type.
const char* npa_event_trigger_name(uint32_t trigger);

// Makes an event of trigger type `trigger` (low 16 bits; 0x20000000 asks a
// change event for a first delivery of the current state) on
// `resource_name`.  Type 0 (resource available) waits on a name linked but
// not created yet, and on a created name calls back (context, 0, name, its
// length) before returning, as npa_resources_available_cb does; the others
// need a created resource: 1 observes the resource's other
// events (replayed at once), 2 may exist once, 3 delivers active-state
// changes, 4 (watermark) and 5 (threshold) are made disarmed.  Returns null
// after a log line when the name is unknown, the target has no event
// support or the resource is a marker.  Fatal: an event name over 63
// characters, a null callback, a second type-2 event, an unknown type.
npa_event* npa_new_event(const char* resource_name, const char* event_name, uint32_t trigger,
                         npa_callback callback, void* context);

// Makes a custom event (a type with a bit of 0xFFF0; other types go to
// npa_new_event) on the created resource `resource_name`, or unattached
// when it is null.  0x100 events turn on the pre-change dispatch of request
// processing, 0x200 and 0x400 the post-change one.  Fatal: an event name
// over 63 characters, a null callback, a name that does not lead to a
// created resource, a first delivery asked for an unattached event.
npa_event* npa_create_custom_event(const char* resource_name, const char* event_name, uint32_t type,
                                   npa_callback callback, void* context);

// Stores the active state and the headroom (request state minus active max)
// and queues a change item when they moved and the resource has change
// events.
void npa_update_active_state(npa_resource* resource, uint32_t active_state);

// Queues a change item for `resource` when it has change events and the
// active state or headroom moved.  Call with the resource lock held.
void npa_queue_change_item(npa_resource* resource, uint32_t old_active, int32_t old_headroom);

// Event work items: a change of a resource, and the first delivery of a
// new event.  Fatal: a missing resource, header or event.
void npa_event_dispatch(void* change_item);
void npa_fire_on_create(void* fire_on_create_item);

// Calls (context, `mask`, data, 4) for each event of `resource` that is not
// being destroyed and whose type shares a bit with `mask`.  Runs the
// handlers with the event lock held.  Fatal: a null resource.
void npa_dispatch_custom_event(npa_resource* resource, uint32_t mask, void* data);

// The pre-change (0x100) and post-change (0x200) dispatches with their
// block.
void npa_dispatch_pre_change_event(npa_resource* resource, npa_custom_event_data* data);
void npa_dispatch_post_change_event(npa_resource* resource, npa_custom_event_data* data);

// Observer notification: an observer `event` is told about every armed
// event of the resource, any other event is told to every observer.
// `held`: the caller holds the resource's event lock.  Fatal: a resource
// without an event header.
void npa_event_call_handlers(npa_resource* resource, npa_event* event, bool held);

// ---------------------------------------------------------------- aliases

// What a placeholder's node points at while it stands for an alias waiting
// for its resource; such a name cannot be defined as a resource.
extern npa_node_definition npa_aliased_node_def;

// Makes `alias` a second name of the resource `resource_name` leads to, at
// once or when that resource is created, then calls `callback` (may be
// null) with (context, 0, alias, length of alias).  Clients made through
// the alias keep the alias as their resource name.  Fatal: a null name or
// alias, an alias over 63 characters, an alias that names anything but a
// bare placeholder.
void npa_alias_resource(const char* resource_name, const char* alias, npa_callback callback,
                        void* context);

// Resource-available callback of a waiting alias (the record).  Fatal: a
// null record, a name other than the record's resource name.
void npa_alias_resource_cb(void* record, uint32_t event_type, void* data, uint32_t data_size);

// ---------------------------------------------------------------- queries and markers

// The two marker resources ("marker resource", "global marker resource"):
// never linked under a name; they refuse events and answer no query.
extern npa_resource npa_marker_resource;
extern npa_resource npa_global_marker_resource;
bool npa_is_marker(const npa_resource* resource);

// Answers query `id` on the resource of `handle` (a link from
// npa_resource_exists): the definition's link query function first, then
// npa_query_resource.  Returns an NPA_QUERY_* status: 2 for a null handle
// or a resource not created, 1 for a marker, 3 for a null result.  Fatal: a
// handle without a resource.
uint32_t npa_query_by_handle(npa_name_link* handle, uint32_t id, npa_query_result* result);

// Answers query `id` on `resource`: the definition's query function first,
// then the built-in ids (states, maxima, attributes, clients).  An unknown
// id answers 1 with a type-3 result of 0; a null resource or a placeholder
// (a name not created yet) answers 2, a marker 1, a null result 3.
uint32_t npa_query_resource(npa_resource* resource, uint32_t id, npa_query_result* result);

// Id 7: the number of non-vector clients.  Id 8: fills the caller's
// npa_client_list (the result's value) newest first; status 3 without a
// usable list, 4 when more clients exist than the capacity given.
uint32_t npa_query_clients(npa_resource* resource, uint32_t id, npa_query_result* result);

// The resource of a query handle.  Fatal: a null handle.
npa_resource* npa_query_get_resource(npa_name_link* handle);

// ---------------------------------------------------------------- resource logs

using npa_log_operation = ULogHandle* (*)(ULogHandle* log, ULogHandle* member);

// Gives `resource` and its clients `operation`(their log, the log named
// `log_name`); clients that shared the resource's log share the result.
// `operation` is ULogCore_TeeAdd or ULogCore_TeeRemove.  Returns 0, or -1
// for a missing name, resource or definition, another operation, or a log
// name that cannot be looked up.  Swap logs only while nothing writes to
// them (start-up): writers read a resource's and a client's log without a
// lock.
int npa_set_resource_log(const char* log_name, npa_resource* resource, npa_log_operation operation);

// npa_set_resource_log with ULogCore_TeeRemove: the resource and its
// clients stop writing to `log_name`.
int npa_set_log(const char* log_name, npa_resource* resource);

// ---------------------------------------------------------------- remote resources

// The root domain's resources are reached through the protocol node
// "/node/protocol/velo/dak" and its resource "/protocol/velo/dak", whose
// creation opens "/dev/npa".

// Defines the protocol node, defines a local resource for each resource the
// root offers this process (with an observer that makes the root-side
// events), and starts the event thread "npadak_evth<pid>".  The last step
// of npa_init.  An entry the root counted but left without a name is
// refused with a line and defines nothing.  Fatal: any failed step (open,
// fetch, allocation, thread).
void npa_remote_init();

// The definitions of the resources the root offered this process, as
// fetched by npa_remote_init (null and 0 when none); each holds its
// resource once created (a refused entry never does).
npa_remote_resource_def* npa_remote_offered(uint32_t* count);

// Defines the local node of `definition` once the protocol resource exists;
// `callback` (may be null) gets (context, 0, local name, its length) after
// creation.  Fatal: a definition without local, remote or protocol name,
// plugin or units, a local name over 63 characters, the identity
// pass-through driver with a plugin that has create operations.
void npa_remote_define_resource_cb(npa_remote_resource_def* definition, uint32_t initial_state,
                                   npa_callback callback, void* context);

// Resource-available callback of a waiting remote resource (the record):
// takes the protocol's driver and query function and defines the node
// through query 0x401 on the protocol resource.
void npa_remote_available_cb(void* record, uint32_t event_type, void* data, uint32_t data_size);

// Definition callback of a remote node: the resource is created.
void npa_remote_node_created_cb(void* record, uint32_t event_type, void* data,
                                uint32_t data_size);

// The root's driver words that select the two pass-through cases (both
// return the state they are given): the first leaves the resource remote
// and marks it not yet created; the second gives it the identity plugin
// and runs its driver on every request.
uint32_t npa_remote_pass_through_driver(npa_resource* resource, npa_client* client,
                                        uint32_t state);
uint32_t npa_remote_identity_pass_through_driver(npa_resource* resource, npa_client* client,
                                                 uint32_t state);

// Driver of the protocol node and of every remote node.  With the creation
// client it opens "/dev/npa" (the protocol resource) or makes the root-side
// resource and switches to the remote plugin; otherwise it returns `state`.
uint32_t npa_remote_driver_fcn(npa_resource* resource, npa_client* client, uint32_t state);

// Query function of the protocol resource and of every remote resource: on
// the protocol resource, 0x401 with a pending record the framework issued
// defines that remote node, and every other query answers 1; on a remote
// resource every query goes to the root (8 with the caller's client list).
uint32_t npa_remote_query_fcn(npa_resource* resource, uint32_t id, npa_query_result* result);

// The remote plugin: requests go to the root's client.
uint32_t npa_remote_update_fcn(npa_resource* resource, npa_client* client);
uint32_t npa_remote_create_client_ex_fcn(npa_client* client, uint32_t value, void* data);
void npa_remote_destroy_client_fcn(npa_client* client);
extern const npa_resource_plugin npa_remote_plugin;

// Observer of every remote resource: makes the root-side event of each new
// event of the resource, and releases it for an event being destroyed.
void npa_remote_event_cb(void* context, uint32_t event_type, void* data, uint32_t data_size);

// The event thread: fetches the root's deliveries and calls the handler of
// each event that has a root-side event (others are dropped and counted);
// failed fetches back off.
void npa_remote_event_thread(void* argument);

// Deliveries the event thread dropped: unknown events, or events disarmed or
// being destroyed.
uint64_t npa_remote_dropped_deliveries();
