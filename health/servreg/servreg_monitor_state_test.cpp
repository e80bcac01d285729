// Monitor states: the transition table, state changes, transaction ids and
// what each call does with an invalid node.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "health/servreg/servreg_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"

namespace {

using ::testing::Contains;
using ::testing::Not;
using tp::servreg::DebugRing;
using tp::servreg::testing::ServregTest;

// The None rows store this as the starting state. They expect -1 from both the check and the set,
// and then expect to read this same value back untouched.
constexpr uint32_t kNotAState = 0x12345678;

class ServregState : public ServregTest {
 protected:
  // The base fixture is set up before the node is allocated. The ring is read once at the end so
  // that entries written during allocation do not turn up in the exact entry lists the tests
  // compare against.
  void SetUp() override {
    ServregTest::SetUp();
    node_ = servreg_alloc_monitor_handle("zel/modem/audio_pd", nullptr);
    ASSERT_NE(node_, nullptr);
    (void)new_debug_entries();
  }
  servreg_mon_node* node_ = nullptr;
};

struct TransitionCase {
  const char* name;
  uint32_t from;
  uint32_t to;
  int32_t result;  // 1 allowed, 0 refused, -1 no state to start from
};

void PrintTo(const TransitionCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr uint32_t D = SERVREG_DOWN, U = SERVREG_UP, E = SERVREG_EARLY_DOWN, I = SERVREG_UNINIT;
// The sixteen pairs of the four states come first, then four rows without a known start. A state
// never changes to itself and nothing moves to UNINIT. DOWN can go to UP alone, and EARLY_DOWN to
// DOWN alone.
const TransitionCase kTransitions[] = {
    {"DownToDown", D, D, 0},
    {"DownToUp", D, U, 1},
    {"DownToEarly", D, E, 0},
    {"DownToUninit", D, I, 0},
    {"UpToDown", U, D, 1},
    {"UpToUp", U, U, 0},
    {"UpToEarly", U, E, 1},
    {"UpToUninit", U, I, 0},
    {"EarlyToDown", E, D, 1},
    {"EarlyToUp", E, U, 0},
    {"EarlyToEarly", E, E, 0},
    {"EarlyToUninit", E, I, 0},
    {"UninitToDown", I, D, 1},
    {"UninitToUp", I, U, 1},
    {"UninitToEarly", I, E, 1},
    {"UninitToUninit", I, I, 0},
    {"NoneToDown", kNotAState, D, -1},
    {"NoneToUp", kNotAState, U, -1},
    {"NoneToEarly", kNotAState, E, -1},
    {"NoneToUninit", kNotAState, I, -1},
};

class ServregTransition : public ServregState,
                          public ::testing::WithParamInterface<TransitionCase> {};

// The starting state is written straight through the rcesn handle, which lets a row begin in a
// state that servreg_set_state might refuse to enter. DownToEarly, for example, stores DOWN, gets
// 0 from the check and a refused entry in the ring, then gets 0 from the set and still reads DOWN.
TEST_P(ServregTransition, IsAllowedRefusedOrHasNoStateToStartFrom) {
  const TransitionCase& c = GetParam();
  (void)rcesn_set_state_handle(node_->rcesn_handle, c.from);
  // The check has to run before the set, because a successful set changes the state that the check
  // starts from.
  EXPECT_EQ(servreg_check_transition(node_, c.to), c.result);
  // 0x4E is SR_DBG_REFUSED, carrying the node and the wanted state. The else branch below serves
  // both 0 and -1, so a missing starting state must be logged as a refusal too.
  const DebugRing::Entry refused{0x4E, word(node_), c.to};
  if (c.result == 1) {
    EXPECT_THAT(new_debug_entries(), Not(Contains(refused)));
  } else {
    EXPECT_THAT(new_debug_entries(), Contains(refused));
  }
  // The set folds the check's three answers into two: 1 and 0 both become 0, while -1 stays -1. A
  // caller cannot tell a refused change from an applied one by this result and has to read the
  // state.
  const int32_t set = servreg_set_state(node_, c.to);
  EXPECT_EQ(set, c.result == 1 ? 0 : c.result) << "a refused change still answers 0";
  EXPECT_EQ(servreg_get_service_state(node_), c.result == 1 ? c.to : c.from)
      << "a refused change leaves the state";
}

INSTANTIATE_TEST_SUITE_P(Cases, ServregTransition, ::testing::ValuesIn(kTransitions),
                         tp::testing::CaseName());

TEST_F(ServregState, TransactionIdsRunOneToOneHundred) {
  EXPECT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  EXPECT_EQ(servreg_get_transaction_id(node_), 1);
  // Jumping to the last id puts the next change right at the wrap. The UP to DOWN change that
  // follows is an allowed one, so it takes a new id, and that id is 1 rather than 101 or 0.
  servreg_set_transaction_id(node_, 100);
  EXPECT_EQ(node_->early_down_id, 100) << "the set also moves the early-down id";
  EXPECT_EQ(servreg_set_state(node_, SERVREG_DOWN), 0);
  EXPECT_EQ(servreg_get_transaction_id(node_), 1) << "100 is followed by 1";
}

TEST_F(ServregState, EarlyDownOnASynchronousNodeIsSignalledAtOnce) {
  ASSERT_EQ(servreg_set_synchronous(node_), 0);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  (void)new_debug_entries();
  EXPECT_EQ(servreg_set_state(node_, SERVREG_EARLY_DOWN), 0);
  EXPECT_EQ(servreg_get_service_state(node_), SERVREG_EARLY_DOWN);
  // UP took id 1, so EARLY_DOWN takes 2, and the same number is recorded as the early-down id.
  EXPECT_EQ(node_->transaction_id, 2);
  EXPECT_EQ(node_->early_down_id, 2);
  EXPECT_EQ(q_peek(node_->pending_queue), nullptr) << "EARLY_DOWN is never queued";
  // The exact list also proves that neither the queued entry 0x38 nor the queued-notified entry
  // 0x37 was written for this change.
  EXPECT_THAT(new_debug_entries(),
              ::testing::ElementsAre(DebugRing::Entry{0x3A, word(node_), SERVREG_EARLY_DOWN}));
}

TEST_F(ServregState, QueuedChangesApplyInOrderWithAnIdEach) {
  ASSERT_EQ(servreg_set_synchronous(node_), 0);
  // The states alternate because repeating one would be refused and take no id.
  for (uint32_t state : {SERVREG_UP, SERVREG_DOWN, SERVREG_UP}) {
    // Comparing with the id before the change is enough here: three changes on a new node stay far
    // below the wrap at 100.
    const int32_t id_before = node_->transaction_id;
    EXPECT_EQ(servreg_set_state(node_, state), 0);
    EXPECT_EQ(servreg_get_service_state(node_), state);
    EXPECT_EQ(node_->transaction_id, id_before + 1);
    // Each pass reads its own two entries: 0x38 when the change is queued, then 0x37 when it has
    // been notified. Both are present as soon as the set returns, so the queue was drained within
    // the call.
    EXPECT_THAT(new_debug_entries(),
                ::testing::ElementsAre(DebugRing::Entry{0x38, word(node_), state},
                                       DebugRing::Entry{0x37, word(node_), 0}));
  }
  EXPECT_EQ(q_peek(node_->pending_queue), nullptr);
}

TEST_F(ServregState, AnUnchangedStateIsNotQueued) {
  ASSERT_EQ(servreg_set_synchronous(node_), 0);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  EXPECT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  // The second UP answers 0 like the first, so the id still being 1 is what shows that it was not
  // applied.
  EXPECT_EQ(node_->transaction_id, 1);
}

struct InvalidCase {
  const char* name;
  // The wrapped calls differ in arguments and return type, so each row adapts its call to one node
  // parameter and a 64-bit result, wide enough for negative codes and unsigned states alike.
  std::function<int64_t(servreg_mon_node*)> call;
  int64_t result;
  uint32_t message;
  const char* line;
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
  *os << c.name;
}

// The code for an invalid node depends on the call: -4 for most, -1 for SetSynchronous. GetState
// has no error code and answers SERVREG_UNINIT, which a caller cannot tell from a real
// uninitialised state.
const InvalidCase kInvalidCases[] = {
    {"Free", [](servreg_mon_node* n) { return servreg_free_monitor_handle(n); }, -4, 0xF800E1B8,
     "%s:%d:ERR:sr_mon_handle is null/has invalid signature"},
    {"SetState", [](servreg_mon_node* n) { return servreg_set_state(n, SERVREG_UP); }, -4,
     0xF800E1D8, "%s:%d:ERR:Invalid sr_mon_node "},
    {"SetSynchronous", [](servreg_mon_node* n) { return servreg_set_synchronous(n); }, -1,
     0xF800E1E8, "%s:%d:ERR:sr_mon_node NULL/invalid signature"},
    {"GetState", [](servreg_mon_node* n) { return int64_t{servreg_get_service_state(n)}; },
     SERVREG_UNINIT, 0xF800E260, "%s:%d:ERR:sr_mon_node NULL/invalid signature"},
    {"Register",
     [](servreg_mon_node* n) {
       // The record's address is not null, so the expected code and line are those for the node
       // argument.
       const servreg_signal_type record{nullptr, 1};
       return servreg_register_listener(n, SERVREG_LISTENER_SIGNAL, &record);
     },
     -4, 0xF800E200, "%s:%d:ERR:sr_mon_handle is null/has invalid signature"},
    {"Deregister",
     [](servreg_mon_node* n) {
       const servreg_signal_type record{nullptr, 1};
       return servreg_deregister_listener(n, SERVREG_LISTENER_SIGNAL, &record);
     },
     -4, 0xF800E230, "%s:%d:ERR:sr_mon_handle is null/has invalid signature"},
};

class ServregInvalidNode : public ServregTest, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(ServregInvalidNode, GivesTheCallsCodeAndLine) {
  const InvalidCase& c = GetParam();
  servreg_mon_node stale{};  // signature 0
  EXPECT_EQ(c.call(nullptr), c.result);
  EXPECT_EQ(c.call(&stale), c.result);
  // One message per call is expected, hence two equal ids for the null and the stale node. They
  // are compared before the transition check below, so nothing that check may log can disturb the
  // count.
  EXPECT_EQ(message_ids(), std::vector<uint32_t>(2, c.message));
  EXPECT_THAT(runtime_lines(), Contains(c.line));
  EXPECT_EQ(servreg_check_transition(&stale, SERVREG_UP), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServregInvalidNode, ::testing::ValuesIn(kInvalidCases),
                         tp::testing::CaseName());

// These two calls have no error result for an invalid node; they are fatal instead. The getter is
// tried with a wrong signature and the setter with a null pointer.
TEST_F(ServregTest, TransactionIdsOfAnInvalidNodeEndTheDomain) {
  servreg_mon_node stale{};
  EXPECT_CRASH(servreg_get_transaction_id(&stale),
               {.file = "servreg_monitor", .text = "sr_mon_node NULL/invalid signature"});
  EXPECT_CRASH(servreg_set_transaction_id(nullptr, 3),
               {.file = "servreg_monitor", .text = "Invalid sr_mon_node"});
}

}  // namespace
