// The framework's global state and pools, and the allocation and name
// helpers every part of the framework shares.
#include "resources/npa_graph.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

ERR_FATAL_SOURCE("npa_graph")

// Kept in writable data: a target may patch its sizes before start-up.
npa_target_config_t npa_target_config = {
    {
        8192,      // size of "NPA Log"
        10,   10,  // resources and resource internals
        20,   10,  // clients
        10,   10,  // records
        10,   10,  // name links
        10,   10,  // items of both work containers
        32,   16,  // list nodes
        32,   16,  // 8-byte elements
        10,   10,  // 32-byte elements
        0x9A,      // priority of "NPA_ASYNC_REQUEST_WL"
        1,         // make the request work loop
        0x55,      // priority of "NPA_ASYNC_EVENT_WL"
        1,         // make the event work loop
    },
    &npa_target_config,
};

npa_graph_t npa_graph;
npa_pools_t npa_pools;

namespace tp::npa {
namespace {

void create_pool(CorePool* pool, uint32_t element_bytes, size_t first_word) {
  const CorePoolConfig config{element_bytes, npa_target_config.words[first_word],
                              npa_target_config.words[first_word + 1]};
  CorePool_Init(pool, &config);
}

}  // namespace

void create_pools() {
  create_pool(&npa_pools.resources, NPA_RESOURCE_ELEMENT_BYTES, NPA_CFG_RESOURCE_POOL);
  create_pool(&npa_pools.internals, sizeof(npa_resource_internals), NPA_CFG_RESOURCE_POOL);
  create_pool(&npa_pools.clients, sizeof(npa_client), NPA_CFG_CLIENT_POOL);
  create_pool(&npa_pools.records, NPA_RECORD_ELEMENT_BYTES, NPA_CFG_RECORD_POOL);
  create_pool(&npa_pools.name_links, sizeof(npa_name_link), NPA_CFG_NAME_LINK_POOL);
  create_pool(&npa_pools.bytes8, 8, NPA_CFG_BYTES8_POOL);
  create_pool(&npa_pools.bytes32, 32, NPA_CFG_BYTES32_POOL);
  if (npa_pools.list_nodes.lock == nullptr) {
    create_pool(&npa_pools.list_nodes, NPA_LIST_NODE_ELEMENT_BYTES, NPA_CFG_LIST_NODE_POOL);
  }
}

void* pool_take(CorePool* pool) {
  void* element = CorePool_Alloc(pool);
  NPA_CHECK(element != nullptr);
  std::memset(element, 0, pool->element_size);
  return element;
}

void* heap_take(size_t bytes) {
  void* block = Core_Malloc(bytes);
  NPA_CHECK(block != nullptr);
  std::memset(block, 0, bytes);
  return block;
}

void log_text(ULogHandle* log, const char* format, ...) {
  if (log == nullptr) return;
  // Room for the longest line: a format and a few names of 63 characters.
  char text[512];
  va_list args;
  va_start(args, format);
  (void)vsnprintf(text, sizeof text, format, args);
  va_end(args);
  (void)ULog_RealTimeString(log, text);
}

bool name_fits(const char* name) {
  return name != nullptr && strnlen(name, NPA_MAX_NAME_LENGTH + 1) <= NPA_MAX_NAME_LENGTH;
}

uint32_t name_length(const char* name) {
  return static_cast<uint32_t>(strnlen(name, NPA_MAX_NAME_LENGTH + 1));
}

bool names_equal(const char* a, const char* b) {
  return strncmp(a, b, NPA_NAME_COMPARE_LENGTH) == 0;
}

}  // namespace tp::npa
