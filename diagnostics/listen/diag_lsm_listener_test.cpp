// Listeners over the started client and the simulated "/dev/diag", which
// keeps them and calls them back on a kernel callback thread the fixture
// starts: the test command's statuses and method words, the four test
// listeners' messages, the wrapper's refusals and the cleanup of every
// record.
#include "diagnostics/listen/diag_lsm_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/lsm/diag_lsm_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"

namespace {

using ::testing::Contains;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

constexpr uint16_t kCommandCode = 0x0E21;  // any code: the test command is not built here
// The sample records below spell these ids out in little-endian bytes, 0x1234 as 34 12 and 0x123
// as 23 01, so an id and its record must change together.
constexpr uint16_t kLogCode = 0x1234;
constexpr uint16_t kEventId = 0x123;
constexpr uint32_t kParam = 0xA5A5;
// The parameter, tag and extra word all differ, so a listener that swapped two of them would
// produce a message that does not match.
constexpr uint32_t kTag = 0x7A;
constexpr uint32_t kExtra = 0xE0E0;

// A 16-byte log record of kLogCode: {u16 16, u16 code, u64 stamp, 4 bytes}.
const Bytes kLogRecord = {16, 0, 0x34, 0x12, 1, 0, 0, 0, 0, 0, 0, 0, 0xB0, 0xB1, 0xB2, 0xB3};
// An event kEventId with a 2-byte payload: {u32 id, u64 stamp, u8 2, AA BB}.
const Bytes kEvent = {0x23, 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0xAA, 0xBB};

// A shrunk message as drained: its id, then its arguments.
Words message(uint32_t id, const Words& args) {
  // Every slot starts as the id and all but the first are then overwritten, so id X with arguments
  // {a, b} gives {X, a, b}.
  Words out(1 + args.size(), id);
  std::copy(args.begin(), args.end(), out.begin() + 1);
  return out;
}

// The defaults form a valid request that adds an untagged log listener. Tests override just the
// fields they are about, so a refusal can be traced to those fields.
struct ListenerRequest {
  uint8_t version = 1;
  uint8_t type = DIAG_LISTENER_LOG;
  uint8_t operation = 1;  // add
  uint8_t flag = 1;
  uint32_t parameter = kParam;
  std::vector<uint16_t> ids = {kLogCode};
};

Bytes request_bytes(const ListenerRequest& r) {
  // The 16 bytes before the ids: command header in 0-5 with sub-command 14 at byte 4, four
  // single-byte fields in 6-9, then room for the id count at 10 and the parameter at 12.
  Bytes b = {0x4B, 18, 0x00, 0x08, 14, 0, r.version, r.type, r.operation, r.flag, 0, 0, 0, 0, 0, 0};
  // The count comes from the ids themselves, so the length and the count agree here. Tests of a
  // disagreement cut bytes off the result instead.
  tp::store_le16(b.data() + 10, static_cast<uint16_t>(r.ids.size()));
  tp::store_le32(b.data() + 12, r.parameter);
  for (uint16_t id : r.ids) {
    // Low byte first, as the command reads it: 0x1234 is appended as 34 12.
    b.push_back(static_cast<uint8_t>(id));
    b.push_back(static_cast<uint8_t>(id >> 8));
  }
  return b;
}

// Runs the client against the simulated driver with a callback thread of its own. A test registers
// listeners through the test command and posts deliveries; the callback thread runs them, and the
// resulting messages are drained and decoded. Because deliveries and cleanups run on that other
// thread, a test must call settle() before it looks at cleanup counts or at messages from posted
// deliveries.
class Listeners : public tp::testing::DiagLsmTest {
 protected:
  void SetUp() override {
    DiagLsmTest::SetUp();
    velo_thread_attr attr{};
    std::snprintf(attr.name, sizeof attr.name, "LSTN_CB");
    attr.priority = 60;
    attr.affinity = VELO_AFFINITY_ANY;
    attr.stack_size = 2048;
    ASSERT_EQ(velo_callback_thread_create(&callback_thread_, &attr), 0);
    // Set before the domain id bit is raised, since that bit makes the client fetch its masks.
    // Without this mask the listeners' messages would not be enabled.
    driver_.set_msg_mask(7, 0xC);  // the rows of the test listeners' messages
    // The domain id fetches the masks.
    start();
    driver_.raise(DIAG_PD_ID_BIT);
    // Waits for the fetch to finish, so that no test body starts with the old masks.
    driver_.wait_idle();
  }

  void TearDown() override {
    // The order matters: drop the remaining listeners, let their cleanups run, and only then end
    // the thread that runs them. A join before the null callback is posted would wait on a thread
    // that has not been told to stop.
    listeners().drop_all();
    settle();
    tp::sim::post_callback(nullptr, nullptr);  // ends the callback thread
    EXPECT_EQ(velo_thread_join(callback_thread_, nullptr), 0);
    DiagLsmTest::TearDown();
  }

  tp::sim::DiagListeners& listeners() { return driver_.listeners(); }

  // Waits until every posted delivery and cleanup has run.
  void settle() {
    // Zero pending means deliveries and cleanups alike are done. A wait that gives up is reported
    // as a failure instead of passing silently.
    EXPECT_TRUE(tp::testing::wait_until("the callback thread runs what was posted",
                                        [&] { return listeners().pending() == 0; }));
  }

  // Runs the listener test command on |bytes| and answers its response.
  Bytes command(const Bytes& bytes) {
    // The command only builds the response. Committing it is what sends it, after which it is the
    // newest entry of responses().
    void* rsp = diag_lsm_listener_test_cmd(bytes.data(), static_cast<uint16_t>(bytes.size()),
                                           kCommandCode);
    // No response becomes an empty vector, so a caller has to check the size before indexing where
    // that can happen.
    if (rsp == nullptr) return {};
    diagpkt_commit(rsp);
    return responses().back();
  }
  uint8_t status_of(const ListenerRequest& r) {
    const Bytes rsp = command(request_bytes(r));
    EXPECT_EQ(rsp.size(), 12u);
    // 0xFF is none of the statuses 0 to 5, so a response of the wrong size cannot pass for an
    // expected status.
    return rsp.size() == 12 ? rsp[10] : 0xFF;
  }

  // The shrunk messages drained so far.
  std::vector<Words> messages() {
    // Drains first, so the result covers everything sent up to this call. Packets with another
    // command code are skipped.
    driver_.drain();
    std::vector<Words> out;
    for (const auto& packet : driver_.drained()) {
      if (packet.payload[0] != MSG_V4_CMD_CODE) continue;
      const auto m = tp::sim::diag::decode_shrunk_message(packet.payload);
      EXPECT_EQ(m.error, "");
      // Message ids are 8 apart, so the decoded index is shifted left by 3 before the base is
      // added. 0xF8004138 and 0xF8004140, for example, are neighbouring indexes.
      out.push_back(message(MSG_V4_ID_BASE + (m.value.index << 3), m.value.args));
    }
    return out;
  }

  // The words of every call of |method| of "/dev/diag".
  static std::vector<std::vector<dak_word>> words_of(uint32_t method) {
    // Keeps the order of the calls and leaves none out, so comparing the whole result also proves
    // that no further call of the method was made.
    std::vector<std::vector<dak_word>> out;
    for (const auto& call : tp::sim::call_log()) {
      if (call.path == tp::sim::kDiagDevicePath && call.method == method) out.push_back(call.words);
    }
    return out;
  }

  velo_thread_id callback_thread_ = 0;
};

// ---------------------------------------------------------------- the test command

TEST_F(Listeners, AnAddAnswersItsRequestAndRegistersTheTestListener) {
  // The request sets the flag to 1, yet byte 9 of the answer is 0: version, type and operation are
  // echoed, the flag is not.
  const Bytes rsp = command(request_bytes({}));
  // {4B 12, code}, code again at 4-5, version, type, operation, 0, status 0, 0.
  EXPECT_EQ(rsp, (Bytes{0x4B, 18, 0x21, 0x0E, 0x21, 0x0E, 1, DIAG_LISTENER_LOG, 1, 0, 0, 0}));
  const auto kept = listeners().kept();
  // Must stop the test on failure, because the lines below index kept[0].
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].type, DIAG_LISTENER_LOG);
  EXPECT_EQ(kept[0].param, kParam);
  EXPECT_EQ(kept[0].ids, std::vector<uint16_t>{kLogCode});
  EXPECT_EQ(kept[0].callback, reinterpret_cast<velo_callback_fn>(&diag_lsm_test_log_listener));
}

// Both requests carry three ids and both succeed. For the tagged type the command lowers the count
// to 1 before registering, so 0x1002 and 0x1003 are dropped without an error.
TEST_F(Listeners, ATaggedListenerTakesTheFirstIdAndAnUntaggedOneTakesAll) {
  const std::vector<uint16_t> ids = {0x1001, 0x1002, 0x1003};
  EXPECT_EQ(status_of({.type = DIAG_LISTENER_LOG_TAG, .ids = ids}), 0);
  EXPECT_EQ(status_of({.type = DIAG_LISTENER_EVENT, .ids = ids}), 0);
  const auto kept = listeners().kept();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].ids, std::vector<uint16_t>{0x1001});
  EXPECT_EQ(kept[1].ids, ids);
}

// The request still carries 0xA5A5 in its parameter field; with the flag at 0 the command replaces
// it with 0.
TEST_F(Listeners, WithoutTheFlagTheParameterIsZero) {
  EXPECT_EQ(status_of({.flag = 0}), 0);
  ASSERT_EQ(listeners().kept().size(), 1u);
  EXPECT_EQ(listeners().kept()[0].param, 0u);
}

struct StatusCase {
  const char* name;
  ListenerRequest request;
  uint8_t status;
};

// The command checks length, version, type, operation and then the id count, and answers the first
// failure. So version 0 with type 4 gives 1, not 2. The limit for an add is 200 ids, which makes
// 201 the first count refused. The last row is well formed and fails only because the root domain
// has no such listener.
const StatusCase kStatuses[] = {
    {"operation_2", {.operation = 2}, 3},
    {"version_2", {.version = 2}, 1},
    {"type_4", {.type = 4}, 2},
    {"version_before_type", {.version = 0, .type = 4}, 1},
    {"add_without_ids", {.ids = {}}, 4},
    {"add_201_ids", {.ids = std::vector<uint16_t>(201, kLogCode)}, 4},
    {"tagged_remove_of_two_ids", {.type = DIAG_LISTENER_EVENT_TAG, .operation = 0, .ids = {1, 2}}, 4},
    {"untagged_remove_with_an_id", {.operation = 0, .ids = {kLogCode}}, 4},
    {"remove_of_nothing_kept", {.operation = 0, .ids = {}}, 5},
};

class ListenerStatuses : public Listeners, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ListenerStatuses, EachRefusalHasItsStatusAndRegistersNothing) {
  EXPECT_EQ(status_of(GetParam().request), GetParam().status);
  EXPECT_TRUE(listeners().kept().empty());
}
INSTANTIATE_TEST_SUITE_P(Table, ListenerStatuses, ::testing::ValuesIn(kStatuses),
                         tp::testing::CaseName());

TEST_F(Listeners, ALengthThatDisagreesWithTheIdCountIsStatus4) {
  Bytes bytes = request_bytes({.ids = {kLogCode, kLogCode}});
  // Two ids make 20 bytes, and this leaves 19 while the count still says 2. That is past the
  // 16-byte head, so the answer is a normal response with status 4 and not an error response.
  bytes.pop_back();
  EXPECT_EQ(command(bytes)[10], 4);
  EXPECT_TRUE(listeners().kept().empty());
}

TEST_F(Listeners, AMissingOrShortRequestGetsAnErrorResponse) {
  Bytes short_request = request_bytes({.ids = {}});
  // Without ids the request is exactly 16 bytes, so one byte less is the longest request that
  // counts as short.
  short_request.pop_back();
  const Bytes rsp = command(short_request);
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(rsp[0], DIAGPKT_ERR_BAD_LENGTH);
  // Called directly, since command() passes the data of a vector. The length of 16 would be
  // acceptable, so only the null pointer can cause the refusal.
  void* missing = diag_lsm_listener_test_cmd(nullptr, 16, kCommandCode);
  ASSERT_NE(missing, nullptr);
  diagpkt_commit(missing);
  EXPECT_EQ(responses().back()[0], DIAGPKT_ERR_BAD_PARAMS);
}

// On a refusal diag_lsm_add_listener frees nothing and leaves the records to the cleanup the root
// domain posts. One cleanup is therefore the right count, and settle() has to come before it is
// read.
TEST_F(Listeners, ARefusedListenerIsStatus5AndTheRootDomainCleansItUp) {
  listeners().set_accept(false);
  EXPECT_EQ(status_of({}), 5);
  settle();
  EXPECT_EQ(listeners().cleanups(), 1u) << "the records of a refused listener are freed";
  EXPECT_TRUE(listeners().kept().empty());
}

TEST_F(Listeners, RemovalsSendThe280And281WordsAndFreeTheRecords) {
  const auto log_tag = reinterpret_cast<dak_word>(&diag_lsm_test_log_listener_tag);
  const auto event = reinterpret_cast<dak_word>(&diag_lsm_test_event_listener);
  // Three listeners: one tagged log listener and two event listeners that share callback and id
  // and differ only in parameter, 0xA5A5 and 0. The removals below have to tell those two apart.
  EXPECT_EQ(status_of({.type = DIAG_LISTENER_LOG_TAG}), 0);
  EXPECT_EQ(status_of({.type = DIAG_LISTENER_EVENT, .ids = {kEventId}}), 0);
  EXPECT_EQ(status_of({.type = DIAG_LISTENER_EVENT, .flag = 0, .ids = {kEventId}}), 0);

  EXPECT_EQ(status_of({.type = DIAG_LISTENER_LOG_TAG, .operation = 0}), 0);
  // A tagged removal names its single id. This is checked before the repeated removal further
  // down, which would add a second call to the list.
  EXPECT_EQ(words_of(DIAG_DAK_LISTENER_OP280),
            (std::vector<std::vector<dak_word>>{{DIAG_LISTENER_LOG_TAG, kLogCode, log_tag, kParam}}));
  EXPECT_EQ(status_of({.type = DIAG_LISTENER_EVENT, .operation = 0, .ids = {}}), 0);
  EXPECT_EQ(listeners().kept().size(), 1u) << "only the listener of that parameter goes";
  EXPECT_EQ(status_of({.type = DIAG_LISTENER_EVENT, .operation = 0, .flag = 0, .ids = {}}), 0);
  // An untagged removal sends no id. Its last word says whether a parameter was given, and without
  // one the parameter word is 0.
  EXPECT_EQ(words_of(DIAG_DAK_LISTENER_OP281),
            (std::vector<std::vector<dak_word>>{{DIAG_LISTENER_EVENT, event, kParam, 1},
                                                {DIAG_LISTENER_EVENT, event, 0, 0}}));
  EXPECT_TRUE(listeners().kept().empty());
  EXPECT_EQ(status_of({.type = DIAG_LISTENER_LOG_TAG, .operation = 0}), 5) << "already removed";
  settle();
  // Three adds give three cleanups; the removal that was refused adds none.
  EXPECT_EQ(listeners().cleanups(), 3u);
}

// ---------------------------------------------------------------- deliveries

struct DeliveryCase {
  const char* name;
  uint8_t type;
  bool extra;
  // In sending order. A log delivery gives one message, while an event with a payload gives two,
  // the report and then the payload bytes.
  std::vector<Words> expected;
};

// Log listeners report (code, param, length[, tag][, extra]); event
// listeners (id, param[, tag][, extra]), then (payload length, payload bytes
// 0-3), bytes past the payload as 0.
const DeliveryCase kDeliveries[] = {
    {"log_tag", DIAG_LISTENER_LOG_TAG, false, {message(0xF8004138, {kLogCode, kParam, 16, kTag})}},
    {"log_tag_extra", DIAG_LISTENER_LOG_TAG, true,
     {message(0xF8004140, {kLogCode, kParam, 16, kTag, kExtra})}},
    {"log", DIAG_LISTENER_LOG, false, {message(0xF8004148, {kLogCode, kParam, 16})}},
    {"log_extra", DIAG_LISTENER_LOG, true, {message(0xF8004150, {kLogCode, kParam, 16, kExtra})}},
    {"event_tag", DIAG_LISTENER_EVENT_TAG, false,
     {message(0xF8004108, {kEventId, kParam, kTag}), message(0xF8004118, {2, 0xAA, 0xBB, 0, 0})}},
    {"event_tag_extra", DIAG_LISTENER_EVENT_TAG, true,
     {message(0xF8004110, {kEventId, kParam, kTag, kExtra}),
      message(0xF8004118, {2, 0xAA, 0xBB, 0, 0})}},
    {"event", DIAG_LISTENER_EVENT, false,
     {message(0xF8004120, {kEventId, kParam}), message(0xF8004130, {2, 0xAA, 0xBB, 0, 0})}},
    {"event_extra", DIAG_LISTENER_EVENT, true,
     {message(0xF8004128, {kEventId, kParam, kExtra}), message(0xF8004130, {2, 0xAA, 0xBB, 0, 0})}},
};

class ListenerDeliveries : public Listeners, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(ListenerDeliveries, TheTestListenerReportsWhatWasDelivered) {
  const DeliveryCase& c = GetParam();
  const bool log = c.type == DIAG_LISTENER_LOG_TAG || c.type == DIAG_LISTENER_LOG;
  // The id has to match the sample record delivered below, or the simulated root domain would skip
  // the listener.
  ASSERT_EQ(status_of({.type = c.type, .ids = {log ? kLogCode : kEventId}}), 0);
  // The extra word is filled in even when it is marked invalid, so a listener that ignored the
  // valid word would report 0xE0E0 and fail the plain cases.
  const tp::sim::DiagDeliveryWords words{.extra_valid = c.extra ? 1u : 0u, .extra = kExtra, .tag = kTag};
  // The deliver calls return how many listeners matched, here the one just added.
  EXPECT_EQ(log ? listeners().deliver_log(kLogRecord, words) : listeners().deliver_event(kEvent, words), 1u);
  settle();
  EXPECT_EQ(messages(), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Table, ListenerDeliveries, ::testing::ValuesIn(kDeliveries),
                         tp::testing::CaseName());

TEST_F(Listeners, OnlyMatchingIdsAreDelivered) {
  ASSERT_EQ(status_of({.ids = {0x1000}}), 0);
  EXPECT_EQ(listeners().deliver_log(kLogRecord), 0u) << "code 0x1234 is not asked for";
  EXPECT_EQ(listeners().deliver_event(kEvent), 0u) << "an event never reaches a log listener";
}

// Calls the listeners directly with null records. Each sends its own message without arguments, so
// the expected ids follow the order of the four calls.
TEST_F(Listeners, TestListenersReportNothingDelivered) {
  diag_lsm_test_log_listener_tag(kTag, nullptr, 0, kParam);
  diag_lsm_test_event_listener_tag(kTag, nullptr, kParam);
  diag_lsm_test_log_listener(nullptr, 0, kParam);
  diag_lsm_test_event_listener(nullptr, kParam);
  EXPECT_EQ(messages(), (std::vector<Words>{{0xF8006088}, {0xF8006078}, {0xF8006090}, {0xF8006080}}));
}

// ---------------------------------------------------------------- the wrapper

// Counts the calls of a listener whose callback records them.
std::atomic<int> recorded_calls{0};
// These two have the exact shapes the wrapper casts to for the untagged log and event types. They
// only count, so the tests can tell a refused delivery from one that was passed on.
void recording_log_listener(void*, uint32_t, uint32_t) { ++recorded_calls; }
void recording_event_listener(void*, uint32_t) { ++recorded_calls; }

// For direct calls of the wrapper only. The record is a plain local with null callback records, so
// it must never be given to the cleanup, which would free it.
diag_lsm_listener_info record_of(uint32_t type, diag_listener_callback callback) {
  return {0, callback, kParam, type, nullptr, nullptr};
}

// A delivered header with both versions 1, then |record|.
Bytes delivered(const Bytes& record, uint32_t version_tail = 1) {
  // The words at 4, 8 and 12 stay 0, meaning no extra word and tag 0. With the 15-byte sample
  // event the result is 35 bytes.
  Bytes b(20 + record.size(), 0);
  tp::store_le32(b.data(), 1);
  tp::store_le32(b.data() + 16, version_tail);
  std::copy(record.begin(), record.end(), b.begin() + 20);
  return b;
}

TEST_F(Listeners, TheWrapperRefusesWhatIsShorterThanItsHeaderOrItsEvent) {
  recorded_calls = 0;
  auto log = record_of(DIAG_LISTENER_LOG, reinterpret_cast<diag_listener_callback>(&recording_log_listener));
  Bytes bytes = delivered({});
  // One byte under the header is refused. The next call has exactly the header, so the callback
  // runs with a record length of 0.
  diag_lsm_listener_wrapper(&log, bytes.data(), 19);
  diag_lsm_listener_wrapper(&log, bytes.data(), 20);
  EXPECT_EQ(recorded_calls.load(), 1) << "an empty record is delivered; 19 bytes are not";

  auto event = record_of(DIAG_LISTENER_EVENT,
                         reinterpret_cast<diag_listener_callback>(&recording_event_listener));
  bytes = delivered(kEvent);
  // 34 bytes leave a record of 14, which is the 13-byte event head and one payload byte where the
  // event declares 2.
  diag_lsm_listener_wrapper(&event, bytes.data(), static_cast<uint32_t>(bytes.size()) - 1);
  // Leaves 12 record bytes, one short of the event head, so the payload length at byte 12 must not
  // even be read.
  diag_lsm_listener_wrapper(&event, bytes.data(), 20 + 12);
  EXPECT_EQ(recorded_calls.load(), 1) << "an event without all its payload is not delivered";
  diag_lsm_listener_wrapper(&event, bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(recorded_calls.load(), 2);
  EXPECT_THAT(log_lines("DiagLSM_Errors"),
              Contains("diag_lsm_listener_wrapper: Invalid length (%d) received for listener type (%d)"));
}

TEST_F(Listeners, NullPointersAndUnknownTypesAreLoggedAndCallNothing) {
  recorded_calls = 0;
  // Type 7 matches no case of the wrapper. The callback is a real one, so a call made by mistake
  // would show in the count.
  auto bad_type = record_of(7, reinterpret_cast<diag_listener_callback>(&recording_log_listener));
  Bytes bytes = delivered(kLogRecord);
  diag_lsm_listener_wrapper(&bad_type, bytes.data(), static_cast<uint32_t>(bytes.size()));
  diag_lsm_listener_wrapper(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()));
  // A length of 20 would pass the header check, so the null pointer alone has to stop this call.
  diag_lsm_listener_wrapper(&bad_type, nullptr, 20);
  diag_lsm_listener_cleanup(nullptr);
  EXPECT_EQ(recorded_calls.load(), 0);
  const auto lines = log_lines("DiagLSM_Errors");
  EXPECT_THAT(lines, Contains("diag_lsm_listener_wrapper: Invalid listener type (%d) received"));
  EXPECT_THAT(lines, Contains("diag_lsm_listener_wrapper: Invalid param(s) hdr=0x%08x, info=0x%08x"));
  EXPECT_THAT(lines, Contains("NULL pointer passed to diag_lsm_listener_cleanup"));
}

TEST_F(Listeners, ABadVersionTailEndsTheDomain) {
  auto log = record_of(DIAG_LISTENER_LOG, reinterpret_cast<diag_listener_callback>(&recording_log_listener));
  // The head stays 1 and only the tail becomes 2, which tests the comparison of the two words
  // rather than the check of the head.
  Bytes bytes = delivered(kLogRecord, 2);
  EXPECT_CRASH(diag_lsm_listener_wrapper(&log, bytes.data(), static_cast<uint32_t>(bytes.size())),
               {.file = "Diag_LSM",
                .text = "Assertion (hdr->version_head == DIAG_DAK_LISTENER_HDR_VERSION) && "
                        "(hdr->version_head == hdr->version_tail) failed"});
}

// ---------------------------------------------------------------- lifetime

TEST_F(Listeners, EveryDroppedListenerIsCleanedUpAfterItsLastDelivery) {
  // One listener of each type, 0 to 3. Types 0 and 2 take logs, 1 and 3 take events, so each
  // delivery below matches two listeners.
  for (uint8_t type = 0; type <= DIAG_LISTENER_EVENT; ++type) {
    const bool log = type == DIAG_LISTENER_LOG_TAG || type == DIAG_LISTENER_LOG;
    ASSERT_EQ(status_of({.type = type, .ids = {log ? kLogCode : kEventId}}), 0);
  }
  // Dropped while their deliveries wait in the callback queue: the records
  // must outlive them (ASan sees a use after free otherwise).
  EXPECT_EQ(listeners().deliver_log(kLogRecord), 2u);
  EXPECT_EQ(listeners().deliver_event(kEvent), 2u);
  listeners().drop_all();
  settle();
  // Each of the four listeners is cleaned up exactly once, although two of the types are tagged
  // and two are not.
  EXPECT_EQ(listeners().cleanups(), 4u);
  EXPECT_EQ(messages().size(), 2u + 2u * 2u) << "every delivery ran before its cleanup";
}

// ---------------------------------------------------------------- concurrency

TEST_F(Listeners, DeliveriesRunWhileTheMasksChange) {
  ASSERT_EQ(status_of({.type = DIAG_LISTENER_LOG, .ids = {kLogCode}}), 0);
  ASSERT_EQ(status_of({.type = DIAG_LISTENER_EVENT_TAG, .ids = {kEventId}}), 0);
  // The asserts above come before the thread starts. One that returned from the test after that
  // would destroy a joinable std::thread, which terminates the process.
  constexpr int kRounds = 400;
  std::atomic<bool> done{false};
  // The root domain keeps changing masks the listeners' messages do not
  // depend on (subsystem 8, logs, events), so every delivery still reports.
  std::thread masks([&] {
    // The round number drives the toggling: the log mask flips every round, the event mask every 2
    // rounds and the message mask every 8.
    for (uint32_t round = 0; !done.load(); ++round) {
      driver_.set_msg_mask(8, round & 0x8);
      driver_.set_log_mask(1, kLogCode, (round & 1) != 0);
      driver_.set_event_mask(1, kEventId, (round & 2) != 0);
      driver_.raise(DIAG_MSG_MASK_BIT | DIAG_LOG_MASK_BIT | DIAG_EVENT_MASK_BIT | DIAG_MASK_NOTIFY_BIT);
      driver_.wait_idle();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(listeners().deliver_log(kLogRecord), 1u);
    // Each event carries its round number as the tag, which lets the end of the test check the
    // order.
    EXPECT_EQ(listeners().deliver_event(kEvent, {.tag = static_cast<uint32_t>(i)}), 1u);
  }
  // Settles before stopping the other thread, so masks keep changing until the last delivery has
  // run. The join then comes before the drain, so the two threads do not use the driver at once.
  settle();
  done = true;
  masks.join();
  const auto drained = messages();
  // 400 rounds with one log message and two event messages each make 1200.
  EXPECT_EQ(drained.size(), kRounds * 3u) << "one message per log, two per event";
  std::vector<uint32_t> tags;
  for (const Words& m : drained) {
    // This id is the tagged event report without an extra word. Its words are id, event id,
    // parameter and tag, which puts the tag at index 3.
    if (m[0] == 0xF8004108) tags.push_back(m[3]);
  }
  ASSERT_EQ(tags.size(), static_cast<size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(tags[i], static_cast<uint32_t>(i)) << "in order";
}

}  // namespace
