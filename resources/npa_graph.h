// The framework's global state: the target configuration, the graph record,
// the element pools, and the helpers every part of the framework uses to
// lock, log and stop.
//
// Lock order, outermost first:
// - resource (node) locks: a node's before those of the nodes its driver
//   requests on; the lock of "/npa/in_stm" inside any other, to queue a
//   change item;
// - a resource's own event lock, inside its node lock (held across custom
//   and observer handlers, not across change handlers);
// - the graph lock, inside both (drivers and handlers look names up); it
//   guards the name table only and is never held across a driver, a
//   client's creation, a handler or a callback;
// - the shared event lock (the waiting lists of placeholders), inside the
//   graph lock;
// - the locks of pools, ring logs and work containers, innermost.
// Every lock is recursive for its holder and taken through
// tp::core::CoreLockScope, so lockless mode skips them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/fatal.h"
#include "core/core.h"
#include "resources/npa_records.h"

// ---------------------------------------------------------------- target configuration

// Words of npa_target_config.
inline constexpr size_t NPA_CFG_LOG_SIZE = 0;         // bytes of "NPA Log"; 0: no log
inline constexpr size_t NPA_CFG_RESOURCE_POOL = 1;    // initial, growth (also internals)
inline constexpr size_t NPA_CFG_CLIENT_POOL = 3;      // initial, growth
inline constexpr size_t NPA_CFG_RECORD_POOL = 5;      // initial, growth
inline constexpr size_t NPA_CFG_NAME_LINK_POOL = 7;   // initial, growth
inline constexpr size_t NPA_CFG_WORK_ITEMS = 9;       // initial, growth of both containers
inline constexpr size_t NPA_CFG_LIST_NODE_POOL = 11;  // initial, growth
inline constexpr size_t NPA_CFG_BYTES8_POOL = 13;     // initial, growth
inline constexpr size_t NPA_CFG_BYTES32_POOL = 15;    // initial, growth
inline constexpr size_t NPA_CFG_REQUEST_PRIORITY = 17;
inline constexpr size_t NPA_CFG_REQUEST_LOOP = 18;  // nonzero: make "NPA_ASYNC_REQUEST_WL"
inline constexpr size_t NPA_CFG_EVENT_PRIORITY = 19;
inline constexpr size_t NPA_CFG_EVENT_LOOP = 20;  // nonzero: make "NPA_ASYNC_EVENT_WL"
inline constexpr size_t NPA_CFG_WORDS = 21;

// The target's sizes and switches.  The last word marks the record valid by
// holding its own address (a pointer, so that it holds one on every host).
struct npa_target_config_t {
  uint32_t words[NPA_CFG_WORDS];
  const npa_target_config_t* self;
};
extern npa_target_config_t npa_target_config;

// ---------------------------------------------------------------- the graph

struct npa_graph_t {
  npa_name_link* name_list;     // newest first; guarded by lock
  npa_name_link* retired_list;  // replaced placeholders; guarded by lock
  CoreMutex* lock;
  CoreMutex* event_lock;  // shared by resources without an event header
  ULogHandle* log;        // "NPA Log"; nonzero once the framework has started
  CoreWorkQueue* event_queue;
  CoreWorkQueue* request_queue;
  CoreWorkContainer* event_container;  // null: the target has no event support
  CoreWorkContainer* request_container;
  npa_list_node* resource_defined_subscribers;
  npa_resource* in_stm;  // the resource of "/npa/in_stm"
  uintptr_t dak_handle;  // of "/dev/npa"
};
extern npa_graph_t npa_graph;

// The framework's pools.  Each element holds every record kept in its pool.
struct npa_pools_t {
  CorePool resources;  // resources, placeholders and remote node blocks
  CorePool internals;
  CorePool clients;
  CorePool records;  // events, event headers, pending definitions, aliases and remote resources
  CorePool name_links;
  CorePool bytes8;   // nothing draws from it
  CorePool bytes32;  // nothing draws from it
  CorePool list_nodes;
};
extern npa_pools_t npa_pools;

template <typename... Records>
constexpr uint32_t npa_largest_record() {
  size_t largest = 0;
  ((largest = sizeof(Records) > largest ? sizeof(Records) : largest), ...);
  return static_cast<uint32_t>(largest);
}
inline constexpr uint32_t NPA_RECORD_ELEMENT_BYTES =
    npa_largest_record<npa_event, npa_event_header, npa_define_record, npa_alias_record,
                       npa_subscriber, npa_remote_define_record>();
inline constexpr uint32_t NPA_RESOURCE_ELEMENT_BYTES =
    npa_largest_record<npa_resource, npa_remote_node_block>();
inline constexpr uint32_t NPA_LIST_NODE_ELEMENT_BYTES = npa_largest_record<npa_list_node>();
static_assert(sizeof(npa_event) <= NPA_RECORD_ELEMENT_BYTES &&
                  sizeof(npa_event_header) <= NPA_RECORD_ELEMENT_BYTES &&
                  sizeof(npa_define_record) <= NPA_RECORD_ELEMENT_BYTES &&
                  sizeof(npa_alias_record) <= NPA_RECORD_ELEMENT_BYTES &&
                  sizeof(npa_subscriber) <= NPA_RECORD_ELEMENT_BYTES &&
                  sizeof(npa_remote_define_record) <= NPA_RECORD_ELEMENT_BYTES,
              "a record-pool element holds every record kept in the pool");

namespace tp::npa {

// Creates the pools from npa_target_config (the list-node pool only once).
void create_pools();

// A zero-filled element of `pool`, or the fatal path (file "npa_graph") when
// the pool is exhausted and cannot grow.
void* pool_take(CorePool* pool);

template <typename Record>
Record* take_record(CorePool* pool) {
  static_assert(std::is_trivially_copyable_v<Record>);
  return static_cast<Record*>(pool_take(pool));
}

// A zero-filled block of `bytes` from the default heap; fatal when none.
void* heap_take(size_t bytes);

// True when `name` is given and at most NPA_MAX_NAME_LENGTH characters.
bool name_fits(const char* name);

// True when two names agree over NPA_NAME_COMPARE_LENGTH characters.
bool names_equal(const char* a, const char* b);

// The length of a name that fits.
uint32_t name_length(const char* name);

// Whether a "%s" argument can stay a reference in a printf record: null, or
// a text inside the program image.  Names the root domain wrote (remote
// resources) lie in the heap.
inline bool text_in_image(const char* text) {
  return text == nullptr || tp::in_image(text);
}
template <typename T>
bool arg_in_image(const T& value) {
  if constexpr (std::is_convertible_v<T, const char*>) {
    return text_in_image(value);
  } else {
    return true;
  }
}

// An argument as the printf record would show it: texts as they are,
// integers as their 32-bit word.
template <typename T>
auto text_arg(const T& value) {
  if constexpr (std::is_convertible_v<T, const char*>) {
    return static_cast<const char*>(value);
  } else {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4, "lines take texts and 32-bit words");
    return static_cast<uint32_t>(value);
  }
}

// Formats the line now and writes it as one string record.
void log_text(ULogHandle* log, const char* format, ...);

}  // namespace tp::npa

// A line on `log` (a resource's or client's, or "NPA Log").  A line whose
// texts all lie in the image is a printf record, formatted when read; any
// other is formatted now into a string record of the same text, since its
// texts may not outlive the record.
template <typename... Args>
void npa_log_to(ULogHandle* log, tp::ulog::Format<std::type_identity_t<Args>...> format,
                const Args&... args) {
  if ((tp::npa::arg_in_image(args) && ...)) {
    (void)ULog_RealTimePrintf(log, format, args...);
  } else {
    tp::npa::log_text(log, format.get(), tp::npa::text_arg(args)...);
  }
}

// A line on "NPA Log" (nothing when the framework runs without a log).
template <typename... Args>
void npa_log(tp::ulog::Format<std::type_identity_t<Args>...> format, const Args&... args) {
  npa_log_to<Args...>(npa_graph.log, format, args...);
}

// The end of every request, processed or left unchanged: the client's
// "request processed" line with the states it saw, then its async callback.
void npa_request_processed(npa_client* client, uint32_t request_state, uint32_t active_state);

// The framework's checks: a false condition ends the domain with a
// descriptor that carries only the file (ERR_FATAL_SOURCE) and the line.
#define NPA_CHECK(condition)         \
  do {                               \
    if (!(condition)) [[unlikely]] { \
      ERR_FATAL(nullptr);            \
    }                                \
  } while (0)
