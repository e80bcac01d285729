/*
 * Sends requests through the identity, null and marker plugins and checks the resource state each
 * leaves behind. Each test starts with npa_init, defines a node where it needs its own, makes a
 * client and issues requests through the test helpers. Scalar identity requests are table-driven
 * by client type, while vector requests use a fixture with room for four elements. Requests that
 * break a plugin's rules are expected to stop the domain under the source name npa_plugins.
 */
#include <gtest/gtest.h>

#include <string>

#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"
#include "resources/npa_test_support.h"

namespace {

using tp::npa::testing::has_line;
using tp::npa::testing::issue;
using tp::npa::testing::npa_lines;
using tp::npa::testing::request;
using tp::npa::testing::SpyNode;

// The last four fields are the values expected on the resource, which tell apart the client types
// that store their request from those that do not.
struct IdentityCase {
  const char* name;
  uint32_t type;
  uint32_t required, suppressible, suppressible2, latest;  // after a request of 9
};

// Suppressible2 stores its own state but leaves latest_value alone. The last two types store
// nothing, yet their request still becomes the request state.
const IdentityCase kIdentityCases[] = {
    {"Required", NPA_CLIENT_REQUIRED, 9, 0, 0, 9},
    {"Suppressible", NPA_CLIENT_SUPPRESSIBLE, 0, 9, 0, 9},
    {"Suppressible2", NPA_CLIENT_SUPPRESSIBLE2, 0, 0, 9, 0},
    {"Isochronous", NPA_CLIENT_ISOCHRONOUS, 0, 0, 0, 0},
    {"LimitMax", NPA_CLIENT_LIMIT_MAX, 0, 0, 0, 0},
};

// GoogleTest finds this by its name and uses it to print the parameter in failure messages.
void PrintTo(const IdentityCase& c, std::ostream* os) {
  *os << c.name;
}

class NpaIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(NpaIdentity, RequestBecomesTheRequestStateAndOnlyItsTypesStateMoves) {
  const IdentityCase& c = GetParam();
  npa_init();
  // The max of 100 is above the request of 9, so no capping occurs and the active state can be
  // compared with 9 directly.
  SpyNode node("/test/identity", 100, 0);
  node.define();
  npa_client* client = npa_create_sync_client("/test/identity", "id", c.type, 0, nullptr);
  request(client, 9);
  const npa_resource* r = node.handle();
  EXPECT_EQ(r->request_state, 9u);
  EXPECT_EQ(r->active_state, 9u);
  EXPECT_EQ(r->required_state, c.required);
  EXPECT_EQ(r->suppressible_state, c.suppressible);
  EXPECT_EQ(r->suppressible2_state, c.suppressible2);
  EXPECT_EQ(r->latest_value, c.latest);
}

INSTANTIATE_TEST_SUITE_P(Types, NpaIdentity, ::testing::ValuesIn(kIdentityCases),
                         tp::testing::CaseName());

// The vector attribute must be in the definition before define runs, because the buffers are
// allocated when the resource is created.
class NpaVector : public ::testing::Test {
 protected:
  void SetUp() override {
    npa_init();
    node_.define();
    client_ = npa_create_sync_client("/test/vector", "vec", NPA_CLIENT_VECTOR, 0, nullptr);
    ASSERT_NE(client_, nullptr);
  }
  SpyNode node_{"/test/vector", 4, NPA_RESOURCE_VECTOR_STATE};
  npa_client* client_ = nullptr;
};

// The request state is the element count, 4, which also becomes active_max, so the headroom is 4 -
// 4 = 0. Changing the caller's first element to 99 afterwards must not show in the state.
TEST_F(NpaVector, RequestOfMaxElementsIsCopiedAndBecomesTheState) {
  uint32_t elements[4] = {1, 2, 3, 4};
  issue(client_, 4, 1, 0, elements);
  const npa_resource* r = node_.handle();
  EXPECT_NE(node_.resource.attributes & NPA_RESOURCE_DRIVER_UNCONDITIONAL, 0u)
      << "vector resources always run their driver";
  EXPECT_EQ(r->request_state, 4u);
  EXPECT_EQ(r->active_max, 4u);
  EXPECT_EQ(r->active_headroom, 0);
  ASSERT_NE(r->required_vector, nullptr);
  EXPECT_NE(r->required_vector, elements) << "the request is copied";
  EXPECT_EQ(r->state_vector, r->required_vector);
  EXPECT_EQ(r->record_vector, r->required_vector);
  elements[0] = 99;
  EXPECT_EQ(r->state_vector[0], 1u);
  EXPECT_EQ(r->state_vector[3], 4u);
}

TEST_F(NpaVector, RequestLongerThanMaxIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Five elements exceed the max of 4, so the length check fails before anything is copied.
  static uint32_t elements[5] = {};
  tp::testing::ExpectedCrash crash;
  crash.file = "npa_plugins";
  EXPECT_CRASH(issue(client_, 5, 1, 0, elements), crash);
}

TEST(NpaNullPlugin, DevNullStaysAtZero) {
  npa_init();
  npa_client* client = npa_create_sync_client("/dev/null", "null", NPA_CLIENT_REQUIRED, 0, nullptr);
  request(client, 7);
  // Even the largest request is folded to 0, since the null plugin ignores both the resource and
  // the client.
  request(client, 0xFFFFFFFF);
  const npa_resource* dev_null = npa_find_defined_resource("/dev/null");
  EXPECT_EQ(dev_null->request_state, 0u);
  EXPECT_EQ(dev_null->active_state, 0u);
}

TEST(NpaMarkerPlugin, ResourceAcceptsNoClient) {
  npa_init();
  SpyNode marker("/test/marker", 0, 0, &npa_marker_plugin);
  marker.define();
  (void)npa_lines();
  // Doubling the value steps through the type bits one at a time. The marker plugin supports none
  // of them, so each attempt returns null.
  for (uint32_t type = NPA_CLIENT_RESERVED1; type <= NPA_CLIENT_SUPPRESSIBLE2_VECTOR; type <<= 1) {
    EXPECT_EQ(npa_create_sync_client("/test/marker", "m", type, 0, nullptr), nullptr) << type;
  }
  EXPECT_TRUE(has_line(npa_lines(),
                       "\tFAILED npa_new_client \"m\": resource /test/marker does not support "
                       "client type NPA_CLIENT_REQUIRED"));
}

TEST(NpaMarkerPlugin, CreateClearsTheResourceAndUpdateIsFatal) {
  npa_client client{};
  // The client's own address serves as a non-null value that is never dereferenced; it shows that
  // the create function really clears the field.
  client.resource = reinterpret_cast<npa_resource*>(&client);
  client.resource_data = 5;
  npa_no_client_create_fcn(&client);
  EXPECT_EQ(client.resource, nullptr);
  EXPECT_EQ(client.resource_data, 0u);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::testing::ExpectedCrash crash;
  crash.file = "npa_plugins";
  // A null resource will do, because the function stops without reading its arguments.
  EXPECT_CRASH(npa_marker_update_fcn(nullptr, &client), crash);
}

}  // namespace
