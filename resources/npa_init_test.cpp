/*
 * Starts the framework with the default configuration and with patched words, then checks the
 * global graph, the built-in resources and the log lines. The configuration is read during
 * start-up, so each patch is made before npa_init, and it takes effect only if the framework has
 * not started yet. Reading the lines with npa_lines also uses them up, which is why some tests
 * call it once and drop the result before the step they check.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "health/testing/crash_expect.h"
#include "resources/npa_test_support.h"

namespace {

using tp::npa::testing::has_line;
using tp::npa::testing::hex;
using tp::npa::testing::npa_lines;
using tp::npa::testing::request;

constexpr const char* kBuiltIns[] = {"/dev/null", "/core/mutex/lockless_mode", "/npa/in_stm"};

// Only fills the handler argument: the calls that receive it are expected to be refused or to end
// the domain.
void ignore_event(void*, uint32_t, void*, uint32_t) {}

TEST(NpaInit, AsShippedDefinesTheThreeBuiltInNodesAndBothWorkLoops) {
  npa_init();
  for (const char* name : kBuiltIns) {
    EXPECT_NE(npa_find_defined_resource(name), nullptr) << name << " must be created";
  }
  EXPECT_EQ(npa_graph.in_stm, npa_find_defined_resource("/npa/in_stm"))
      << "the in_stm definition callback keeps its resource";
  EXPECT_NE(npa_graph.event_container, nullptr);
  EXPECT_NE(npa_graph.request_container, nullptr);
  EXPECT_EQ(npa_graph.event_container->queue, npa_graph.event_queue);
  EXPECT_EQ(npa_graph.request_container->queue, npa_graph.request_queue);

  const npa_resource* lockless = npa_find_defined_resource("/core/mutex/lockless_mode");
  EXPECT_EQ(lockless->log, nullptr) << "\"NPA Log\" is detached from the lockless resource";
  EXPECT_EQ(npa_find_defined_resource("/dev/null")->log, npa_graph.log);
  // Comparing pointers works because creating a null-type mutex yields the same shared object each
  // time.
  EXPECT_EQ(lockless->node_lock, CoreMutex_Create(CORE_MUTEX_TYPE_NULL, 0))
      << "the lockless node takes the null lock";

  const auto lines = npa_lines();
  EXPECT_TRUE(has_line(lines, "\tcreated resource (resource_name: \"/npa/in_stm\") (resource: " +
                                  hex(npa_graph.in_stm) +
                                  ") (initial state: 0) (active state: 0)"));
  // The node definition is local to another source file, so its address is reached through the
  // resource.
  const npa_node_definition* dev_null_node = npa_find_defined_resource("/dev/null")->node;
  EXPECT_TRUE(has_line(lines, "\tend npa_create_node (node: " + hex(dev_null_node) +
                                  ") (node_name: \"/dev/null\")"));
}

TEST(NpaInit, SecondCallChangesNothing) {
  npa_init();
  (void)npa_lines();
  // A byte copy of the whole graph record catches a change to any lock, list, queue or container
  // pointer, not just to the log.
  npa_graph_t before;
  std::memcpy(&before, &npa_graph, sizeof before);
  npa_init();
  EXPECT_EQ(std::memcmp(&before, &npa_graph, sizeof before), 0);
  EXPECT_TRUE(npa_lines().empty()) << "a second start logs nothing";
}

TEST(NpaInitDeathTest, BadSelfMarkStopsTheDomain) {
  // In this style the child process runs the test again from its beginning, so the cleared mark
  // below is set there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  npa_target_config.self = nullptr;
  tp::testing::ExpectedCrash crash;
  // "npa" is the name given by ERR_FATAL_SOURCE in the start-up source, which shows that the self
  // check stopped the domain and not a pool or heap helper.
  crash.file = "npa";
  EXPECT_CRASH(npa_init(), crash);
}

TEST(NpaInit, LogSizeZeroRunsSilentlyAndStillStartsOnce) {
  npa_target_config.words[NPA_CFG_LOG_SIZE] = 0;
  npa_init();
  ASSERT_NE(npa_graph.log, nullptr) << "the handle of the empty log marks the start";
  for (const char* name : kBuiltIns) EXPECT_NE(npa_find_defined_resource(name), nullptr) << name;
  npa_client* client =
      npa_create_sync_client("/dev/null", "silent", NPA_CLIENT_REQUIRED, 0, nullptr);
  ASSERT_NE(client, nullptr);
  // Sends a request through to its end, where a "request processed" line would normally be
  // written; the empty log must swallow it.
  request(client, 5);
  EXPECT_TRUE(npa_lines().empty());

  // Kept so that the second start can be shown to leave the same resource in place, not a new one
  // under the same name.
  const npa_resource* dev_null = npa_find_defined_resource("/dev/null");
  npa_init();
  EXPECT_EQ(npa_find_defined_resource("/dev/null"), dev_null) << "nothing is defined twice";
}

class NpaInitWithoutEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must precede npa_init, which reads this word once. The request loop keeps its default and is
    // still made.
    npa_target_config.words[NPA_CFG_EVENT_LOOP] = 0;
    npa_init();
  }
};

TEST_F(NpaInitWithoutEvents, EventsAreRefusedWithTheirLine) {
  EXPECT_EQ(npa_graph.event_container, nullptr);
  (void)npa_lines();
  // Refusal here is mild: a null event and one log line, with the domain still running.
  EXPECT_EQ(npa_new_event("/dev/null", "no events", NPA_TRIGGER_RESOURCE_AVAILABLE, ignore_event,
                          nullptr),
            nullptr);
  EXPECT_TRUE(has_line(npa_lines(),
                       "\tFAILED npa_new_event \"no events\": NPA target configuration does not "
                       "support events"));
}

TEST_F(NpaInitWithoutEvents, WaitingForAnUncreatedNameIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::testing::ExpectedCrash crash;
  crash.file = "npa_graph";
  // Start-up has already succeeded in SetUp, so the crash comes from this call. Unlike
  // npa_new_event, it has no refusal to return.
  EXPECT_CRASH(npa_resources_available_cb("/not/created", ignore_event, nullptr), crash);
}

TEST_F(NpaInitWithoutEvents, InStmUpAndDownIsHarmless) {
  // The three requests below cover a skipped driver, a driver run with 1 that never reaches the
  // signal, and a run with 0 where the null container prevents it.
  npa_client* client =
      npa_create_sync_client("/npa/in_stm", "stm", NPA_CLIENT_REQUIRED, 0, nullptr);
  ASSERT_NE(client, nullptr);
  request(client, 0);  // 0 on a state of 0: the driver is skipped
  request(client, 1);
  EXPECT_EQ(npa_graph.in_stm->active_state, 1u);
  request(client, 0);  // the driver runs with 0 and has no loop to signal
  EXPECT_EQ(npa_graph.in_stm->active_state, 0u);
}

}  // namespace
