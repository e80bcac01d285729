/*
 * Checks which events reach a handler, with what data, and which misuse stops the process.
 * Recorder and Told serve as handler contexts: their static handlers copy what they are given, and
 * the tests look at the copies. Change items built by hand go straight into npa_event_dispatch,
 * and custom, observer and resource-available callbacks also run on the calling thread, so their
 * results can be read at once. Queued changes and first deliveries arrive from the event loop and
 * must be waited for. A node has to be defined after npa_init and before trigger events are made
 * on its name.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"
#include "resources/npa_test_support.h"

namespace {

using tp::npa::testing::arm;
using tp::npa::testing::has_line;
using tp::npa::testing::hex;
using tp::npa::testing::npa_lines;
using tp::npa::testing::request;
using tp::npa::testing::SpyNode;
using tp::testing::wait_until;

// Headroom is the request state less the max, so a request of 3 on these nodes gives 3 - 100 =
// -97.
constexpr uint32_t kMax = 100;

// One handler call, with the block it got read as the type says.
struct Delivery {
  uint32_t type;
  uint32_t size;
  // Copied text, since the block belongs to the dispatcher and may be gone when the test looks.
  std::string resource_name;
  uint32_t first;   // state, or old state of a pre/post-change block
  // 64 bits wide, so it holds both a negative headroom and a full unsigned state unchanged.
  int64_t second;   // headroom, or new state
  uint32_t custom;  // the plugin word of a pre/post-change block
  // Kept to compare addresses, and not to be read through: a change item's block lives on the
  // dispatching function's stack. For observer notices it is the address of the event itself.
  const void* data;
};

// Collects handler calls from any thread.
struct Recorder {
  // Handlers may run on the event loop while the test polls count(), so `calls` is touched only
  // under this lock.
  std::mutex lock;
  std::vector<Delivery> calls;

  static void handler(void* context, uint32_t type, void* data, uint32_t size) {
    auto* self = static_cast<Recorder*>(context);
    // An observer notice stays as set here: its data is an event record, which must not be read as
    // a state block.
    Delivery d{type, size, "", 0, 0, 0, data};
    if (type == NPA_EVENT_PRE_CHANGE || type == NPA_EVENT_POST_CHANGE) {
      // The type alone does not tell the block's layout. A change raised by a request brings old
      // state, new state and plugin word with a size of 4, while a first delivery of the same type
      // brings state and headroom with a size of 12.
      if (size == NPA_CUSTOM_DATA_SIZE) {
        const auto* block = static_cast<const npa_custom_event_data*>(data);
        d = {type,
             size,
             block->resource_name,
             block->old_state,
             block->new_state,
             block->custom_data,
             data};
      } else {
        const auto* block = static_cast<const npa_event_data*>(data);
        d = {type, size, block->resource_name, block->state, block->headroom, 0, data};
      }
    } else if (type != NPA_EVENT_OBSERVED) {
      // NPA_EVENT_REQUIRED_STATE is read here for both of its sizes: 4 when a request raises it,
      // 12 as a first delivery. The layout is the same.
      const auto* block = static_cast<const npa_event_data*>(data);
      d = {type, size, block->resource_name, block->state, block->headroom, 0, data};
    }
    std::lock_guard<std::mutex> hold(self->lock);
    self->calls.push_back(d);
  }

  size_t count() {
    std::lock_guard<std::mutex> hold(lock);
    return calls.size();
  }
  // Returns a copy, so a test can go through it while handlers still add calls.
  std::vector<Delivery> taken() {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
  }
};

// A started framework and one created resource with a REQUIRED client.
class NpaEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    npa_init();
    node_.define();
    client_ = npa_create_sync_client("/test/events", "c", NPA_CLIENT_REQUIRED, 0, nullptr);
    ASSERT_NE(client_, nullptr);
  }
  npa_resource* resource() const { return node_.handle(); }
  // Several events may share the default name: making an event checks that its name fits, not that
  // it is unique.
  npa_event* make(uint32_t trigger, Recorder* recorder, const char* name = "e") {
    return npa_new_event("/test/events", name, trigger, Recorder::handler, recorder);
  }

  SpyNode node_{"/test/events", kMax, 0};
  npa_client* client_ = nullptr;
};

// One row of the delivery rules: an event with its levels, a change of the
// active state and headroom, and the delivery it makes (0: none).
struct DeliveryCase {
  const char* name;
  uint32_t trigger;
  // Matters to watermark and threshold rows only; a change event can be delivered to as soon as it
  // is made.
  bool armed;
  // Watermark events compare their levels with the headroom, threshold events with the active
  // state.
  int32_t low;
  int32_t high;
  uint32_t old_active;
  uint32_t new_active;
  int32_t old_headroom;
  int32_t new_headroom;
  uint32_t delivered;
};

constexpr uint32_t W = NPA_TRIGGER_WATERMARK_EVENT;
constexpr uint32_t T = NPA_TRIGGER_THRESHOLD_EVENT;
constexpr uint32_t C = NPA_TRIGGER_CHANGE_EVENT;

// A watermark must be crossed or reached: with low 0, a headroom going from 5 to -2 delivers,
// while 5 to 1 stays above and does not; with high 8, 3 to 9 delivers. Thresholds deliver on a
// change of zone: with levels 10 and 20, state 5 is low, 15 nominal and 25 high, so 25 to 30 stays
// in one zone and delivers nothing. The watermark rows keep the active state at 7 to show that it
// plays no part.
const DeliveryCase kDeliveryCases[] = {
    {"WatermarkFallsBelowLow", W, true, 0, 8, 7, 7, 5, -2, NPA_EVENT_LO_WATERMARK},
    {"WatermarkFallsAboveLow", W, true, 0, 8, 7, 7, 5, 1, 0},
    {"WatermarkRisesToHigh", W, true, 0, 8, 7, 7, 3, 9, NPA_EVENT_HI_WATERMARK},
    {"WatermarkDisarmed", W, false, 0, 8, 7, 7, 5, -2, 0},
    {"ThresholdLowToNominal", T, true, 10, 20, 5, 15, 0, 0, NPA_EVENT_THRESHOLD_NOMINAL},
    {"ThresholdNominalToHigh", T, true, 10, 20, 15, 25, 0, 0, NPA_EVENT_THRESHOLD_HI},
    {"ThresholdStaysHigh", T, true, 10, 20, 25, 30, 0, 0, 0},
    {"ThresholdNominalToLow", T, true, 10, 20, 15, 5, 0, 0, NPA_EVENT_THRESHOLD_LO},
    {"ThresholdDisarmed", T, false, 10, 20, 5, 15, 0, 0, 0},
    {"ChangeOfActiveState", C, true, 0, 0, 1, 2, 0, 0, NPA_EVENT_CHANGE},
    {"ChangeIgnoresHeadroomOnly", C, true, 0, 0, 7, 7, 3, 9, 0},
};

class NpaEventDelivery : public NpaEvents, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(NpaEventDelivery, ChangeItemDeliversPerTheEventsRule) {
  const DeliveryCase& row = GetParam();
  Recorder recorder;
  npa_event* event = make(row.trigger, &recorder);
  ASSERT_NE(event, nullptr);
  // Dispatch passes over an event while its disarmed bit is set, so the rows that are not armed
  // must stay silent even though their change would cross a level.
  if (row.trigger != C) {
    EXPECT_NE(event->type & NPA_EVENT_DISARMED, 0u) << "made disarmed";
    if (row.armed) arm(event, row.low, row.high);
  }
  // Calling the dispatch directly skips the queue: the handler has run by the time it returns, and
  // an empty list really means no delivery.
  npa_change_item item{npa_event_dispatch, resource(),       row.old_active,
                       row.new_active,     row.old_headroom, row.new_headroom};
  npa_event_dispatch(&item);
  const auto calls = recorder.taken();
  if (row.delivered == 0) {
    EXPECT_TRUE(calls.empty());
    return;
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].type, row.delivered);
  // Written as a number, so a change to NPA_EVENT_DATA_SIZE shows up here.
  EXPECT_EQ(calls[0].size, 12u);
  EXPECT_EQ(calls[0].resource_name, "/test/events");
  EXPECT_EQ(calls[0].first, row.new_active);
  EXPECT_EQ(calls[0].second, row.new_headroom);
}

INSTANTIATE_TEST_SUITE_P(Table, NpaEventDelivery, ::testing::ValuesIn(kDeliveryCases),
                         tp::testing::CaseName());

TEST_F(NpaEvents, RequestsQueueChangesForTheEventLoop) {
  Recorder recorder;
  ASSERT_NE(make(C, &recorder), nullptr);
  EXPECT_TRUE(has_line(npa_lines(),
                       "npa_create_event (resource: \"/test/events\") (event: \"e\") (type: "
                       "\"NPA_TRIGGER_CHANGE_EVENT\")"));
  request(client_, 3);
  request(client_, 3);  // unchanged: no item
  request(client_, 4);
  // Waits for at least two calls, and the next check wants exactly two, so an item queued for the
  // unchanged request can show up as a third.
  ASSERT_TRUE(wait_until("two changes delivered", [&] { return recorder.count() >= 2; }));
  const auto calls = recorder.taken();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, 3u);
  EXPECT_EQ(calls[0].second, 3 - static_cast<int64_t>(kMax));
  EXPECT_EQ(calls[1].first, 4u);
}

TEST_F(NpaEvents, InStmHoldsChangesBackUntilItReturnsToZero) {
  Recorder recorder;
  ASSERT_NE(make(C, &recorder), nullptr);
  npa_client* stm = npa_create_sync_client("/npa/in_stm", "stm", NPA_CLIENT_REQUIRED, 0, nullptr);
  ASSERT_NE(stm, nullptr);
  request(stm, 1);
  // Three different states queue three items. Keeping only the newest would later show as a single
  // call with state 3.
  for (uint32_t state : {1u, 2u, 3u}) request(client_, state);
  EXPECT_EQ(recorder.count(), 0u) << "held back while in_stm is 1";
  request(stm, 0);
  ASSERT_TRUE(wait_until("three changes delivered", [&] { return recorder.count() >= 3; }));
  const auto calls = recorder.taken();
  ASSERT_EQ(calls.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i].first, i + 1) << "in queue order";
}

TEST_F(NpaEvents, ObserverReplaysThenHearsOfLaterEvents) {
  Recorder changes;
  Recorder observer;
  npa_event* first = make(C, &changes, "first");
  npa_event* second = make(C, &changes, "second");
  ASSERT_NE(make(NPA_TRIGGER_OBSERVER, &observer, "observer"), nullptr);
  // No wait is needed: the observer's handler is called with the existing events before
  // npa_new_event returns.
  auto calls = observer.taken();
  ASSERT_EQ(calls.size(), 2u) << "one replay per existing event";
  for (const Delivery& d : calls) {
    EXPECT_EQ(d.type, NPA_EVENT_OBSERVED);
    EXPECT_EQ(d.size, 44u);
  }
  // Events are pushed at the head of the resource's list and replayed from there.
  EXPECT_EQ(calls[0].data, second) << "newest first";
  EXPECT_EQ(calls[1].data, first);

  npa_event* third = make(C, &changes, "third");
  // Custom events join the same list as change events, so the observer hears of them too, but they
  // have a counter of their own.
  npa_event* custom = npa_create_custom_event("/test/events", "custom", NPA_EVENT_POST_CHANGE,
                                              Recorder::handler, &changes);
  calls = observer.taken();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].data, third);
  EXPECT_EQ(calls[3].data, custom);
  EXPECT_EQ(resource()->event_header->observer_count, 1u);
  EXPECT_EQ(resource()->event_header->change_count, 3u);
  EXPECT_EQ(resource()->event_header->custom_count, 1u);
  EXPECT_NE(resource()->event_lock, npa_graph.event_lock) << "the header brings its own lock";
}

// One row of first deliveries: the type asked for and what it delivers
// after a REQUIRED request of 4 on a max of 100.
struct FireCase {
  const char* name;
  uint32_t type;
  uint32_t delivered;
  uint32_t state;
  int64_t headroom;
};

// After the request of 4, headroom is 4 - 100 = -96. A required-state delivery gives min(4, 100) =
// 4 as its state and leaves the headroom at 0.
const FireCase kFireCases[] = {
    {"Change", NPA_TRIGGER_CHANGE_EVENT, NPA_EVENT_CHANGE, 4, 4 - int64_t{kMax}},
    {"PostChange", NPA_EVENT_POST_CHANGE, NPA_EVENT_POST_CHANGE, 4, 4 - int64_t{kMax}},
    {"RequiredState", NPA_EVENT_REQUIRED_STATE, NPA_EVENT_REQUIRED_STATE, 4, 0},
};

class NpaFireOnCreate : public NpaEvents, public ::testing::WithParamInterface<FireCase> {};

TEST_P(NpaFireOnCreate, DeliversTheCurrentStateOnTheEventLoop) {
  const FireCase& row = GetParam();
  // Requested before the event exists, so the one call that arrives can only be the first delivery
  // and not the change itself.
  request(client_, 4);
  Recorder recorder;
  // A type without custom bits is handed on to npa_new_event, so a plain change event can be asked
  // for through this call too.
  ASSERT_NE(npa_create_custom_event("/test/events", "fire", row.type | NPA_TRIGGER_FIRE_ON_CREATE,
                                    Recorder::handler, &recorder),
            nullptr);
  ASSERT_TRUE(wait_until("the first delivery", [&] { return recorder.count() >= 1; }));
  const auto calls = recorder.taken();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].type, row.delivered);
  EXPECT_EQ(calls[0].size, 12u);
  EXPECT_EQ(calls[0].resource_name, "/test/events");
  EXPECT_EQ(calls[0].first, row.state);
  EXPECT_EQ(calls[0].second, row.headroom);
}

INSTANTIATE_TEST_SUITE_P(Table, NpaFireOnCreate, ::testing::ValuesIn(kFireCases),
                         tp::testing::CaseName());

// Adding 1 to the type makes the word show which dispatch asked for it: a pre-change event, 0x100,
// gets 0x101.
uint32_t custom_word(npa_resource*, uint32_t type) {
  return type + 1;
}
const npa_resource_plugin kCustomWordPlugin = {
    npa_identity_update_fcn, 0xFFFFFFFF, nullptr, nullptr, nullptr,
    {nullptr, nullptr},      custom_word};

TEST(NpaCustomEvents, RequestProcessingRaisesPrePostAndRequiredEvents) {
  npa_init();
  SpyNode node("/test/custom", kMax, 0, &kCustomWordPlugin);
  node.define();
  npa_client* client = npa_create_sync_client("/test/custom", "c", NPA_CLIENT_REQUIRED, 0, nullptr);
  Recorder pre;
  Recorder post;
  Recorder required;
  npa_event* pre_event =
      npa_create_custom_event("/test/custom", "pre", NPA_EVENT_PRE_CHANGE, Recorder::handler, &pre);
  // Must be checked before the next two events are made, as post-change and required-state events
  // both set this flag.
  EXPECT_EQ(node.handle()->internals->flags & NPA_INTERNAL_POST_CHANGE_EVENTS, 0u)
      << "0x100 alone turns on only the pre-change dispatch";
  (void)npa_create_custom_event("/test/custom", "post", NPA_EVENT_POST_CHANGE, Recorder::handler,
                                &post);
  (void)npa_create_custom_event("/test/custom", "required", NPA_EVENT_REQUIRED_STATE,
                                Recorder::handler, &required);
  EXPECT_TRUE(has_line(npa_lines(), "npa_create_custom_event (event: " + hex(pre_event) +
                                        ") (event_name: \"pre\") (resource: \"/test/custom\")"));
  request(client, 7);

  // Custom handlers run on the requesting thread, so the calls are complete once request() has
  // returned.
  const auto pre_calls = pre.taken();
  ASSERT_EQ(pre_calls.size(), 1u);
  EXPECT_EQ(pre_calls[0].type, NPA_EVENT_PRE_CHANGE);
  EXPECT_EQ(pre_calls[0].size, 4u);
  // The pre-change and post-change blocks carry the same pair, old state 0 and new state 7; only
  // the moment of the call and the plugin word differ.
  EXPECT_EQ(pre_calls[0].first, 0u);
  EXPECT_EQ(pre_calls[0].second, 7);
  EXPECT_EQ(pre_calls[0].custom, NPA_EVENT_PRE_CHANGE + 1);
  const auto post_calls = post.taken();
  ASSERT_EQ(post_calls.size(), 1u);
  EXPECT_EQ(post_calls[0].first, 0u);
  EXPECT_EQ(post_calls[0].second, 7);
  EXPECT_EQ(post_calls[0].custom, NPA_EVENT_POST_CHANGE + 1);
  const auto required_calls = required.taken();
  ASSERT_EQ(required_calls.size(), 1u);
  EXPECT_EQ(required_calls[0].type, NPA_EVENT_REQUIRED_STATE);
  EXPECT_EQ(required_calls[0].size, 4u);
  EXPECT_EQ(required_calls[0].first, 7u);
  EXPECT_EQ(required_calls[0].second, 0);
  EXPECT_TRUE(has_line(npa_lines(),
                       "npa_dispatch_custom_event (resource: \"/test/custom\") "
                       "(event_type: 0x00000100) (event: " +
                           hex(pre_event) + ")"));
}

TEST(NpaCustomEvents, WithoutResourceStaysUnattached) {
  npa_init();
  Recorder recorder;
  // Without a resource name only the record is made. Dispatch finds events through a resource's
  // event header, so no walk reaches this one.
  npa_event* event = npa_create_custom_event(nullptr, "loose", NPA_EVENT_POST_CHANGE,
                                             Recorder::handler, &recorder);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->resource, nullptr);
  EXPECT_EQ(event->type, NPA_EVENT_POST_CHANGE);
}

TEST_F(NpaEvents, UncreatedResourceIsRefusedWithALine) {
  Recorder recorder;
  // Refused before a record is taken from the pool. The name was never linked; a name that is
  // linked but not created is refused the same way for this type.
  EXPECT_EQ(npa_new_event("/test/none", "e", C, Recorder::handler, &recorder), nullptr);
  EXPECT_TRUE(has_line(npa_lines(),
                       "\tFAILED npa_new_event \"e\": resource \"/test/none\" does not exist"));
}

// What resource-available callbacks were told.
struct Told {
  std::vector<std::string> names;
  std::vector<uint32_t> types;

  static void handler(void* context, uint32_t type, void* data, uint32_t size) {
    auto* self = static_cast<Told*>(context);
    // The data is the resource name and the size its length. Using that length means a count that
    // included the terminator would fail the comparison.
    self->names.emplace_back(static_cast<const char*>(data), size);
    self->types.push_back(type);
  }
};

TEST_F(NpaEvents, AvailableEventOnACreatedNameCallsBackBeforeItReturns) {
  Told told;
  const npa_event* event = npa_new_event("/test/events", "available",
                                         NPA_TRIGGER_RESOURCE_AVAILABLE, Told::handler, &told);
  ASSERT_NE(event, nullptr);
  // The callback runs inside npa_new_event because the name is already created, after the graph
  // lock has been let go.
  EXPECT_EQ(told.names, std::vector<std::string>{"/test/events"});
  EXPECT_EQ(told.types, std::vector<uint32_t>{0});
  EXPECT_EQ(resource()->event_header, nullptr) << "nothing waits on the created resource";
}

// Fatal misuse, each in a fresh framework.
struct FatalCase {
  const char* name;
  void (*misuse)();
};

// 64 characters, more than name_fits accepts.
constexpr const char* kLongName =
    "0123456789012345678901234567890123456789012345678901234567890123";

void define_target() {
  // Static, because the misuse follows after this function returns and the node must still be
  // there.
  static SpyNode node("/test/fatal", kMax, 0);
  npa_init();
  node.define();
}

const FatalCase kFatalCases[] = {
    {"SecondReserved2",
     [] {
       // The first event of this type is allowed and marks the header; the second finds the mark
       // and fails the check.
       define_target();
       (void)npa_new_event("/test/fatal", "a", NPA_TRIGGER_RESERVED_2, Recorder::handler, nullptr);
       (void)npa_new_event("/test/fatal", "b", NPA_TRIGGER_RESERVED_2, Recorder::handler, nullptr);
     }},
    {"UnknownTrigger",
     [] {
       // 6 is one past NPA_TRIGGER_THRESHOLD_EVENT, the highest type with a case of its own, so
       // attaching ends in the default branch.
       define_target();
       (void)npa_new_event("/test/fatal", "a", 6, Recorder::handler, nullptr);
     }},
    {"LongEventName",
     [] {
       define_target();
       (void)npa_new_event("/test/fatal", kLongName, C, Recorder::handler, nullptr);
     }},
    {"NullCallback",
     [] {
       // Caught when the event is made, not later on the event loop, where the caller could no
       // longer be seen.
       define_target();
       (void)npa_new_event("/test/fatal", "a", C, nullptr, nullptr);
     }},
    {"CustomOnUncreatedResource",
     [] {
       // npa_new_event returns null for this same name; the custom call treats it as fatal.
       define_target();
       (void)npa_create_custom_event("/test/none", "a", NPA_EVENT_POST_CHANGE, Recorder::handler,
                                     nullptr);
     }},
    {"UnattachedFireOnCreate",
     [] {
       define_target();
       (void)npa_create_custom_event(nullptr, "a",
                                     NPA_EVENT_POST_CHANGE | NPA_TRIGGER_FIRE_ON_CREATE,
                                     Recorder::handler, nullptr);
     }},
};

class NpaEventDeathTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(NpaEventDeathTest, MisuseStopsTheDomain) {
  // This style starts the test program afresh for the child. A plain fork would copy only the
  // calling thread, while the framework relies on others.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::testing::ExpectedCrash crash;
  // The name given to ERR_FATAL_SOURCE in the event sources, so a stop raised elsewhere does not
  // count.
  crash.file = "npa_event";
  EXPECT_CRASH(GetParam().misuse(), crash);
}

INSTANTIATE_TEST_SUITE_P(Table, NpaEventDeathTest, ::testing::ValuesIn(kFatalCases),
                         tp::testing::CaseName());

}  // namespace

namespace {

// Records the last state a change handler saw.
void keep_state(void* context, uint32_t, void* data, uint32_t) {
  // The release store pairs with the acquire load in the waiting test, which polls from another
  // thread.
  __atomic_store_n(static_cast<uint32_t*>(context), static_cast<npa_event_data*>(data)->state,
                   __ATOMIC_RELEASE);
}

TEST_F(NpaEvents, EventsMadeWhileOtherThreadsRequestSeeTheLastChange) {
  constexpr int kThreads = 4;
  constexpr uint32_t kEach = 200;
  std::vector<npa_client*> clients;
  for (int i = 0; i < kThreads; ++i) {
    clients.push_back(npa_create_sync_client("/test/events", "t", NPA_CLIENT_REQUIRED, 0, nullptr));
  }
  std::vector<std::thread> threads;
  for (npa_client* client : clients) {
    threads.emplace_back([client] {
      // States run from 0 to 49, and each thread's last one is 199 % 50 = 49.
      for (uint32_t i = 0; i < kEach; ++i) request(client, i % 50);
    });
  }
  uint32_t seen[3] = {};
  Recorder observer;
  // The first of these events creates the resource's event header and switches its event lock
  // while requests are already running, which is the step under test.
  for (uint32_t& slot : seen) {
    ASSERT_NE(npa_new_event("/test/events", "e", C, keep_state, &slot), nullptr);
  }
  ASSERT_NE(make(NPA_TRIGGER_OBSERVER, &observer, "observer"), nullptr);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(observer.count(), 3u);

  // 99 differs from anything asked for before, so it queues one more change. Items are delivered
  // in queue order, which makes it the last value each slot receives.
  request(client_, kMax - 1);  // above every state the threads asked for
  for (uint32_t& slot : seen) {
    ASSERT_TRUE(wait_until("the last change reaches every handler",
                           [&] { return __atomic_load_n(&slot, __ATOMIC_ACQUIRE) == kMax - 1; }));
  }
}

}  // namespace
