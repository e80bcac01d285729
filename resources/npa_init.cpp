// Framework start-up: the locks, "NPA Log", the pools, the two work loops,
// the built-in nodes "/dev/null", "/core/mutex/lockless_mode" and
// "/npa/in_stm", the alias "/protocol/zub/polling_mode" of "/dev/null", and
// the root domain's resources.
#include "devaccess/devaccess.h"
#include "resources/resources.h"

ERR_FATAL_SOURCE("npa")

namespace {

// Both work loops get this stack; unlike their priorities and item counts, it is not taken from
// npa_target_config.
constexpr uint32_t kWorkLoopStackBytes = 8192;

// Returns 0 whatever state is asked for, and touches neither the resource nor the client.
uint32_t dev_null_driver(npa_resource*, npa_client*, uint32_t) {
  return 0;
}

// Built-in nodes: the framework writes the handle word and attribute bits.
npa_resource_definition dev_null_resource = {"/dev/null", "n/a",   0xFFFFFFFF, &npa_null_plugin, 0,
                                             0,           nullptr, nullptr,    nullptr};
npa_node_definition dev_null_node = {"/dev/null", dev_null_driver, 0, nullptr,
                                     0,           nullptr,         1, &dev_null_resource};

npa_resource_definition lockless_resource = {"/core/mutex/lockless_mode",
                                             "toggle",
                                             1,
                                             &npa_identity_plugin,
                                             0,
                                             0,
                                             nullptr,
                                             nullptr,
                                             nullptr};
// NPA_NODE_NO_LOCK gives this node the null lock, so no real mutex is held around the driver that
// switches locking itself.
npa_node_definition lockless_node = {"/core/mutex/lockless_mode",
                                     coremutex_lockless_mode_toggle,
                                     NPA_NODE_NO_LOCK,
                                     nullptr,
                                     0,
                                     nullptr,
                                     1,
                                     &lockless_resource};

// The maximum of 1 and the identity plugin make this an on/off state. npa_in_stm_defined_cb later
// reads the handle that the framework writes into this record, so the record must stay in static
// storage.
npa_resource_definition in_stm_resource = {
    "/npa/in_stm", "toggle", 1,      &npa_identity_plugin, NPA_RESOURCE_SINGLE_CLIENT, 0,
    nullptr,       nullptr,  nullptr};
npa_node_definition in_stm_node = {"/npa/in_stm",   npa_in_stm_driver, 0, nullptr, 0, nullptr, 1,
                                   &in_stm_resource};

ULogHandle* resource_log_of(const npa_resource* resource) {
  return resource->log;
}

// Any failure is fatal except ULOG_ERR_INCOMPLETE for a configured size of 0. With the default
// 8192 bytes, the same result would stop the domain.
void create_log() {
  const uint32_t size = npa_target_config.words[NPA_CFG_LOG_SIZE];
  const int32_t result =
      ULogCore_Create(&npa_graph.log, "NPA Log", size, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2);
  // A log of size 0 has no buffer: the handle stays (it marks the start) and
  // nothing is ever written.
  NPA_CHECK(result == 0 || (result == ULOG_ERR_INCOMPLETE && size == 0));
  // npa_init takes a null log to mean "not started", so going on without a handle would let a
  // later call run the whole start again.
  NPA_CHECK(npa_graph.log != nullptr);
}

// Takes the index of the priority word, not the priority: NPA_CFG_EVENT_PRIORITY is 19, and
// words[19] holds 0x55 by default. Both containers read the same two item words, so each starts
// with 10 items and grows by 10 unless the target patches them.
void create_work_loop(const char* name, size_t priority_word, CoreWorkHandler handler,
                      uint32_t item_bytes, CoreWorkQueue** queue, CoreWorkContainer** container) {
  const uint32_t* words = npa_target_config.words;
  NPA_CHECK(CoreWorkQueue_Create(name, kWorkLoopStackBytes, words[priority_word], queue) == 0);
  NPA_CHECK(CoreWorkContainer_Create(container, handler, words[NPA_CFG_WORK_ITEMS],
                                     words[NPA_CFG_WORK_ITEMS + 1], item_bytes) == 0);
  // Attaching comes last because it needs both objects. It also links the container to its queue,
  // which lets npa_in_stm_driver signal the loop with the container alone.
  NPA_CHECK(CoreWorkQueue_AddContainer(*container, *queue) == 0);
}

}  // namespace

// The order matters: locks, log and pools come before the work loops and nodes that use them.
// Every failed check here is fatal, so a return means that the start is complete or had already
// begun.
void npa_init() {
  if (npa_graph.log != nullptr) return;
  // Checked before anything is created, so a configuration without its own address in the last
  // word stops the domain before its sizes are used.
  NPA_CHECK(npa_target_config.self == &npa_target_config);
  DALSYS_InitOnce(nullptr);
  npa_graph.lock = CoreMutex_Create(0, 0);
  npa_graph.event_lock = CoreMutex_Create(0, 0);
  NPA_CHECK(npa_graph.lock != nullptr && npa_graph.event_lock != nullptr);
  create_log();
  tp::npa::create_pools();
  const uint32_t* words = npa_target_config.words;
  // A zero word leaves event_container null, and the rest of the framework reads that null as "no
  // event support".
  if (words[NPA_CFG_EVENT_LOOP] != 0) {
    create_work_loop("NPA_ASYNC_EVENT_WL", NPA_CFG_EVENT_PRIORITY, npa_async_event_handler,
                     sizeof(npa_change_item), &npa_graph.event_queue, &npa_graph.event_container);
  }
  if (words[NPA_CFG_REQUEST_LOOP] != 0) {
    create_work_loop("NPA_ASYNC_REQUEST_WL", NPA_CFG_REQUEST_PRIORITY, npa_async_request_handler,
                     sizeof(npa_async_request_item), &npa_graph.request_queue,
                     &npa_graph.request_container);
  }
  // Installed ahead of the lockless node's definition, so the log source is in place before that
  // node's driver can run.
  coremutex_set_resource_log_source(resource_log_of);
  npa_define_node(&dev_null_node, nullptr, nullptr, nullptr);
  npa_define_node(&lockless_node, nullptr, nullptr, nullptr);
  // Must follow the definition, which fills in the handle. The call detaches "NPA Log" from this
  // resource, leaving its log null.
  NPA_CHECK(npa_set_log("NPA Log", lockless_resource.handle) == 0);
  npa_define_node(&in_stm_node, nullptr, npa_in_stm_defined_cb, nullptr);
  npa_alias_resource("/dev/null", "/protocol/zub/polling_mode", nullptr, nullptr);
  // Comes after the pools, since remote resource records are drawn from them.
  npa_remote_init();
}

// Grants the requested state unchanged. A request for 1 only returns 1; a request for 0 also
// signals the event loop, so that held-back change events can go out, unless the client is of type
// NPA_CLIENT_RESERVED1.
uint32_t npa_in_stm_driver(npa_resource*, npa_client* client, uint32_t state) {
  // Without an event container there are no held-back change events to
  // release, and no queue to signal.
  if (state == 0 && client->type != NPA_CLIENT_RESERVED1 && npa_graph.event_container != nullptr) {
    (void)CoreWorkQueue_Signal(npa_graph.event_container);
  }
  return state;
}

// Ignores its arguments and takes the resource from the definition, so the handle must be written
// before this callback runs.
void npa_in_stm_defined_cb(void*, uint32_t, void*, uint32_t) {
  npa_graph.in_stm = in_stm_resource.handle;
}
