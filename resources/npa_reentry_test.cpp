// Handlers and drivers that call back into the graph from the places the
// graph allows, each case arranged so that the two threads meet where a
// lock cycle would close.  A locked-up graph cannot be torn down, so a case
// that misses its deadline ends the process with its message.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"
#include "resources/npa_test_support.h"

namespace {

using tp::npa::testing::request;
using tp::npa::testing::SpyNode;
using tp::testing::wait_until;

// Waits until `done`; a miss ends the process, since the threads that
// should have set it hold the graph's locks for ever.
void finish_or_abort(const char* what, const std::atomic<bool>& done) {
  const ::testing::AssertionResult finished = wait_until(what, [&] { return done.load(); });
  if (!finished) {
    fprintf(stderr, "locked up: %s\n", finished.message());
    fflush(stderr);
    std::abort();
  }
}

// Where two threads meet: the first waits (boundedly) for the second.
struct Meeting {
  std::atomic<bool> armed{false};
  std::atomic<bool> first_in{false};
  std::atomic<bool> second_in{false};

  void first_waits_for_second() {
    first_in = true;
    (void)wait_until("the other side arrives", [&] { return second_in.load(); });
  }
};

// ---------------------------------------------------------------- change handlers

// A change handler requests on its own resource (or on a relay node whose
// driver requests on it), while a request on the resource holds its lock
// and raises a post-change custom event.
struct ChangeHandlerCase {
  const char* name;
  bool through_relay;
};

Meeting g_change;
npa_client* g_handler_client = nullptr;  // the client the change handler requests through
std::atomic<int> g_handler_returns{0};
std::atomic<int> g_post_changes{0};

uint32_t meeting_driver(npa_resource*, npa_client* client, uint32_t state) {
  if (client->type != NPA_CLIENT_RESERVED1 && g_change.armed.load()) g_change.second_in = true;
  return state;
}

// Requests on the resource it depends on with the state it is given.
uint32_t relay_driver(npa_resource* resource, npa_client* client, uint32_t state) {
  if (client->type != NPA_CLIENT_RESERVED1) request(resource->node->dependencies[0].handle, state);
  return state;
}

// Only the first call meets the requester and requests: later ones would
// answer their own changes for ever.
void change_handler(void*, uint32_t, void* data, uint32_t) {
  if (g_handler_returns.load() == 0) {
    g_change.first_waits_for_second();
    request(g_handler_client, static_cast<npa_event_data*>(data)->state);
  }
  g_handler_returns.fetch_add(1);
}

class NpaChangeHandlerRequests : public ::testing::TestWithParam<ChangeHandlerCase> {};

TEST_P(NpaChangeHandlerRequests, WhileARequestRaisesAPostChangeEvent) {
  npa_init();
  SpyNode target("/test/reentry/target", 10, 0);
  target.node.driver_fcn = meeting_driver;
  target.define();
  npa_node_dependency relay_dependency{"/test/reentry/target", NPA_CLIENT_REQUIRED, nullptr};
  SpyNode relay("/test/reentry/relay", 10, 0);
  relay.node.driver_fcn = relay_driver;
  relay.node.dependency_count = 1;
  relay.node.dependencies = &relay_dependency;
  relay.define();
  g_handler_client = npa_create_sync_client(
      GetParam().through_relay ? "/test/reentry/relay" : "/test/reentry/target", "handler",
      NPA_CLIENT_REQUIRED, 0, nullptr);
  npa_client* requester =
      npa_create_sync_client("/test/reentry/target", "requester", NPA_CLIENT_REQUIRED, 0, nullptr);
  ASSERT_TRUE(g_handler_client != nullptr && requester != nullptr);
  ASSERT_NE(npa_create_custom_event(
                "/test/reentry/target", "post", NPA_EVENT_POST_CHANGE,
                [](void*, uint32_t, void*, uint32_t) { g_post_changes.fetch_add(1); }, nullptr),
            nullptr);
  ASSERT_NE(npa_new_event("/test/reentry/target", "change", NPA_TRIGGER_CHANGE_EVENT,
                          change_handler, nullptr),
            nullptr);

  // 0 -> 1 starts the handler, which waits until the next request runs the
  // driver: that request then holds the lock when it raises its event.
  std::atomic<bool> requested{false};
  std::thread requesting([&] {
    request(requester, 1);
    if (wait_until("the change handler starts", [] { return g_change.first_in.load(); })) {
      g_change.armed = true;
      request(requester, 2);
    }
    requested = true;
  });
  finish_or_abort("the requests finish", requested);
  requesting.join();
  // 1 -> 2 by the requester, 2 -> 1 by the handler's request.
  ASSERT_TRUE(wait_until("three changes handled", [] { return g_handler_returns.load() == 3; }));
  EXPECT_EQ(target.handle()->active_state, 1u);
  EXPECT_EQ(g_post_changes.load(), 3);
}

INSTANTIATE_TEST_SUITE_P(Table, NpaChangeHandlerRequests,
                         ::testing::Values(ChangeHandlerCase{"OnItsResource", false},
                                           ChangeHandlerCase{"ThroughARelayNode", true}),
                         tp::testing::CaseName());

// ---------------------------------------------------------------- drivers

// A driver calls a name-based entry while another thread creates a node
// that depends on the driver's resource.  The creation first makes its
// client on a hooked resource, whose plugin lets the driver go on.
struct DriverCallCase {
  const char* name;
  void (*call)();
};

Meeting g_driver;

void creation_hook(npa_client*) {
  if (g_driver.armed.load()) g_driver.second_in = true;
}
const npa_resource_plugin kHookedPlugin = {
    npa_identity_update_fcn, 0xFFFFFFFF, creation_hook, nullptr, nullptr, {nullptr, nullptr},
    nullptr};

void (*g_driver_call)() = nullptr;

uint32_t calling_driver(npa_resource*, npa_client* client, uint32_t state) {
  if (client->type == NPA_CLIENT_RESERVED1) return state;
  g_driver.first_waits_for_second();
  g_driver_call();
  return state;
}

void no_handler(void*, uint32_t, void*, uint32_t) {}

npa_resource_definition g_defined_resource = {
    "/test/driver/defined", "units", 1, &npa_identity_plugin, 0, 0, nullptr, nullptr, nullptr};
npa_node_definition g_defined_node = {"/test/driver/defined", tp::npa::testing::SpyDriver::drive, 0, nullptr, 0,
                                      nullptr, 1, &g_defined_resource};

const DriverCallCase kDriverCalls[] = {
    {"FindDefinedResource",
     [] { EXPECT_NE(npa_find_defined_resource("/dev/null"), nullptr); }},
    {"NewClient",
     [] {
       EXPECT_NE(npa_create_sync_client("/dev/null", "driver", NPA_CLIENT_REQUIRED, 0, nullptr),
                 nullptr);
     }},
    {"NewEvent",
     [] {
       EXPECT_NE(npa_new_event("/dev/null", "driver", NPA_TRIGGER_CHANGE_EVENT, no_handler,
                               nullptr),
                 nullptr);
     }},
    {"AliasResource", [] { npa_alias_resource("/dev/null", "/test/driver/alias", nullptr, nullptr); }},
    {"DefineNode", [] { npa_define_node(&g_defined_node, nullptr, nullptr, nullptr); }},
};

class NpaDriverCallsTheGraph : public ::testing::TestWithParam<DriverCallCase> {};

TEST_P(NpaDriverCallsTheGraph, WhileANodeDependingOnItsResourceIsCreated) {
  npa_init();
  g_driver_call = GetParam().call;
  SpyNode hooked("/test/driver/hooked", 10, 0, &kHookedPlugin);
  hooked.define();
  SpyNode calling("/test/driver/calling", 10, 0);
  calling.node.driver_fcn = calling_driver;
  calling.define();
  npa_client* requester =
      npa_create_sync_client("/test/driver/calling", "requester", NPA_CLIENT_REQUIRED, 0, nullptr);
  ASSERT_NE(requester, nullptr);
  npa_node_dependency dependencies[] = {
      {"/test/driver/hooked", NPA_CLIENT_REQUIRED, nullptr},
      {"/test/driver/calling", NPA_CLIENT_REQUIRED, nullptr},
  };
  SpyNode dependent("/test/driver/dependent", 10, 0);
  dependent.node.dependency_count = 2;
  dependent.node.dependencies = dependencies;

  g_driver.armed = true;
  std::atomic<bool> requested{false};
  std::atomic<bool> created{false};
  std::thread requesting([&] {
    request(requester, 1);
    requested = true;
  });
  std::thread creating([&] {
    if (wait_until("the driver runs", [] { return g_driver.first_in.load(); })) dependent.define();
    created = true;
  });
  finish_or_abort("the request finishes", requested);
  finish_or_abort("the dependent node is defined", created);
  requesting.join();
  creating.join();
  EXPECT_NE(dependent.handle(), nullptr);
  EXPECT_EQ(calling.handle()->active_state, 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, NpaDriverCallsTheGraph, ::testing::ValuesIn(kDriverCalls),
                         tp::testing::CaseName());

}  // namespace
