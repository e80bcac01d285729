/*
 * Runs resource queries against real nodes and clients and checks status, type and value of what
 * comes back. One fixture defines a resource with a link query function and sends a table of ids
 * through its handle, then tries the refusals. Another makes three scalar clients and one vector
 * client and reads them through lists that are too small, too large or unusable. The last test
 * shows that a marker resource refuses events.
 */
#include <gtest/gtest.h>

#include <string>

#include "resources/npa_test_support.h"

namespace {

using tp::npa::testing::has_line;
using tp::npa::testing::npa_lines;
using tp::npa::testing::request;
using tp::npa::testing::SpyNode;

constexpr uint32_t kMax = 10;
// Not a built-in id, so a successful answer can come only from link_query.
constexpr uint32_t kLinkAnswer = 0x999;

// Answers kLinkAnswer itself and leaves every other id to the framework.
uint32_t link_query(npa_name_link*, uint32_t id, npa_query_result* result) {
  if (id != kLinkAnswer) return NPA_QUERY_UNSUPPORTED;
  result->type = NPA_QUERY_TYPE_VALUE;
  result->value = 77;
  return NPA_QUERY_SUCCESS;
}

// A created resource with a REQUIRED request of 4 and a vector client.
class NpaQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    npa_init();
    // Put in the definition before define(), so the resource has it from creation on.
    node_.resource.link_query_fcn = link_query;
    node_.define();
    npa_client* client =
        npa_create_sync_client("/test/query", "required", NPA_CLIENT_REQUIRED, 0, nullptr);
    ASSERT_NE(client, nullptr);
    request(client, 4);
    // Present so that the client count of 1 shows that vector clients are skipped.
    ASSERT_NE(npa_create_sync_client("/test/query", "vector", NPA_CLIENT_VECTOR, 0, nullptr),
              nullptr);
  }
  // This is the name link; node_.handle() is the resource it leads to.
  npa_name_link* handle() const { return npa_resource_exists("/test/query"); }

  SpyNode node_{"/test/query", kMax, 0};
};

struct QueryCase {
  uint32_t id;
  uint32_t status;
  uint8_t type;
  uintptr_t value;  // kFromDefinition: the definition's attributes
};

// Marks a value known only at run time, because creation sets bits in the attributes. No row
// expects this number itself.
constexpr uintptr_t kFromDefinition = ~uintptr_t{0};

// Ids 1, 5 and 0x998 have no answer from either the link function or the built-in table, so they
// must come back unsupported, as a reference with value 0.
const QueryCase kQueryCases[] = {
    {NPA_QUERY_CURRENT_STATE, NPA_QUERY_SUCCESS, NPA_QUERY_TYPE_STATE, 4},
    {1, NPA_QUERY_UNSUPPORTED, NPA_QUERY_TYPE_REFERENCE, 0},
    {NPA_QUERY_ACTIVE_MAX, NPA_QUERY_SUCCESS, NPA_QUERY_TYPE_STATE, kMax},
    {NPA_QUERY_RESOURCE_MAX, NPA_QUERY_SUCCESS, NPA_QUERY_TYPE_STATE, kMax},
    {NPA_QUERY_RESOURCE_DISABLED, NPA_QUERY_SUCCESS, NPA_QUERY_TYPE_STATE, 0},
    {5, NPA_QUERY_UNSUPPORTED, NPA_QUERY_TYPE_REFERENCE, 0},
    {NPA_QUERY_REQUEST_STATE, NPA_QUERY_SUCCESS, NPA_QUERY_TYPE_STATE, 4},
    {NPA_QUERY_NUM_CLIENTS, NPA_QUERY_SUCCESS, NPA_QUERY_TYPE_VALUE, 1},  // not the vector one
    {NPA_QUERY_RESOURCE_ATTRIBUTES, NPA_QUERY_SUCCESS, NPA_QUERY_TYPE_VALUE, kFromDefinition},
    {NPA_QUERY_NODE_ATTRIBUTES, NPA_QUERY_SUCCESS, NPA_QUERY_TYPE_VALUE, 0},
    {kLinkAnswer, NPA_QUERY_SUCCESS, NPA_QUERY_TYPE_VALUE, 77},
    {0x998, NPA_QUERY_UNSUPPORTED, NPA_QUERY_TYPE_REFERENCE, 0},
};

TEST_F(NpaQuery, BuiltInTableAfterTheLinkQuery) {
  for (const QueryCase& row : kQueryCases) {
    // Type and value start as numbers that no row expects, so a field the query failed to write
    // shows up as a mismatch.
    npa_query_result result{0xEE, {}, 0, 0x5555};
    EXPECT_EQ(npa_query_by_handle(handle(), row.id, &result), row.status) << row.id;
    EXPECT_EQ(result.type, row.type) << row.id;
    const uintptr_t value = row.value == kFromDefinition ? node_.resource.attributes : row.value;
    EXPECT_EQ(result.value, value) << row.id;
  }
  // Makes sure the attributes row did not merely compare zero with zero.
  EXPECT_NE(node_.resource.attributes & NPA_RESOURCE_CREATED, 0u);
  EXPECT_EQ(npa_query_get_resource(handle()), node_.handle());
}

TEST_F(NpaQuery, RefusalsAnswerTheirStatus) {
  npa_query_result result{};
  // Waiting for a name that is not created leaves a placeholder linked under it, which gives a
  // handle whose resource has no definition.
  npa_resources_available_cb(
      "/test/later", [](void*, uint32_t, void*, uint32_t) {}, nullptr);
  npa_name_link* uncreated = npa_find_name_link("/test/later");
  ASSERT_NE(uncreated, nullptr);
  // Id 0 is the current state, a supported query, so each refusal comes from the resource or the
  // result and not from the id.
  EXPECT_EQ(npa_query_by_handle(nullptr, 0, &result), NPA_QUERY_UNKNOWN_RESOURCE);
  EXPECT_EQ(npa_query_by_handle(uncreated, 0, &result), NPA_QUERY_UNKNOWN_RESOURCE);
  EXPECT_EQ(npa_query_by_handle(handle(), 0, nullptr), NPA_QUERY_NULL_POINTER);
  EXPECT_EQ(npa_query_resource(nullptr, 0, &result), NPA_QUERY_UNKNOWN_RESOURCE);
  EXPECT_EQ(npa_query_resource(uncreated->resource, 0, &result), NPA_QUERY_UNKNOWN_RESOURCE);
  // The definition is tested before the marker, so this status also shows that markers have a
  // definition; otherwise they would be an unknown resource.
  EXPECT_EQ(npa_query_resource(&npa_marker_resource, 0, &result), NPA_QUERY_UNSUPPORTED);
  EXPECT_EQ(npa_query_resource(&npa_global_marker_resource, 0, &result), NPA_QUERY_UNSUPPORTED);
  EXPECT_EQ(npa_query_resource(node_.handle(), 0, nullptr), NPA_QUERY_NULL_POINTER);
}

// Three scalar clients (newest first: c, b, a) and a vector one.
class NpaClientList : public ::testing::Test {
 protected:
  void SetUp() override {
    npa_init();
    node_.define();
    // Created first, so it sits behind the scalar clients in the newest-first list and must be
    // left out of both entries and count.
    ASSERT_NE(npa_create_sync_client("/test/list", "vector", NPA_CLIENT_VECTOR, 0, nullptr),
              nullptr);
    uint32_t value = 1;
    for (const char* name : {"a", "b", "c"}) {
      npa_client* client =
          npa_create_sync_client("/test/list", name, NPA_CLIENT_REQUIRED, 0, nullptr);
      ASSERT_NE(client, nullptr);
      // Gives a, b and c the requests 1, 2 and 3, so an entry with a mixed-up name or value is
      // noticed.
      request(client, value++);
    }
  }
  // Passes the list's address in through the result's value. The type is checked only when a list
  // was answered, as a refused list returns before the type is set.
  uint32_t query(npa_client_list* list) {
    npa_query_result result{};
    result.value = reinterpret_cast<uintptr_t>(list);
    const uint32_t status = npa_query_resource(node_.handle(), NPA_QUERY_CLIENT_LIST, &result);
    if (status == NPA_QUERY_SUCCESS || status == NPA_QUERY_CLIENT_LIST_TRUNCATED) {
      EXPECT_EQ(result.type, NPA_QUERY_TYPE_REFERENCE);
    }
    return status;
  }

  SpyNode node_{"/test/list", kMax, 0};
  // More room than the three listed clients need, and zeroed, so a slot that should stay unwritten
  // can be checked.
  npa_client_list_entry entries_[5] = {};
};

// Clients c and b fill the two slots; a is counted but not copied, giving a count of 3 against a
// capacity of 2.
TEST_F(NpaClientList, TruncatedListKeepsItsCapacityAndCountsAll) {
  npa_client_list list{2, 0, entries_, 0};
  EXPECT_EQ(query(&list), NPA_QUERY_CLIENT_LIST_TRUNCATED);
  EXPECT_EQ(list.capacity, 2u);
  EXPECT_EQ(list.count, 3u);
  EXPECT_STREQ(entries_[0].name, "c");
  EXPECT_EQ(entries_[0].request, 3u);
  EXPECT_STREQ(entries_[1].name, "b");
  EXPECT_EQ(entries_[1].request, 2u);
  EXPECT_EQ(entries_[2].name[0], '\0') << "nothing written past the capacity";
}

TEST_F(NpaClientList, RoomyListIsLoweredToTheEntriesFilled) {
  npa_client_list list{5, 0, entries_, 0};
  EXPECT_EQ(query(&list), NPA_QUERY_SUCCESS);
  // Lowered from 5 to 3. The status is still success because the count is compared with the
  // capacity the caller gave.
  EXPECT_EQ(list.capacity, 3u);
  EXPECT_EQ(list.count, 3u);
  EXPECT_STREQ(entries_[2].name, "a");
  EXPECT_EQ(entries_[2].request, 1u);
}

TEST_F(NpaClientList, UnusableListAnswersNullPointer) {
  // The count starts at 7 to show that the refusal comes before the list is touched; a query that
  // went ahead would first reset it to 0.
  npa_client_list no_room{0, 0, entries_, 7};
  // Has room for two, so only the null entries pointer can cause the refusal.
  npa_client_list no_entries{2, 0, nullptr, 7};
  EXPECT_EQ(query(nullptr), NPA_QUERY_NULL_POINTER);
  EXPECT_EQ(query(&no_room), NPA_QUERY_NULL_POINTER);
  EXPECT_EQ(query(&no_entries), NPA_QUERY_NULL_POINTER);
  EXPECT_EQ(no_room.count, 7u) << "left untouched";
}

TEST(NpaMarkers, RefuseEvents) {
  npa_init();
  // Markers are never linked by the framework; a link made here reaches the
  // refusal the way a name leading to a marker would.
  npa_add_name_link("/test/marker", &npa_marker_resource);
  EXPECT_EQ(npa_new_event(
                "/test/marker", "e", NPA_TRIGGER_CHANGE_EVENT,
                [](void*, uint32_t, void*, uint32_t) {}, nullptr),
            nullptr);
  // The null event alone could have another cause; the log line ties the refusal to the marker.
  EXPECT_TRUE(has_line(npa_lines(),
                       " Can't create event \"e\" against marker resource \"marker resource\""));
}

}  // namespace
