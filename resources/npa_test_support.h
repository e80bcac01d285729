// Test support for the resource graph: a request issuer that follows the
// request contract, a reader of log lines, arming events, and a node whose
// driver records what it was asked.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "resources/resources.h"

namespace tp::npa::testing {

// Issues a request on `client` the way an issuing operation must: pending
// request, request flags (the async record's for an asynchronous client),
// then the client's request operation with `changed`.
inline void issue(npa_client* client, uint32_t state, int changed, uint32_t flags = 0,
                  uint32_t* vector = nullptr) {
  client->pending = npa_work_request{state, vector};
  if (client->async != nullptr) {
    client->async->pending_flags = flags;
  } else {
    client->request_attr = flags;
  }
  npa_request_operation(client)(client, changed);
}

// Issues a scalar request, changed when it differs from the client's last
// processed one.
inline void request(npa_client* client, uint32_t state, uint32_t flags = 0) {
  issue(client, state, client->work[client->index].state != state ? 1 : 0, flags);
}

// Every line `log` holds that was not read before, without time stamps.
inline std::vector<std::string> read_lines(ULogHandle* log) {
  std::vector<std::string> lines;
  std::vector<uint8_t> buffer(16384);
  for (;;) {
    uint32_t count = 0;
    const int32_t result =
        ULogCore_Read(log, static_cast<uint32_t>(buffer.size()), buffer.data(), &count, 0);
    EXPECT_TRUE(result == 0) << "reading must lose nothing, got " << result;
    if (count <= 4) return lines;
    for (uint32_t at = 4; at < count;) {
      char text[1100];
      uint32_t stride = 0;
      EXPECT_EQ(ULogFmt_FormatRecord(log, buffer.data() + at, text, sizeof text, &stride), 0);
      std::string line(text);
      const size_t body = line.find(": ");
      if (body != std::string::npos) line = line.substr(body + 2);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
      if (stride == 0) return lines;
      at += stride;
    }
  }
}

// The unread lines of "NPA Log".
inline std::vector<std::string> npa_lines() {
  return read_lines(npa_graph.log);
}

// An address as the lines show it: "0x" and its low 32 bits in 8 hex digits.
inline std::string hex(const void* address) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", tp::address_word(address));
  return text;
}

// True when some line of `lines` is `expected`.
inline bool has_line(const std::vector<std::string>& lines, const std::string& expected) {
  for (const std::string& line : lines) {
    if (line == expected) return true;
  }
  return false;
}

// Sets the levels of a watermark or threshold event and arms it: the
// domain itself has no operation for either.
inline void arm(npa_event* event, int32_t low, int32_t high) {
  tp::core::CoreLockScope lock(event->resource->event_lock);
  event->low = low;
  event->high = high;
  event->type &= ~NPA_EVENT_DISARMED;
}

// A one-resource node with a recording driver (calls counted per test).
struct SpyDriver {
  static inline std::atomic<uint32_t> calls{0};
  static inline std::atomic<uint32_t> last_state{0};
  static inline std::atomic<uint32_t> last_client_type{0};
  static uint32_t drive(npa_resource*, npa_client* client, uint32_t state) {
    calls.fetch_add(1, std::memory_order_relaxed);
    last_state.store(state, std::memory_order_relaxed);
    last_client_type.store(client->type, std::memory_order_relaxed);
    return state;
  }
};

struct SpyNode {
  npa_resource_definition resource;
  npa_node_definition node;

  SpyNode(const char* name, uint32_t max, uint32_t attributes,
          const npa_resource_plugin* plugin = &npa_identity_plugin)
      : resource{name, "units", max, plugin, attributes, 0, nullptr, nullptr, nullptr},
        node{name, SpyDriver::drive, 0, nullptr, 0, nullptr, 1, &resource} {}

  void define(uint32_t initial_state = 0) {
    npa_define_node(&node, &initial_state, nullptr, nullptr);
  }
  npa_resource* handle() const { return resource.handle; }
};

}  // namespace tp::npa::testing
