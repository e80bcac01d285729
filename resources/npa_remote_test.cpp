/*
 * Checks resources that a simulated root offers to a domain through "/dev/npa". The fixture offers
 * a scalar and a vector, turns on the call log and runs npa_init, so the fetched definitions are
 * in the graph before a test body starts. Tests then use the local npa calls and compare them with
 * what the simulated root recorded. Traffic the other way, sent with npa_deliver, arrives on an
 * event thread, so those checks poll with wait_until. Offers and scripted failures must be in
 * place before the call that meets them, so cases needing another start use plain TEST and call
 * npa_init themselves.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "health/testing/crash_expect.h"
#include "platform/rootdomain/npa.h"
#include "platform/sim/driver.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"
#include "resources/npa_test_support.h"

namespace {

using tp::npa::testing::has_line;
using tp::npa::testing::issue;
using tp::npa::testing::npa_lines;
using tp::npa::testing::request;
using tp::sim::NpaOffer;
using tp::testing::wait_until;

constexpr const char* kScalar = "/remote/clock";
constexpr const char* kVector = "/remote/bandwidth";
// Above 36, the longest vector sent through the shared buffer, so this one resource can show both
// ways of passing elements.
constexpr uint32_t kVectorMax = 40;
// The type the root delivers in the single-delivery cases.
constexpr uint32_t kRootType = 0x55;

// An offer gives name, units, maximum and attributes. The order matters: tests index the root's
// resources and the offered definitions by position, scalar first.
const std::vector<NpaOffer> kOffers = {{kScalar, "KHz", 1000, 0},
                                       {kVector, "MBps", kVectorMax, NPA_RESOURCE_VECTOR_STATE}};

// Files the offers under this process's id. It has to run before npa_init, which fetches them once
// at the start.
void offer(const std::vector<NpaOffer>& offers) {
  tp::sim::npa_offer(velo_getpid(), offers);
}

// The methods the domain called on "/dev/npa" and the handles it got there.
std::vector<uint32_t> device_methods() {
  std::vector<uint32_t> methods;
  // Call order is kept, so a test can compare the whole start sequence and not just which methods
  // were used.
  for (const tp::sim::CallRecord& call : tp::sim::call_log()) {
    if (call.path == tp::sim::kNpaPath) methods.push_back(call.method);
  }
  return methods;
}

// One handler call from any thread.
struct Calls {
  // Atomic because the handler can run on the event thread and on the event work loop while the
  // test thread reads the values.
  std::atomic<uint32_t> count{0};
  std::atomic<uint32_t> last_type{0};
  std::atomic<uint32_t> last_size{0};
  std::array<uint8_t, 12> last_data{};  // written before count is raised

  static void handler(void* context, uint32_t type, void* data, uint32_t size) {
    auto* self = static_cast<Calls*>(context);
    self->last_type.store(type);
    self->last_size.store(size);
    // Twelve bytes are read only for the root's type. A local change event reaching the same
    // handler brings its own data, and its size is not assumed here.
    if (type == kRootType) std::memcpy(self->last_data.data(), data, 12);
    // Raised last, so a waiter that sees the new count also sees the type, size and bytes stored
    // before it.
    self->count.fetch_add(1);
  }
};

class NpaRemote : public ::testing::Test {
 protected:
  // The order is fixed: npa_init fetches the offers, and its calls are missing from the log unless
  // logging is already on.
  void SetUp() override {
    offer(kOffers);
    tp::sim::enable_call_log(true);
    npa_init();
  }
  static npa_resource* scalar() { return npa_find_defined_resource(kScalar); }
  static npa_resource* vector() { return npa_find_defined_resource(kVector); }
  // The EXPECT records a failure but still returns null, so a test that needs the pointer has to
  // assert it itself.
  static npa_client* client_of(const char* resource, uint32_t type) {
    npa_client* client = npa_create_sync_client(resource, "remote client", type, 0, nullptr);
    EXPECT_NE(client, nullptr);
    return client;
  }
};

TEST_F(NpaRemote, StartFetchesTheOfferedResourcesAndWaitsForDeliveries) {
  // After the open come one count call (256), one fetch (257) and one 282 for each offered
  // resource, so two offers end the list with two 282 entries.
  const std::vector<uint32_t> expected = {DAK_METHOD_OPEN, 256, 257, 282, 282};
  EXPECT_EQ(device_methods(), expected);
  // The event thread reaches its wait in its own time, perhaps after npa_init has returned, so
  // this state is polled.
  ASSERT_TRUE(wait_until("the event thread waits in 293", [] {
    return tp::sim::npa_event_thread_waiting();
  }));
  const auto resources = tp::sim::npa_resources();
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[0].name, kScalar);
  EXPECT_EQ(resources[1].name, kVector);

  npa_resource* r = scalar();
  ASSERT_NE(r, nullptr);
  uint32_t count = 0;
  const npa_remote_resource_def* offered = npa_remote_offered(&count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(offered[0].handle, r) << "each definition holds its created resource";
  EXPECT_EQ(offered[1].handle, vector());
  EXPECT_EQ(r->active_plugin, &npa_remote_plugin);
  EXPECT_EQ(r->node->driver_fcn, npa_remote_driver_fcn) << "the root's driver word is never used";
  // The data word holds the root's handle for the resource, which ties the local definition to its
  // root-side counterpart.
  EXPECT_EQ(r->definition->data, static_cast<uintptr_t>(resources[0].handle));
  EXPECT_EQ(r->definition->max, 1000u);
  EXPECT_STREQ(r->definition->units, "KHz");
  // Both bits are masked and just the remote one may be left: the not-created mark has to be gone
  // once the resource exists.
  EXPECT_EQ(r->definition->attributes & (NPA_RESOURCE_REMOTE | NPA_RESOURCE_REMOTE_NOT_CREATED),
            NPA_RESOURCE_REMOTE);
  EXPECT_EQ(r->event_header->observer_count, 1u) << "the observer that makes root-side events";
}

TEST(NpaRemoteStart, NothingOfferedLeavesTheProtocolNodeAndAWaitingThread) {
  tp::sim::enable_call_log(true);
  npa_init();
  EXPECT_NE(npa_find_defined_resource("/protocol/velo/dak"), nullptr);
  EXPECT_GT(static_cast<int>(npa_graph.dak_handle), 0);
  // With a count of zero neither the fetch 257 nor any 282 follows, so the list stops after 256.
  const std::vector<uint32_t> expected = {DAK_METHOD_OPEN, 256};
  EXPECT_EQ(device_methods(), expected);
  // Starts at 1 so that the zero checked below must have been written by npa_remote_offered.
  uint32_t count = 1;
  EXPECT_EQ(npa_remote_offered(&count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(wait_until("the event thread waits in 293", [] {
    return tp::sim::npa_event_thread_waiting();
  }));
}

TEST(NpaRemoteStart, FailedWaitsBackOffWithGrowingPauses) {
  // Set before npa_init, because the event thread may make its first wait call as soon as it is
  // started.
  tp::sim::npa_fail_waits(4);
  npa_init();
  ASSERT_TRUE(wait_until("four failed waits and a fifth call", [] {
    return tp::sim::npa_wait_calls().size() >= 5;
  }));
  const auto calls = tp::sim::npa_wait_calls();
  // The pause doubles after each failure: the four gaps between five calls must be at least 1, 2,
  // 4 and 8 milliseconds.
  auto pause = std::chrono::milliseconds(1);
  for (size_t i = 1; i < 5; ++i, pause *= 2) {
    // Just the lower bound is checked, since a busy machine can stretch a pause but not shorten
    // it.
    EXPECT_GE(calls[i] - calls[i - 1], pause) << "pause before call " << i;
  }
}

TEST(NpaRemoteStart, AShutDownRootReleasesTheWaitingThread) {
  npa_init();
  ASSERT_TRUE(wait_until("the event thread waits in 293", [] {
    return tp::sim::npa_event_thread_waiting();
  }));
  // Taken while the thread is blocked, so the count already includes the wait that the shutdown is
  // about to release.
  const size_t calls = tp::sim::npa_wait_calls().size();
  tp::sim::npa_shutdown();
  EXPECT_TRUE(wait_until("the released thread calls again, and fails", [&] {
    // One new call could itself be blocked. A second one proves that the first returned, so the
    // root no longer holds the thread.
    return tp::sim::npa_wait_calls().size() >= calls + 2;
  }));
  EXPECT_FALSE(tp::sim::npa_event_thread_waiting());
}

TEST_F(NpaRemote, ScalarRequestsGoToTheRootClient) {
  npa_client* required = client_of(kScalar, NPA_CLIENT_REQUIRED);
  npa_client* limit = client_of(kScalar, NPA_CLIENT_LIMIT_MAX);
  ASSERT_NE(required, nullptr);
  ASSERT_NE(limit, nullptr);
  const auto clients = tp::sim::npa_clients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].resource, kScalar);
  EXPECT_EQ(clients[0].name, "remote client");
  EXPECT_EQ(clients[0].type, NPA_CLIENT_REQUIRED);

  request(required, 300, NPA_REQUEST_SECOND_STATISTICS);
  EXPECT_EQ(scalar()->request_state, 300u);
  EXPECT_EQ(scalar()->active_state, 300u);
  // The limit of 50 lies below the 300 already requested, yet it is not folded into the request
  // state.
  request(limit, 50);
  EXPECT_EQ(scalar()->request_state, 300u) << "LIMIT_MAX keeps the request state";

  // The root receives each client's own value, not the combined local state: 300 with method 267
  // for the required client and 50 with method 272 for the limit.
  const auto requests = tp::sim::npa_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].client, clients[0].handle);
  EXPECT_EQ(requests[0].method, 267u);
  EXPECT_EQ(requests[0].value, 300u);
  EXPECT_EQ(requests[0].flags, NPA_REQUEST_SECOND_STATISTICS);
  EXPECT_EQ(requests[1].client, clients[1].handle);
  EXPECT_EQ(requests[1].method, 272u);
  EXPECT_EQ(requests[1].value, 50u);
}

TEST_F(NpaRemote, AClientThroughAnAliasNamesTheRootsResource) {
  npa_alias_resource(kScalar, "/alias/clock", nullptr, nullptr);
  npa_client* client = client_of("/alias/clock", NPA_CLIENT_REQUIRED);
  ASSERT_NE(client, nullptr);
  // The client keeps the alias it was created with, while the root, which knows just the name it
  // offered, is given the resolved one.
  EXPECT_STREQ(client->resource_name, "/alias/clock");
  EXPECT_EQ(tp::sim::npa_clients().at(0).resource, kScalar);
}

TEST_F(NpaRemote, VectorsUpTo36TravelInTheSharedBuffer) {
  npa_client* client = client_of(kVector, NPA_CLIENT_VECTOR);
  ASSERT_NE(client, nullptr);
  const int handle = tp::sim::npa_clients().at(0).handle;
  // The buffer belongs to one root client, so it is looked up by the handle the root gave that
  // client.
  const dak_word shared = tp::sim::npa_shared_buffer(handle);
  ASSERT_NE(shared, 0u) << "291 fetched the shared buffer";

  struct Case {
    uint32_t length;
    bool shared;
  };
  std::vector<uint32_t> elements(kVectorMax);
  // The values run from 100 to 139, all different and none equal to its index, so a shifted or
  // shortened vector would show.
  for (uint32_t i = 0; i < kVectorMax; ++i) elements[i] = 100 + i;
  // The two lengths sit on either side of the limit: 36 elements go through the shared buffer, 37
  // are sent by the address of the caller's own array.
  for (const Case c : {Case{36, true}, Case{37, false}}) {
    // For a vector client the value is the element count. The 1 marks the request as changed, so
    // it is processed.
    issue(client, c.length, 1, 0, elements.data());
    const auto sent = tp::sim::npa_requests().back();
    EXPECT_EQ(sent.method, 270u);
    EXPECT_EQ(sent.value, c.length);
    EXPECT_EQ(sent.vector_address,
              c.shared ? shared : reinterpret_cast<dak_word>(elements.data()))
        << c.length;
    EXPECT_EQ(sent.vector, std::vector<uint32_t>(elements.begin(), elements.begin() + c.length));
    // The request state of a vector resource is the length, 36 and then 37, and not an element
    // value.
    EXPECT_EQ(vector()->request_state, c.length);
  }
}

TEST_F(NpaRemote, RefusedClientLogsItsFailure) {
  (void)npa_lines();
  // Method 264 is made to fail with 5, while the line logged below reports -1, so the root's own
  // status is not what the log shows. The caller gets null and the domain goes on, unlike the
  // failures in the death tests.
  tp::sim::fail_method(tp::sim::kNpaPath, 264, 5);
  EXPECT_EQ(npa_create_sync_client(kScalar, "refused", NPA_CLIENT_REQUIRED, 0, nullptr), nullptr);
  EXPECT_TRUE(has_line(npa_lines(), std::string("\tFAILED npa_new_client \"refused\": resource \"") +
                                        kScalar + "\" failed client create (error: -1)"));
}

TEST_F(NpaRemote, DestroyingAClientClosesTheRootClient) {
  npa_client* client = client_of(kScalar, NPA_CLIENT_REQUIRED);
  ASSERT_NE(client, nullptr);
  // Called directly, so the checks below cover what this function does by itself: it closes the
  // root client and zeroes the client's data word.
  npa_remote_destroy_client_fcn(client);
  EXPECT_TRUE(tp::sim::npa_clients().at(0).closed);
  EXPECT_EQ(client->resource_data, 0u);
}

TEST_F(NpaRemote, EachChangeEventMakesOneRootEventAndDeliveriesReachIt) {
  Calls calls;
  npa_event* event =
      npa_new_event(kScalar, "clock change", NPA_TRIGGER_CHANGE_EVENT, Calls::handler, &calls);
  ASSERT_NE(event, nullptr);
  const auto events = tp::sim::npa_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].resource, kScalar);
  EXPECT_EQ(events[0].name, "clock change");
  EXPECT_EQ(events[0].type, NPA_TRIGGER_CHANGE_EVENT);
  // The event's local address is the token the root is given. A delivery names its target by the
  // same value, as the npa_deliver call below does.
  EXPECT_EQ(events[0].local_event, reinterpret_cast<dak_word>(event));

  const std::array<uint8_t, 12> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  tp::sim::npa_deliver(reinterpret_cast<dak_word>(event), kRootType, data);
  // The delivery is handled on the event thread, so the stored type, size and bytes may be read
  // only after the count has gone up.
  ASSERT_TRUE(wait_until("the delivery reaches the handler", [&] { return calls.count == 1; }));
  EXPECT_EQ(calls.last_type, kRootType);
  EXPECT_EQ(calls.last_size, 12u);
  EXPECT_EQ(calls.last_data, data);

  // An address the root was never given, and a disarmed event, are dropped.
  npa_event* watermark = npa_new_event(kScalar, "clock watermark", NPA_TRIGGER_WATERMARK_EVENT,
                                       Calls::handler, &calls);
  ASSERT_NE(watermark, nullptr);
  EXPECT_EQ(tp::sim::npa_events().size(), 1u) << "disarmed events are not told to observers";
  // This address is readable memory but not an event, so it tests that a delivery is matched
  // against known events before a handler is called.
  tp::sim::npa_deliver(reinterpret_cast<dak_word>(&calls), 0x55, data);
  tp::sim::npa_deliver(reinterpret_cast<dak_word>(watermark), 0x55, data);
  // Drops are counted on the event thread. Waiting for both first gives the next check its
  // meaning, since before that a wrong handler call could still be on its way.
  ASSERT_TRUE(wait_until("both deliveries are dropped",
                         [] { return npa_remote_dropped_deliveries() == 2; }));
  EXPECT_EQ(calls.count, 1u);
}

TEST_F(NpaRemote, AnEventBeingDestroyedReleasesItsRootEvent) {
  Calls calls;
  npa_event* event =
      npa_new_event(kScalar, "short lived", NPA_TRIGGER_CHANGE_EVENT, Calls::handler, &calls);
  ASSERT_NE(event, nullptr);
  // Destruction is imitated by setting the flag and telling the observer by hand. The event stays
  // allocated, so its address can still be used for a late delivery.
  event->type |= NPA_EVENT_DESTROYING;
  npa_remote_event_cb(nullptr, NPA_EVENT_OBSERVED, event, NPA_OBSERVED_EVENT_SIZE);
  EXPECT_TRUE(tp::sim::npa_events().at(0).closed);
  EXPECT_EQ(event->remote, nullptr);
  // The root event is closed, so a delivery that still names the old address must be dropped and
  // must not reach the handler.
  tp::sim::npa_deliver(reinterpret_cast<dak_word>(event), 0x55, {});
  ASSERT_TRUE(wait_until("the delivery is dropped",
                         [] { return npa_remote_dropped_deliveries() == 1; }));
  EXPECT_EQ(calls.count, 0u);
}

TEST_F(NpaRemote, QueriesOnRemoteResourcesGoToTheRoot) {
  // A scripted answer holds the return code, the result type and the value, here success with
  // 0x77.
  tp::sim::npa_answer_query(kScalar, NPA_QUERY_NODE_ATTRIBUTES, {0, NPA_QUERY_TYPE_VALUE, 0x77});
  tp::sim::npa_answer_query(kScalar, NPA_QUERY_CLIENT_LIST,
                            {NPA_QUERY_CLIENT_LIST_TRUNCATED, NPA_QUERY_TYPE_REFERENCE, 0,
                             {{"a", 1}, {"b", 2}, {"c", 3}}});
  npa_query_result result{};
  EXPECT_EQ(npa_query_resource(scalar(), NPA_QUERY_NODE_ATTRIBUTES, &result), NPA_QUERY_SUCCESS);
  EXPECT_EQ(result.value, 0x77u) << "a caller's 0x401 is the root's answer, not a definition";

  npa_client_list_entry entries[2] = {};
  // The list has room for two entries while the root names three clients. The two that fit are
  // copied, the count still says 3, and the return code tells the caller that the list was cut.
  npa_client_list list{2, 0, entries, 0};
  result = {};
  result.value = reinterpret_cast<uintptr_t>(&list);
  EXPECT_EQ(npa_query_resource(scalar(), NPA_QUERY_CLIENT_LIST, &result),
            NPA_QUERY_CLIENT_LIST_TRUNCATED);
  EXPECT_EQ(result.type, NPA_QUERY_TYPE_REFERENCE);
  EXPECT_EQ(list.count, 3u);
  EXPECT_STREQ(entries[1].name, "b");
  EXPECT_EQ(entries[1].request, 2u);

  // Unanswered by the root (1): the built-in answer.
  npa_client* client = client_of(kScalar, NPA_CLIENT_REQUIRED);
  request(client, 40);
  // This query reuses the result of the list query, so its value has to be overwritten: 40 is the
  // request made just above.
  EXPECT_EQ(npa_query_resource(scalar(), NPA_QUERY_CURRENT_STATE, &result), NPA_QUERY_SUCCESS);
  EXPECT_EQ(result.value, 40u);
  const auto queries = tp::sim::npa_queries();
  // All three queries reached the root, including the one it left unanswered. The built-in answer
  // is a fallback and does not replace asking.
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_TRUE(queries[1].with_list);
  EXPECT_EQ(queries[2].id, NPA_QUERY_CURRENT_STATE);
}

TEST_F(NpaRemote, TheProtocolResourceDefinesOnlyRecordsItIssued) {
  npa_name_link* protocol = npa_resource_exists("/protocol/velo/dak");
  ASSERT_NE(protocol, nullptr);
  // A record made by the caller, which the protocol did not issue. Passing its address must not
  // define a resource.
  npa_remote_define_record forged{};
  npa_query_result result{};
  result.value = reinterpret_cast<uintptr_t>(&forged);
  // The incoming value is the record's address. It has to be replaced by the protocol node's
  // attributes, 0, instead of being followed as a definition.
  EXPECT_EQ(npa_query_by_handle(protocol, NPA_QUERY_NODE_ATTRIBUTES, &result), NPA_QUERY_SUCCESS);
  EXPECT_EQ(result.type, NPA_QUERY_TYPE_VALUE);
  EXPECT_EQ(result.value, 0u) << "the protocol node's attributes";
  EXPECT_EQ(npa_query_by_handle(protocol, NPA_QUERY_RESOURCE_MAX, &result), NPA_QUERY_SUCCESS);
  EXPECT_TRUE(tp::sim::npa_queries().empty()) << "the protocol resource asks the root nothing";
}

TEST_F(NpaRemote, LinesNamingRemoteResourcesAreWrittenAsText) {
  (void)npa_lines();
  ASSERT_NE(client_of("/dev/null", NPA_CLIENT_REQUIRED), nullptr);
  // A resource named by texts outside the image, as the root's names are.
  npa_remote_name_buffer entry{};
  // These texts live on the stack, so a log record can't rely on their addresses staying valid and
  // has to contain the characters themselves.
  std::strcpy(entry.name, "/remote/late");
  std::strcpy(entry.units, "u");
  // Name, units, maximum and attributes all point into entry, so entry has to outlive the use made
  // of this resource. The local and the remote name share one buffer.
  npa_remote_resource_def definition{entry.name, entry.name, "/protocol/velo/dak",
                                     &npa_remote_plugin, nullptr, entry.units, &entry.max,
                                     &entry.attributes, 0, nullptr};
  npa_remote_define_resource_cb(&definition, 0, nullptr, nullptr);
  ASSERT_NE(definition.handle, nullptr);

  std::vector<uint8_t> buffer(16384);
  uint32_t count = 0;
  ASSERT_EQ(ULogCore_Read(npa_graph.log, buffer.size(), buffer.data(), &count, 0), 0);
  std::vector<std::pair<uint32_t, std::string>> records;  // format, text
  // The first record starts 4 bytes into what was read, and each stride leads to the next one.
  for (uint32_t at = 4; at < count;) {
    char text[1100];
    uint32_t stride = 0;
    uint32_t header;
    // The low 16 bits of a record's first word give its format, which the checks below compare.
    // The word is copied because the byte buffer promises no alignment.
    std::memcpy(&header, buffer.data() + at, 4);
    ASSERT_EQ(ULogFmt_FormatRecord(npa_graph.log, buffer.data() + at, text, sizeof text, &stride),
              0);
    // A stride of zero would leave the position where it is and the loop would not end.
    ASSERT_NE(stride, 0u);
    records.emplace_back(header & 0xFFFF, text);
    at += stride;
  }
  // Returns the first record containing the text, or format 0 with an empty text if there is none.
  auto record_with = [&](const std::string& needle) -> std::pair<uint32_t, std::string> {
    for (const auto& record : records) {
      if (record.second.find(needle) != std::string::npos) return record;
    }
    return {0, ""};
  };
  // Both names are literals here, so the line may be stored as a format with its arguments. The
  // two lines checked after it name stack texts and must be stored as finished strings.
  EXPECT_EQ(record_with("(resource_name: \"/dev/null\") (client_name: \"remote client\")").first,
            ULOG_FORMAT_PRINTF);
  const auto definition_line = record_with("npa_remote_define_resource_cb");
  EXPECT_EQ(definition_line.first, ULOG_FORMAT_STRING);
  EXPECT_NE(definition_line.second.find(
                "npa_remote_define_resource_cb (handle: " + tp::npa::testing::hex(&definition) +
                ") (local name: \"/remote/late\") (remote name: \"/remote/late\") (protocol: "
                "\"/protocol/velo/dak\") "),
            std::string::npos)
      << definition_line.second;
  const auto created = record_with("\tcreated resource (resource_name: \"/remote/late\")");
  EXPECT_EQ(created.first, ULOG_FORMAT_STRING) << created.second;
}

// The root's driver word picks one of two pass-through cases.
TEST_F(NpaRemote, PassThroughDriverWordsSelectTheAttributes) {
  // The definition points into the buffer beside it, so an entry must stay where it is once
  // prepare has filled it.
  struct Entry {
    npa_remote_name_buffer buffer{};
    npa_remote_resource_def definition{};
  };
  Entry plain, identity;
  auto prepare = [](Entry& e, const char* name, npa_resource_driver_fcn driver,
                    const npa_resource_plugin* plugin) {
    std::strcpy(e.buffer.name, name);
    e.buffer.max = 9;
    e.definition = {e.buffer.name, e.buffer.name, "/protocol/velo/dak", plugin, driver,
                    e.buffer.units, &e.buffer.max, &e.buffer.attributes, 0, nullptr};
  };
  prepare(plain, "/remote/plain", npa_remote_pass_through_driver, &npa_remote_plugin);
  // The identity driver word is paired with the null plugin. Pairing it with the remote plugin
  // stops the domain, as a fatal case below shows.
  prepare(identity, "/remote/identity", npa_remote_identity_pass_through_driver,
          &npa_null_plugin);
  npa_remote_define_resource_cb(&plain.definition, 0, nullptr, nullptr);
  npa_remote_define_resource_cb(&identity.definition, 0, nullptr, nullptr);
  ASSERT_NE(plain.definition.handle, nullptr);
  ASSERT_NE(identity.definition.handle, nullptr);
  const npa_resource_definition* p = plain.definition.handle->definition;
  const npa_resource_definition* i = identity.definition.handle->definition;
  EXPECT_EQ(p->attributes & 0x51, NPA_RESOURCE_REMOTE) << "0x40 is cleared once created";
  EXPECT_EQ(i->attributes & 0x51, NPA_RESOURCE_REMOTE | NPA_RESOURCE_DRIVER_UNCONDITIONAL);
  // The null plugin in the definition does not stay: the created resource gets the identity plugin
  // in its place.
  EXPECT_EQ(i->plugin, &npa_identity_plugin);
  // The driver word just selects the case. The node itself still runs the remote driver function.
  EXPECT_EQ(identity.definition.handle->node->driver_fcn, npa_remote_driver_fcn);
}

TEST_F(NpaRemote, ADefinitionCallbackFollowsCreation) {
  npa_remote_name_buffer entry{};
  std::strcpy(entry.name, "/remote/called");
  npa_remote_resource_def definition{entry.name,  entry.name, "/protocol/velo/dak",
                                     &npa_remote_plugin, nullptr, entry.units, &entry.max,
                                     &entry.attributes, 0,   nullptr};
  std::string told;
  // The callback receives the resource name as data and its length without the terminator as size,
  // here 14, so the string can be built from the two directly.
  npa_remote_define_resource_cb(
      &definition, 7,
      [](void* context, uint32_t type, void* data, uint32_t size) {
        EXPECT_EQ(type, 0u);
        *static_cast<std::string*>(context) = std::string(static_cast<char*>(data), size);
      },
      &told);
  // Checked without waiting, so the callback must have run before the define call returned.
  EXPECT_EQ(told, "/remote/called");
  EXPECT_EQ(definition.handle->active_state, 7u) << "the initial state";
}

// Fatal cases: each row fails one method of the start or of a request.
struct FatalCase {
  const char* name;
  uint32_t method;
};

class NpaRemoteDeathTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(NpaRemoteDeathTest, AFailedMethodStopsTheDomain) {
  // Runs the death test in a freshly started process instead of a plain fork, which matters for
  // code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::testing::ExpectedCrash crash;
  crash.file = "npa_remote_dak_protocol";
  // The whole sequence is inside the block, so the parent process starts nothing. The rows for
  // 256, 257 and 282 fail in npa_init, while 267 passes the start and stops the domain at the
  // request.
  EXPECT_CRASH(
      {
        offer(kOffers);
        tp::sim::fail_method(tp::sim::kNpaPath, GetParam().method, 1);
        npa_init();
        npa_client* client =
            npa_create_sync_client(kScalar, "doomed", NPA_CLIENT_REQUIRED, 0, nullptr);
        request(client, 5);
      },
      crash);
}

INSTANTIATE_TEST_SUITE_P(Methods, NpaRemoteDeathTest,
                         ::testing::Values(FatalCase{"Count", 256}, FatalCase{"Fetch", 257},
                                           FatalCase{"Resource", 282}, FatalCase{"Request", 267}),
                         tp::testing::CaseName());

// Sixty-four characters leave no place for the terminator. Such a name is fatal and is not
// shortened, in contrast to units that are too long.
TEST(NpaRemoteFatal, ANameFillingItsBufferStopsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::testing::ExpectedCrash crash;
  crash.file = "npa_remote_dak_protocol";
  EXPECT_CRASH(
      {
        offer({{std::string(64, 'n'), "u", 1, 0}});
        npa_init();
      },
      crash);
}

// The fifth field of the offer is the root's driver word, here the address of the identity
// pass-through. Combined with the remote plugin it is rejected during npa_init.
TEST(NpaRemoteFatal, TheIdentityPassThroughWithTheRemotePluginStopsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::testing::ExpectedCrash crash;
  crash.file = "npa_remote_resource";
  EXPECT_CRASH(
      {
        offer({{"/remote/x", "u", 1, 0,
                reinterpret_cast<dak_word>(&npa_remote_identity_pass_through_driver)}});
        npa_init();
      },
      crash);
}

TEST(NpaRemoteStart, EntriesTheRootCountsButLeavesUnfilledAreRefused) {
  offer(kOffers);
  // The root reports two entries more than it fills: 4 are counted and just the first 2 have
  // names.
  tp::sim::npa_overstate_count(2);
  npa_init();
  const auto lines = npa_lines();
  // The log numbers the entries from 1, so these are the ones at index 2 and 3 below.
  for (const char* refused : {"3 of 4", "4 of 4"}) {
    EXPECT_TRUE(has_line(lines, std::string("\tFAILED npa_remote_init: \"/dev/npa\" gave no name "
                                            "to resource ") +
                                    refused));
  }
  EXPECT_NE(npa_find_defined_resource(kScalar), nullptr);
  EXPECT_NE(npa_find_defined_resource(kVector), nullptr);
  EXPECT_EQ(npa_find_name_link(""), nullptr) << "no resource without a name";
  uint32_t count = 0;
  const npa_remote_resource_def* offered = npa_remote_offered(&count);
  // Refused entries keep their places in the array, with a null handle, so the count stays 4 and
  // code walking it has to check the handle.
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(offered[2].handle, nullptr);
  EXPECT_EQ(offered[3].handle, nullptr);
  EXPECT_EQ(tp::sim::npa_resources().size(), 2u) << "no root-side resource for them either";
}

TEST(NpaRemoteStart, LongUnitsAreCutAndScriptedDataIsKept) {
  // The last field is a data word of 0x1234, which must not survive in the created definition.
  offer({{"/remote/units", std::string(40, 'u'), 3, 0, 0, 0x1234}});
  npa_init();
  const npa_resource* r = npa_find_defined_resource("/remote/units");
  ASSERT_NE(r, nullptr);
  // Forty characters are cut to 31, and the result is still a terminated string.
  EXPECT_EQ(std::string(r->definition->units), std::string(31, 'u'));
  EXPECT_EQ(r->definition->data, static_cast<uintptr_t>(tp::sim::npa_resources().at(0).handle))
      << "the root's data word gave way to the resource handle";
}

// Root deliveries on the event thread meet local requests whose change
// items run on the event work loop: one handler gets both.
TEST_F(NpaRemote, RootDeliveriesAndLocalChangesReachOneHandler) {
  constexpr uint32_t kEach = 200;
  Calls calls;
  npa_event* event =
      npa_new_event(kScalar, "both ways", NPA_TRIGGER_CHANGE_EVENT, Calls::handler, &calls);
  ASSERT_NE(event, nullptr);
  npa_client* client = client_of(kScalar, NPA_CLIENT_REQUIRED);
  ASSERT_NE(client, nullptr);
  // The values 1 to 200 all differ from the one before, so each request changes the state and
  // causes one change event.
  std::thread requester([client] {
    for (uint32_t i = 1; i <= kEach; ++i) request(client, i);
  });
  for (uint32_t i = 0; i < kEach; ++i) {
    // The root's types start at 0x1000, so these deliveries stay out of the handler's copy branch.
    tp::sim::npa_deliver(reinterpret_cast<dak_word>(event), 0x1000 + i, {});
  }
  requester.join();
  // 200 local changes and 200 deliveries make 400 handler calls, and an exact match means none was
  // lost or repeated. The wait also keeps calls, a local variable, in scope while handlers still
  // write to it.
  EXPECT_TRUE(wait_until("every local change and every delivery is handled",
                         [&] { return calls.count == 2 * kEach; }));
  EXPECT_TRUE(wait_until("the event thread waits again", [] {
    return tp::sim::npa_event_thread_waiting();
  }));
}

}  // namespace
