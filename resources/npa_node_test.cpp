/*
 * Defines small nodes on a freshly initialised graph and checks when they are created, in what
 * order, and what state they end up in. The fixture calls npa_init, then clears g_created and
 * discards the log lines so far, so that a test counts its own effects. Node::define passes
 * record_definition, which appends each created name to the global g_created, while waiting lines
 * are read back through npa_lines. The fatal definitions run in child processes, whose crash
 * record, and in one test also the log, the parent matches.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "health/testing/crash_expect.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"
#include "resources/npa_test_support.h"

namespace {

using tp::npa::testing::npa_lines;
using tp::npa::testing::SpyDriver;

// Node names defined through `record_definition`, in the order they were
// created.
std::vector<std::string> g_created;

// Serves both as definition callback and as resource-available callback, since both pass event
// type 0 and the name with its length.
void record_definition(void*, uint32_t event_type, void* data, uint32_t size) {
  EXPECT_EQ(event_type, 0u);
  g_created.emplace_back(static_cast<const char*>(data), size);
}

// A one-resource node named like its resource, with up to two dependencies.
struct Node {
  // The node definition points at this object's own resource and dependency array, so a copy would
  // still refer to the original's members.
  npa_resource_definition resource;
  npa_node_dependency dependencies[2];
  npa_node_definition node;

  Node(const char* name, std::initializer_list<npa_node_dependency> deps = {})
      : resource{name, "units", 100, &npa_identity_plugin, 0, 0, nullptr, nullptr, nullptr},
        dependencies{},
        node{name, SpyDriver::drive, 0, nullptr, 0, dependencies, 1, &resource} {
    // The count starts at 0 and doubles as the write index, so it ends at the number of
    // dependencies given.
    for (const npa_node_dependency& d : deps) dependencies[node.dependency_count++] = d;
  }
  void define() { npa_define_node(&node, nullptr, record_definition, nullptr); }
  bool created() const { return npa_find_defined_resource(node.name) != nullptr; }
};

size_t count_waiting_lines(const std::vector<std::string>& lines, const std::string& node) {
  size_t count = 0;
  for (const std::string& line : lines) {
    // rfind with position 0 can match at the start of the line alone, which makes it a prefix
    // test.
    if (line.rfind("\tnode waiting on resource (node: \"" + node + "\")", 0) == 0) ++count;
  }
  return count;
}

class NpaNode : public ::testing::Test {
 protected:
  void SetUp() override {
    npa_init();
    // Comes after npa_init, so names recorded by an earlier test do not leak into this one.
    g_created.clear();
    (void)npa_lines();
  }
};

TEST_F(NpaNode, PresentDependenciesCreateTheNodeInsideTheDefinition) {
  // Relies on npa_init having created /dev/null, so the first scan finds nothing missing.
  Node node("/test/ready", {{"/dev/null", NPA_CLIENT_REQUIRED, nullptr}});
  node.define();
  EXPECT_TRUE(node.created());
  EXPECT_EQ(g_created, std::vector<std::string>{"/test/ready"}) << "the callback ran before return";
  npa_client* client = node.dependencies[0].handle;
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->resource, npa_find_defined_resource("/dev/null"));
  EXPECT_EQ(client->type, NPA_CLIENT_REQUIRED);
  EXPECT_STREQ(client->name, "/test/ready") << "dependency clients carry the node's name";
  EXPECT_EQ(count_waiting_lines(npa_lines(), "/test/ready"), 0u);
}

// Node "/test/n" waits for "/test/a" and "/test/b", defined in either order.
class NpaNodeTwoMissing : public NpaNode, public ::testing::WithParamInterface<bool> {};

// With a first, the scan stores index 1 and then 2, writing two lines. With b first, n still waits
// for a alone; when a arrives, the scan resumes at index 1, finds b present and creates n after a
// single line.
TEST_P(NpaNodeTwoMissing, CreatedByTheLastDependencyWithOneWaitingLinePerScanStop) {
  const bool a_first = GetParam();
  Node n("/test/n",
         {{"/test/a", NPA_CLIENT_REQUIRED, nullptr}, {"/test/b", NPA_CLIENT_REQUIRED, nullptr}});
  Node a("/test/a");
  Node b("/test/b");
  n.define();
  EXPECT_FALSE(n.created());
  (a_first ? a : b).define();
  EXPECT_FALSE(n.created()) << "one dependency is still missing";
  (a_first ? b : a).define();
  EXPECT_TRUE(n.created());
  EXPECT_NE(n.dependencies[0].handle, nullptr);
  EXPECT_NE(n.dependencies[1].handle, nullptr);
  // a first: the scan stops at a, then at b; b first: it stops at a only.
  EXPECT_EQ(count_waiting_lines(npa_lines(), "/test/n"), a_first ? 2u : 1u);
  EXPECT_EQ(g_created.back(), "/test/n");
}

INSTANTIATE_TEST_SUITE_P(Orders, NpaNodeTwoMissing, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AThenB" : "BThenA"; });

// The last define creates all three nodes. Draining the placeholder of bottom creates mid, which
// retires another placeholder, and the same drain loop then creates top.
TEST_F(NpaNode, ChainDefinedInReverseIsCreatedBottomUp) {
  Node top("/chain/top", {{"/chain/mid", NPA_CLIENT_REQUIRED, nullptr}});
  Node mid("/chain/mid", {{"/chain/bottom", NPA_CLIENT_REQUIRED, nullptr}});
  Node bottom("/chain/bottom");
  top.define();
  mid.define();
  EXPECT_TRUE(g_created.empty());
  bottom.define();
  EXPECT_EQ(g_created, (std::vector<std::string>{"/chain/bottom", "/chain/mid", "/chain/top"}));
}

// The waiter is held back like any other node, but no client is made: its handle stays null and
// the resource it waited for has an empty client list.
TEST_F(NpaNode, ExistenceOnlyDependencyDelaysCreationWithoutAClient) {
  Node waiter("/test/waiter", {{"/test/later", NPA_NO_CLIENT, nullptr}});
  Node later("/test/later");
  waiter.define();
  EXPECT_FALSE(waiter.created());
  later.define();
  EXPECT_TRUE(waiter.created());
  EXPECT_EQ(waiter.dependencies[0].handle, nullptr);
  EXPECT_EQ(npa_find_defined_resource("/test/later")->clients, nullptr);
}

TEST_F(NpaNode, AvailableCallbackRunsAtOnceOrAtCreation) {
  npa_resources_available_cb("/dev/null", record_definition, nullptr);
  EXPECT_EQ(g_created, std::vector<std::string>{"/dev/null"})
      << "a created name calls back at once";
  g_created.clear();
  npa_resources_available_cb("/test/future", record_definition, nullptr);
  EXPECT_TRUE(g_created.empty());
  ASSERT_NE(npa_find_name_link("/test/future"), nullptr) << "a placeholder stands for the name";
  Node future("/test/future");
  // No definition callback is passed, so the one recorded name must come from the event that
  // waited on the placeholder.
  npa_define_node(&future.node, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_created, std::vector<std::string>{"/test/future"});
  EXPECT_EQ(npa_graph.retired_list, nullptr) << "the placeholder was drained";
}

TEST_F(NpaNode, InitialStateReachesTheDriverThenTheRequestStateIsCleared) {
  Node node("/test/initial");
  const uint32_t initial = 42;
  npa_define_node(&node.node, &initial, nullptr, nullptr);
  const npa_resource* r = node.resource.handle;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(SpyDriver::last_client_type.load(), NPA_CLIENT_RESERVED1);
  EXPECT_EQ(r->active_state, 42u);
  EXPECT_EQ(r->request_state, 0u);
  // The expected headroom is -58, whereas clearing the request state first would have given -100.
  EXPECT_EQ(r->active_headroom, 42 - 100) << "headroom is taken before the request state clears";
  EXPECT_EQ(node.resource.attributes & NPA_RESOURCE_CREATED, NPA_RESOURCE_CREATED);
}

// Definitions that stop the domain, each with the file the descriptor names.
struct FatalDefinition {
  const char* name;
  // A plain function pointer cannot capture a node, so each function keeps its own static one.
  void (*define)();
};

// The node's name fails the check at the start of npa_define_node, before any resource name is
// linked.
void define_long_name() {
  static Node node("/test/a-name-of-sixty-four-characters-one-more-than-names-may-ha");
  node.define();
}
void define_without_resources() {
  static Node node("/test/empty");
  // The resource pointer stays valid, so it is the zero count that triggers the stop.
  node.node.resource_count = 0;
  node.define();
}

class NpaNodeDeathTest : public NpaNode, public ::testing::WithParamInterface<FatalDefinition> {};

TEST_P(NpaNodeDeathTest, StopsTheDomainInTheGraphFile) {
  // The threadsafe style starts the test binary afresh for the child, which runs SetUp again
  // before it reaches the fatal statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::testing::ExpectedCrash crash;
  crash.file = "npa_graph";
  EXPECT_CRASH(GetParam().define(), crash);
}

INSTANTIATE_TEST_SUITE_P(Definitions, NpaNodeDeathTest,
                         ::testing::Values(FatalDefinition{"SixtyFourCharacters", define_long_name},
                                           FatalDefinition{"ZeroResources",
                                                           define_without_resources}),
                         tp::testing::CaseName());

// Exit observer of a dying test child: prints the unread lines of "NPA Log"
// to stderr for the parent to match.  Static buffers: observers must not
// allocate.
void print_npa_log(void*, bool, uint32_t) {
  static uint8_t records[16384];
  static char text[1100];
  uint32_t count = 0;
  // Any failure to read or format ends the printing quietly; the parent then fails because the
  // expected line is missing from stderr.
  if (ULogCore_Read(npa_graph.log, sizeof records, records, &count, 0) != 0) return;
  for (uint32_t at = 4; at < count;) {
    uint32_t stride = 0;
    if (ULogFmt_FormatRecord(npa_graph.log, records + at, text, sizeof text, &stride) != 0) return;
    std::fputs(text, stderr);
    // A zero stride would leave the position unchanged and loop forever in the dying child.
    if (stride == 0) return;
    at += stride;
  }
}

TEST_F(NpaNode, RedefinitionWritesItsFailedLineBeforeItStops) {
  static Node first("/test/again");
  static Node second("/test/again");
  // The first node has no dependencies and is created at once, so the second definition meets a
  // created resource and not a placeholder.
  first.define();
  (void)npa_lines();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::testing::ExpectedCrash crash;
  crash.file = "npa_graph";
  // The crash record and the observer are attached inside the statement, hence in the child, and
  // before the definition that ends it.
  EXPECT_EXIT(
      {
        tp::testing::attach_crash_record();
        tp::sim::add_exit_observer(print_npa_log, nullptr);
        second.define();
      },
      ::testing::ExitedWithCode(tp::sim::kExitRaised),
      ::testing::AllOf(tp::testing::CrashIs(crash),
                       ::testing::HasSubstr("\tFAILED resource /test/again already defined")));
}

}  // namespace
