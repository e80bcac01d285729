/*
 * Checks what an issued request does to states, sequence numbers, log lines and driver runs, on
 * the caller's thread and on the asynchronous request loop. The table cases may send earlier
 * requests first, then compare the driver's call counter before and after the tested one. The
 * fixture cases follow the client's issue_request pointer from the first-request operation to the
 * steady one and back. The timed and asynchronous cases install their own driver before the node
 * is defined and pass values to or from it through globals, because a driver gets no context
 * argument.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"
#include "resources/npa_test_support.h"

namespace {

using tp::npa::testing::has_line;
using tp::npa::testing::hex;
using tp::npa::testing::issue;
using tp::npa::testing::npa_lines;
using tp::npa::testing::request;
using tp::npa::testing::SpyDriver;
using tp::npa::testing::SpyNode;

constexpr uint32_t kMax = 10;

// Folds the request into the stored states as identity does, but keeps the
// active state as the request state: only the stored states can make the
// driver run.
uint32_t keep_active_update(npa_resource* r, npa_client* client) {
  (void)npa_identity_update_fcn(r, client);
  // The folded result is dropped on purpose. With the request state equal to the active state, a
  // driver run can come only from the flags or attributes under test.
  return r->active_state;
}
const npa_resource_plugin kKeepActivePlugin = {
    keep_active_update, 0xFFFFFFFF, nullptr, nullptr, nullptr, {nullptr, nullptr}, nullptr};

// One row of the skip decision: an optional first request by another client,
// then the tested request; whether the tested one ran the driver, and the
// states it left.
struct SkipCase {
  const char* name;
  const npa_resource_plugin* plugin;
  uint32_t attributes;      // resource attributes
  uint32_t initial_state;   // of the node
  uint32_t internal_flags;  // set on the internals before the requests
  uint32_t prior_type;      // 0: no prior request
  uint32_t prior_value;
  uint32_t type;
  uint32_t first_value;  // 0 and unprocessed when equal to `value` and type repeats
  uint32_t value;
  bool set_run_once;  // attribute 0x200 before the tested request
  bool driver_runs;
  uint32_t active_state;
  // Request state minus maximum, taken before the cap, so it can be positive: 5 gives -5 and 12
  // gives 2.
  int32_t headroom;
};

constexpr uint32_t R = NPA_CLIENT_REQUIRED;
constexpr uint32_t S = NPA_CLIENT_SUPPRESSIBLE;
constexpr uint32_t S2 = NPA_CLIENT_SUPPRESSIBLE2;
const npa_resource_plugin* const I = &npa_identity_plugin;
const npa_resource_plugin* const K = &kKeepActivePlugin;

// Rows with and without a flag otherwise match, so the flag alone decides the driver run. In
// RequiredOverMaxSameCap both 12 and 15 are capped to 10, so the second request skips the driver
// and the headroom stays at 12 - 10 = 2 from the first. A skipped LIMIT_MAX request still stores
// its own headroom, 14 - 10 = 4, while a skipped isochronous one leaves it at 0.
const SkipCase kSkipCases[] = {
    // name, plugin, attributes, initial, internals, prior, value, type, first, value, 0x200,
    // runs, active, headroom
    {"RequiredUnderMax", I, 0, 0, 0, 0, 0, R, 3, 5, false, true, 5, 5 - 10},
    {"RequiredOverMaxSameCap", I, 0, 0, 0, 0, 0, R, 12, 15, false, false, 10, 12 - 10},
    {"SuppressibleWithoutFlag", K, 0, 0, 0, R, 5, S, 0, 5, false, false, 0, -10},
    {"SuppressibleWithFlag", K, 0, 0, NPA_INTERNAL_SUPPRESSIBLE_DEPENDENCY, R, 5, S, 0, 5, false,
     true, 0, -10},
    {"Suppressible2WithoutFlag", K, 0, 0, 0, 0, 0, S2, 0, 7, false, false, 0, -10},
    {"Suppressible2WithFlag", K, 0, 0, NPA_INTERNAL_SUPPRESSIBLE2_DEPENDENCY, 0, 0, S2, 0, 7, false,
     true, 0, -10},
    {"SameRequest", I, 0, 0, 0, 0, 0, R, 5, 5, false, false, 5, 5 - 10},
    {"SameRequestAttribute1", I, NPA_RESOURCE_DRIVER_UNCONDITIONAL, 0, 0, 0, 0, R, 5, 5, false,
     true, 5, 5 - 10},
    {"SameRequestAttribute200", I, 0, 0, 0, 0, 0, R, 5, 5, true, true, 5, 5 - 10},
    {"ImpulseWithout2000", K, 0, 0, 0, 0, 0, NPA_CLIENT_IMPULSE, 0, 1, false, false, 0, -10},
    {"ImpulseWith2000", K, NPA_RESOURCE_IMPULSE_RUNS_DRIVER, 0, 0, 0, 0, NPA_CLIENT_IMPULSE, 0, 1,
     false, true, 0, -10},
    {"LimitMaxSkipTakesHeadroom", I, 0, kMax, 0, 0, 0, NPA_CLIENT_LIMIT_MAX, 0, 14, false, false,
     10, 14 - 10},
    {"IsochronousSkipKeepsHeadroom", I, 0, kMax, 0, 0, 0, NPA_CLIENT_ISOCHRONOUS, 0, 14, false,
     false, 10, 0},
};

// The test framework finds this by argument lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const SkipCase& c, std::ostream* os) {
  *os << c.name;
}

class NpaSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(NpaSkip, DriverRunsOnlyWhenSomethingThatMattersChanged) {
  const SkipCase& c = GetParam();
  npa_init();
  SpyNode node("/test/skip", kMax, c.attributes, c.plugin);
  node.define(c.initial_state);
  npa_resource* r = node.handle();
  // The internals are reached through the defined resource, so the flags can be set only after
  // define, and they must be there before the first request.
  r->internals->flags |= c.internal_flags;
  uint32_t processed = 0;
  if (c.prior_type != 0) {
    npa_client* prior = npa_create_sync_client("/test/skip", "prior", c.prior_type, 0, nullptr);
    request(prior, c.prior_value);
    ++processed;
  }
  npa_client* client = npa_create_sync_client("/test/skip", "tested", c.type, 0, nullptr);
  ASSERT_NE(client, nullptr);
  if (c.first_value != 0) {
    request(client, c.first_value);
    ++processed;
  }
  // Set after the first request, because the driver run that one causes would already have used
  // the attribute up.
  if (c.set_run_once) r->definition->attributes |= NPA_RESOURCE_RUN_DRIVER_ONCE;
  // Earlier requests may have run the driver too, so just the difference from here on counts.
  const uint32_t calls_before = SpyDriver::calls.load();
  // Marked as changed even when the value repeats, so the request gets past the issuing step and
  // the skip is decided during processing.
  issue(client, c.value, 1);
  ++processed;
  EXPECT_EQ(SpyDriver::calls.load() - calls_before, c.driver_runs ? 1u : 0u);
  EXPECT_EQ(r->active_state, c.active_state);
  EXPECT_EQ(r->active_headroom, c.headroom);
  // The sequence grows by 0x100 for each processed request, skipped driver or not: two requests
  // give 0x200. The low byte stays free for marks.
  EXPECT_EQ(r->sequence, processed * 0x100) << "every processed request counts";
  EXPECT_EQ(client->sequence, r->sequence);
  EXPECT_EQ(r->definition->attributes & NPA_RESOURCE_RUN_DRIVER_ONCE, 0u)
      << "a one-shot driver run is used up";
}

INSTANTIATE_TEST_SUITE_P(Table, NpaSkip, ::testing::ValuesIn(kSkipCases),
                         tp::testing::CaseName());

class NpaRequest : public ::testing::Test {
 protected:
  // The graph has to be started before the node is defined, and the node has to be defined before
  // a client can name it.
  void SetUp() override {
    npa_init();
    node_.define();
    client_ = npa_create_sync_client("/test/req", "client", NPA_CLIENT_REQUIRED, 0, nullptr);
    ASSERT_NE(client_, nullptr);
  }
  npa_resource* resource() const { return node_.handle(); }

  SpyNode node_{"/test/req", 100, 0};
  npa_client* client_ = nullptr;
};

TEST_F(NpaRequest, UnchangedRequestIsNotProcessedAndLogsTheOldStates) {
  // Needed first: a client's first request is processed in any case and moves it to
  // npa_submit_request, the operation that respects an unchanged mark.
  request(client_, 5);
  (void)npa_lines();
  const uint32_t calls = SpyDriver::calls.load();
  issue(client_, 6, 0);  // the issuer decided nothing changed
  EXPECT_EQ(SpyDriver::calls.load(), calls);
  EXPECT_EQ(resource()->sequence, 0x100u);
  // The client's sequence stays that of its last processed request, 0x100, with bit 0 added to
  // give 0x101.
  EXPECT_EQ(client_->sequence, 0x101u) << "bit 0 marks the unprocessed request";
  EXPECT_EQ(resource()->active_state, 5u);
  // The line reports the stored states, 5 and 5. The value 6 that was asked for appears in
  // neither.
  EXPECT_TRUE(has_line(npa_lines(), "\trequest processed (client: " + hex(client_) +
                                        ") (sequence: 0x00000101) (request state: 5) (active "
                                        "state: 5)"));
}

TEST_F(NpaRequest, FirstRequestIsProcessedEvenWhenUnchanged) {
  // A sequence of 0 means that the client has not been processed yet, so npa_first_sync_request
  // submits the request as changed although it is marked unchanged.
  issue(client_, 0, 0);
  EXPECT_EQ(client_->sequence, 0x100u);
  EXPECT_EQ(client_->issue_request, npa_submit_request);
}

TEST_F(NpaRequest, SequenceSkipsZeroWhenItWraps) {
  // Adding 0x100 here overflows 32 bits to 0, which would read as not yet processed, so the count
  // goes on to 0x100.
  resource()->sequence = 0xFFFFFF00;  // 2^24 - 1 requests processed
  request(client_, 1);
  EXPECT_EQ(resource()->sequence, 0x100u);
  EXPECT_EQ(client_->sequence, 0x100u);
}

TEST_F(NpaRequest, RearmFlagForcesTheNextRequestThroughTheDriver) {
  // The request is processed first and re-armed afterwards: the client returns to its
  // first-request operation and the resource is marked for one more driver run.
  request(client_, 5, NPA_REQUEST_REARM);
  EXPECT_EQ(client_->issue_request, npa_first_sync_request);
  EXPECT_NE(resource()->definition->attributes & NPA_RESOURCE_RUN_DRIVER_ONCE, 0u);
  EXPECT_EQ(client_->request_attr, 0u) << "flags are cleared after processing";
  const uint32_t calls = SpyDriver::calls.load();
  // Same value and marked unchanged, so the steady operation would not process it. It has no
  // re-arm flag, so the first-request form processes it and then switches the client to the steady
  // operation.
  issue(client_, 5, 0);
  EXPECT_EQ(SpyDriver::calls.load(), calls + 1) << "an unchanged request still runs the driver";
  EXPECT_EQ(client_->issue_request, npa_submit_request);
  EXPECT_EQ(resource()->definition->attributes & NPA_RESOURCE_RUN_DRIVER_ONCE, 0u);
}

// A driver that takes `g_driver_ticks` of the manual clock.
std::atomic<uint64_t> g_driver_ticks{0};
// Moving the manual clock inside the driver makes the measured request time exactly the chosen
// number of ticks.
uint32_t slow_driver(npa_resource*, npa_client*, uint32_t state) {
  tp::sim::clock_advance(g_driver_ticks.load());
  return state;
}

TEST(NpaRequestDurations, KeptPerStatisticsPairOnTheManualClock) {
  tp::sim::clock_set_manual(1000);
  npa_init();
  SpyNode node("/test/timed", 100, NPA_RESOURCE_TIME_REQUESTS);
  node.node.driver_fcn = slow_driver;
  node.define();
  npa_client* client =
      npa_create_sync_client("/test/timed", "timed", NPA_CLIENT_REQUIRED, 0, nullptr);
  // The first two requests share pair 0, which keeps the longer time, 100, and counts 2. The
  // flagged third one goes to pair 1 with 300 and a count of 1.
  const struct {
    uint64_t ticks;
    uint32_t flags;
    uint32_t value;
  } kRequests[] = {{100, 0, 1}, {40, 0, 2}, {300, NPA_REQUEST_SECOND_STATISTICS, 3}};
  for (const auto& r : kRequests) {
    g_driver_ticks = r.ticks;
    request(client, r.value, r.flags);
  }
  const npa_resource_internals* internals = node.handle()->internals;
  EXPECT_EQ(internals->longest_ticks[0], 100u);
  EXPECT_EQ(internals->requests[0], 2u);
  EXPECT_EQ(internals->longest_ticks[1], 300u);
  EXPECT_EQ(internals->requests[1], 1u);
}

// What the async driver and callback saw.
struct AsyncSeen {
  std::atomic<uint32_t> driver_flags{0};
  std::atomic<bool> on_request_loop{false};
  std::atomic<uint32_t> callbacks{0};
  // Starts at 99 so that the expected 0 must come from the callback.
  std::atomic<uint32_t> event_type{99};
  std::atomic<void*> data{nullptr};
  std::atomic<uint32_t> size{0};
};
AsyncSeen g_seen;

uint32_t async_driver(npa_resource*, npa_client* client, uint32_t state) {
  // Read inside the driver, because a client's flags are cleared once its request has been
  // processed.
  g_seen.driver_flags = client->request_attr;
  char name[32] = {};
  velo_thread_get_name(velo_thread_get_id(), name, sizeof name);
  // Thread names keep their first 15 characters.
  g_seen.on_request_loop = std::strncmp(name, "NPA_ASYNC_REQUEST_WL", 15) == 0;
  return state;
}

void async_done(void* context, uint32_t event_type, void* data, uint32_t size) {
  EXPECT_EQ(context, &g_seen);
  g_seen.event_type = event_type;
  g_seen.data = data;
  g_seen.size = size;
  // Raised last: the test waits for this count and then reads the fields stored above.
  g_seen.callbacks.fetch_add(1);
}

TEST(NpaAsyncRequest, RunsOnTheRequestLoopThenCallsBack) {
  npa_init();
  SpyNode node("/test/async", 100, 0);
  node.node.driver_fcn = async_driver;
  node.define();
  npa_client* client = npa_new_client("/test/async", "async", NPA_CLIENT_REQUIRED, 0, nullptr,
                                      npa_async_complete_cb);
  ASSERT_NE(client, nullptr);
  ASSERT_NE(client->async, nullptr);
  // The callback and its context must be set before the request is issued, since the request loop
  // may finish it at once on another thread.
  client->async->callback = async_done;
  client->async->context = &g_seen;
  issue(client, 7, 1, NPA_REQUEST_SECOND_STATISTICS);
  ASSERT_TRUE(tp::testing::wait_until("the async request calls back",
                                      [] { return g_seen.callbacks.load() == 1; }));
  EXPECT_TRUE(g_seen.on_request_loop.load());
  // The request loop adds the processed mark to the flags that were posted with the request, so
  // the driver sees both.
  EXPECT_EQ(g_seen.driver_flags.load(),
            NPA_REQUEST_ASYNC_PROCESSED | NPA_REQUEST_SECOND_STATISTICS);
  EXPECT_EQ(g_seen.event_type.load(), 0u);
  EXPECT_EQ(g_seen.data.load(), client);
  EXPECT_EQ(g_seen.size.load(), 4u);
  EXPECT_EQ(node.handle()->active_state, 7u);
  // The first request already switched the client to the steady posting operation, since it did
  // not ask to be re-armed.
  EXPECT_EQ(client->issue_request, npa_post_async_request);
  // Posting copies the flags into the work item and clears them here, so they do not leak into the
  // next request.
  EXPECT_EQ(client->async->pending_flags, 0u);
}

}  // namespace
