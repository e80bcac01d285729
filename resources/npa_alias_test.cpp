/*
 * Follows an alias from placeholder to linked name, and checks where clients, callbacks and log
 * lines end up. Each test calls npa_init first, and SpyNode supplies resources that come into
 * being only when define() is called, which lets a test place the alias before or after its
 * resource. The death tests expect a failed check reported under "npa_graph". The last test
 * concerns the log of a single resource rather than aliases.
 */
#include <gtest/gtest.h>

#include <string>

#include "health/testing/crash_expect.h"
#include "resources/npa_test_support.h"

namespace {

using tp::npa::testing::has_line;
using tp::npa::testing::npa_lines;
using tp::npa::testing::read_lines;
using tp::npa::testing::request;
using tp::npa::testing::SpyNode;

// Counts calls and keeps the last name delivered.
struct Told {
  int calls = 0;
  std::string name;
  // The name is taken by its given length, so a wrong length from the alias code would show up as
  // a wrong string.
  static void cb(void* context, uint32_t, void* data, uint32_t size) {
    auto* self = static_cast<Told*>(context);
    ++self->calls;
    self->name.assign(static_cast<const char*>(data), size);
  }
};

TEST(NpaAlias, StartUpAliasLeadsClientsToDevNull) {
  npa_init();
  npa_client* client = npa_create_sync_client("/protocol/zub/polling_mode", "poller",
                                              NPA_CLIENT_REQUIRED, 0, nullptr);
  ASSERT_NE(client, nullptr);
  // The client hangs on the resource the alias leads to, but keeps the name it asked for, as
  // npa_new_client stores that name unchanged.
  EXPECT_EQ(client->resource, npa_find_defined_resource("/dev/null"));
  EXPECT_STREQ(client->resource_name, "/protocol/zub/polling_mode");
  const auto lines = npa_lines();
  EXPECT_TRUE(has_line(
      lines,
      "npa_alias_resource (resource: \"/dev/null\") (alias: \"/protocol/zub/polling_mode\")"));
  EXPECT_TRUE(has_line(lines,
                       "\tend npa_alias_resource (resource: \"/dev/null\") (alias: "
                       "\"/protocol/zub/polling_mode\")"));
}

TEST(NpaAlias, AliasMadeFirstWaitsForItsResource) {
  npa_init();
  Told aliased;
  Told waiter;
  npa_alias_resource("/test/later", "/test/alias", Told::cb, &aliased);
  // Waits on the alias name itself, while the first callback belongs to the alias request. They
  // are told by different routes, so each has its own counter.
  npa_resources_available_cb("/test/alias", Told::cb, &waiter);
  EXPECT_EQ(aliased.calls, 0);
  // A placeholder has a name link but no definition, so the lookup must not offer it as a
  // resource.
  EXPECT_EQ(npa_find_defined_resource("/test/alias"), nullptr);

  SpyNode node("/test/later", 10, 0);
  // Creating "/test/later" runs npa_alias_resource_cb, which moves the link of "/test/alias" to
  // the new resource before it calls back.
  node.define();
  EXPECT_EQ(aliased.calls, 1);
  EXPECT_EQ(aliased.name, "/test/alias");
  EXPECT_EQ(waiter.calls, 1) << "waiters on the alias are told too";
  EXPECT_EQ(waiter.name, "/test/alias");
  EXPECT_EQ(npa_find_defined_resource("/test/alias"), node.handle());
}

// "/dev/null" already has a definition, so mark_alias fails its check that the linked resource is
// still a bare placeholder.
TEST(NpaAliasDeathTest, AliasOfACreatedNameStopsTheDomain) {
  // The threadsafe style starts the test program anew for the child process, which is why the
  // crashing statement does its own npa_init.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::testing::ExpectedCrash crash;
  crash.file = "npa_graph";
  EXPECT_CRASH(
      {
        npa_init();
        npa_alias_resource("/npa/in_stm", "/dev/null", nullptr, nullptr);
      },
      crash);
}

TEST(NpaAliasDeathTest, DefiningAnAliasAsAResourceStopsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::testing::ExpectedCrash crash;
  crash.file = "npa_graph";
  EXPECT_CRASH(
      {
        npa_init();
        npa_alias_resource("/test/later", "/test/alias", nullptr, nullptr);
        SpyNode node("/test/alias", 10, 0);
        node.define();
      },
      crash);
}

TEST(NpaResourceLog, TeeSendsLinesToBothLogsThenOne) {
  npa_init();
  ULogHandle* own = nullptr;
  ASSERT_EQ(ULogCore_Create(&own, "Own Log", 4096, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2), 0);
  SpyNode node("/test/teed", 10, 0);
  node.define();
  // The client is made before the log changes. npa_new_client copies the resource's log into the
  // client, so the test also shows that a later change reaches existing clients.
  npa_client* client = npa_create_sync_client("/test/teed", "c", NPA_CLIENT_REQUIRED, 0, nullptr);
  ASSERT_EQ(npa_set_resource_log("Own Log", node.handle(), ULogCore_TeeAdd), 0);
  (void)npa_lines();
  const std::string processed =
      "\trequest processed (client: " + tp::npa::testing::hex(client) + ") (sequence: 0x00000100)";
  request(client, 3);
  // Compares only the start of a line, which leaves the text after the sequence free.
  auto starts = [](const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(starts(npa_lines(), processed));
  EXPECT_TRUE(starts(read_lines(own), processed));

  // From here on request lines are expected in the own log alone.
  ASSERT_EQ(npa_set_log("NPA Log", node.handle()), 0);
  request(client, 4);
  EXPECT_FALSE(starts(npa_lines(), "\trequest processed"));
  EXPECT_TRUE(starts(read_lines(own), "\trequest processed"));
}

}  // namespace
