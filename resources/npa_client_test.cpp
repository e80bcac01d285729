/*
 * Checks the type names, each way a client can be refused, and how an accepted client is linked.
 * The refusals share one parameterised test: it sets up all the resources the table needs, asks
 * for one client, and compares the log lines and the client list with the state before. Two small
 * plugins provoke refusals that the built-in resources do not give. Log lines are drained before
 * the request under test, so the counts cover that request alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/case_name.h"
#include "resources/npa_test_support.h"

namespace {

using tp::npa::testing::has_line;
using tp::npa::testing::npa_lines;
using tp::npa::testing::SpyNode;

TEST(NpaClientTypeName, NamesEachOfTheSeventeenTypesAndNothingElse) {
  const struct {
    uint32_t type;
    const char* name;
  } kNames[] = {
      {0x1, "NPA_CLIENT_RESERVED1"},
      {0x2, "NPA_CLIENT_RESERVED2"},
      {0x4, "NPA_CLIENT_CUSTOM1"},
      {0x20, "NPA_CLIENT_CUSTOM4"},
      {0x40, "NPA_CLIENT_REQUIRED"},
      {0x80, "NPA_CLIENT_ISOCHRONOUS"},
      {0x100, "NPA_CLIENT_IMPULSE"},
      {0x200, "NPA_CLIENT_LIMIT_MAX"},
      {0x400, "NPA_CLIENT_VECTOR"},
      {0x800, "NPA_CLIENT_SUPPRESSIBLE"},
      {0x1000, "NPA_CLIENT_SUPPRESSIBLE_VECTOR"},
      {0x2000, "NPA_CLIENT_CUSTOM5"},
      {0x4000, "NPA_CLIENT_CUSTOM6"},
      {0x8000, "NPA_CLIENT_SUPPRESSIBLE2"},
      {0x10000, "NPA_CLIENT_SUPPRESSIBLE2_VECTOR"},
  };
  for (const auto& n : kNames) EXPECT_STREQ(npa_client_type_name(n.type), n.name) << n.type;
  // Covers no bit, two bits, the first single bit past the last type, the top bit, and all bits
  // set.
  for (uint32_t no_type : {0u, 0x3u, 0x20000u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(npa_client_type_name(no_type), nullptr) << no_type;
  }
}

// A plugin that takes REQUIRED clients only.
const npa_resource_plugin kRequiredOnly = {npa_identity_update_fcn,
                                           NPA_CLIENT_REQUIRED,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           {nullptr, nullptr},
                                           nullptr};

// Any nonzero result refuses the client; the 5 reappears in the expected line as "(error: 5)".
uint32_t refuse_with_5(npa_client*, uint32_t, void*) {
  return 5;
}
// The mask accepts every type, so a refusal can come only from the create operation and not from
// the check of supported types.
const npa_resource_plugin kRefusing = {
    npa_identity_update_fcn, 0xFFFFFFFF,         nullptr, nullptr,
    refuse_with_5,           {nullptr, nullptr}, nullptr};

// One way to be refused. The name labels the case in test output, and the type and resource are
// passed straight to the create call.
struct Refusal {
  const char* name;
  const char* resource;
  uint32_t type;
  const char* line;  // the refusal's own line, or null for none
};

// The rows follow the order of the checks in npa_new_client and attach_client, and each row passes
// the checks before its own.
const Refusal kRefusals[] = {
    {"TypeWithoutName", "/dev/null", 0x3, nullptr},
    {"UnknownResource", "/test/none", NPA_CLIENT_REQUIRED,
     "\tFAILED npa_new_client \"refused\": resource \"/test/none\" does not exist"},
    {"UnsupportedType", "/test/required_only", NPA_CLIENT_SUPPRESSIBLE,
     "\tFAILED npa_new_client \"refused\": resource /test/required_only does not support client "
     "type NPA_CLIENT_SUPPRESSIBLE"},
    {"SecondSingleClient", "/npa/in_stm", NPA_CLIENT_REQUIRED,
     "\tFAILED npa_new_client \"refused\": resource \"/npa/in_stm\" only supports a SINGLE "
     "client of each type and already has one of type NPA_CLIENT_REQUIRED"},
    {"CreateWithValuesError", "/test/refusing", NPA_CLIENT_REQUIRED,
     "\tFAILED npa_new_client \"refused\": resource \"/test/refusing\" failed client create "
     "(error: 5)"},
};

// GoogleTest finds this by its name and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class NpaClientRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(NpaClientRefusal, ReturnsNullWithItsLine) {
  const Refusal& r = GetParam();
  npa_init();
  SpyNode required_only("/test/required_only", 10, 0, &kRequiredOnly);
  required_only.define();
  SpyNode refusing("/test/refusing", 10, 0, &kRefusing);
  refusing.define();
  // Takes the one REQUIRED place on "/npa/in_stm", which the SecondSingleClient row then asks for
  // again. The other rows are unaffected.
  ASSERT_NE(npa_create_sync_client("/npa/in_stm", "first", NPA_CLIENT_REQUIRED, 0, nullptr),
            nullptr);
  // Null for the UnknownResource row, which therefore has no client list to compare.
  const npa_resource* target = npa_find_defined_resource(r.resource);
  const npa_client* clients_before = target != nullptr ? target->clients : nullptr;
  (void)npa_lines();

  EXPECT_EQ(npa_create_sync_client(r.resource, "refused", r.type, 0, nullptr), nullptr);
  const auto lines = npa_lines();
  ASSERT_GE(lines.size(), 2u);
  // rfind with position 0 matches only at the start of the line, so this is a prefix test that
  // leaves the client type out of the comparison.
  EXPECT_EQ(lines.front().rfind("npa_create_sync_client (resource_name: \"" +
                                    std::string(r.resource) + "\") (client_name: \"refused\")",
                                0),
            0u);
  EXPECT_EQ(lines.back().rfind("\tFAILED npa_create_sync_client (resource_name: \"" +
                                   std::string(r.resource) + "\") (client_name: \"refused\")",
                               0),
            0u);
  if (r.line != nullptr) {
    // The opening line, the reason, and the closing FAILED line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], r.line);
  } else {
    EXPECT_EQ(lines.size(), 2u) << "a type without a name has no line of its own";
  }
  if (target != nullptr) {
    // Comparing the head is enough, because a linked client would have become the new head.
    EXPECT_EQ(target->clients, clients_before) << "nothing is linked";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NpaClientRefusal, ::testing::ValuesIn(kRefusals),
                         tp::testing::CaseName());

// With a made first and b second, the list must read b, then a, with a's prev leading back to b.
TEST(NpaClient, NewClientsGoFirstAndTakeTheResourceLog) {
  npa_init();
  npa_client* a = npa_create_sync_client("/dev/null", "a", NPA_CLIENT_REQUIRED, 0, nullptr);
  npa_client* b = npa_create_sync_client("/dev/null", "b", NPA_CLIENT_REQUIRED, 0, nullptr);
  const npa_resource* dev_null = npa_find_defined_resource("/dev/null");
  EXPECT_EQ(dev_null->clients, b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->prev, b);
  // The client takes its log from "/dev/null", which is expected to use the graph's own log here.
  EXPECT_EQ(b->log, npa_graph.log);
  EXPECT_EQ(b->issue_request, npa_first_sync_request);
  // Only a client whose first request is npa_async_complete_cb gets an async record, and a sync
  // client starts with npa_first_sync_request.
  EXPECT_EQ(b->async, nullptr);
  EXPECT_TRUE(
      has_line(npa_lines(), "\tend npa_create_sync_client (client: " + tp::npa::testing::hex(b) +
                                ") (resource_name: \"/dev/null\") (client_name: \"b\") "
                                "(client_type: NPA_CLIENT_REQUIRED)"));
}

}  // namespace
