/*
 * Exercises device-layer events, from misuse and creation to waits across threads and callbacks. A
 * table pairs each kind of bad or unusual target with an operation, its expected result and the
 * log record it should leave, and a fixture builds the target in its own memory. The threaded
 * tests use latches to fix the order of create, reset, trigger and wait, because ownership decides
 * which thread may wait and a trigger only sets a bit. Helper functions wrap the control calls and
 * are shared by the table and the later tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>

#include "devaccess/dalsys_test_support.h"
#include "platform/testing/case_name.h"

namespace {

using tp::dalsys::testing::format_since;
using tp::dalsys::testing::write_index;

// ---------------------------------------------------------------- misuse table

// What a case works on.
enum class Target {
  kNull,            // handle 0
  kOne,             // handle 1, also a null handle
  kPlainEvent,      // a live plain event in caller memory
  kCallbackEvent,   // a callback event without a callback
  kWorkLoopEvent,   // a work-loop event bound to no loop
  kSyncObject,      // a synchronisation object: the wrong type
  kDestroyedEvent,  // a destroyed event in caller memory (stamped)
  kCopiedEvent,     // the bytes of a live event at another address
};

struct MisuseCase {
  const char* name;
  Target target;
  int (*operation)(void* handle);
  int expected;
  const char* expected_format;  // null: no record
};

// These wrappers share one signature, so that the table can name its operation as a plain function
// pointer.
int trigger(void* h) {
  return DALSYS_EventCtrlEx(h, DALSYS_EVENT_CTRL_TRIGGER, 0, 0, 0);
}
int reset(void* h) {
  return DALSYS_EventCtrlEx(h, DALSYS_EVENT_CTRL_RESET, 0, 0, 0);
}
// DALSYS_EventCtrlEx has no case for 0x800, so the call reaches its default branch.
int bad_command(void* h) {
  return DALSYS_EventCtrlEx(h, 0x800, 0, 0, 0);
}
int wait(void* h) {
  return DALSYS_EventWait(h);
}
int destroy(void* h) {
  return DALSYS_DestroyObject(h);
}

constexpr char kInvalidEvent[] = "%s: Invalid object Id- hEvent:0x%x";
constexpr char kWaitFailed[] = "%s: Failed- hEvent:0x%x";
constexpr char kUnsupportedType[] = "%s: Unsupported object type 0x%x- hObj:0x%x";

// The operations treat a null handle differently: trigger fails silently, wait fails with a
// record, and destroy succeeds silently. A change that unifies them would break these rows.
const MisuseCase kMisuseCases[] = {
    {"TriggerNullHandle", Target::kNull, trigger, DAL_ERROR, nullptr},
    {"TriggerHandleOne", Target::kOne, trigger, DAL_ERROR, nullptr},
    {"TriggerSyncObject", Target::kSyncObject, trigger, DAL_ERROR, kInvalidEvent},
    {"TriggerDestroyedEvent", Target::kDestroyedEvent, trigger, DAL_ERROR, kInvalidEvent},
    {"TriggerCopiedEvent", Target::kCopiedEvent, trigger, DAL_ERROR, kInvalidEvent},
    {"TriggerCallbackEventWithoutCallback", Target::kCallbackEvent, trigger, DAL_ERROR, nullptr},
    {"TriggerUnboundWorkLoopEvent", Target::kWorkLoopEvent, trigger, DAL_ERROR,
     "%s: pWorkLoopObj is NULL"},
    {"UnknownCommand", Target::kPlainEvent, bad_command, DAL_ERROR,
     "%s: Invalid command- hEvent:0x%x dwCtrl:0x%x"},
    {"ResetCallbackEventDoesNothing", Target::kCallbackEvent, reset, DAL_SUCCESS, nullptr},
    {"ResetWorkLoopEventDoesNothing", Target::kWorkLoopEvent, reset, DAL_SUCCESS, nullptr},
    {"WaitNullHandle", Target::kNull, wait, DAL_ERROR, kWaitFailed},
    {"WaitCallbackEvent", Target::kCallbackEvent, wait, DAL_ERROR, kWaitFailed},
    {"WaitSyncObject", Target::kSyncObject, wait, DAL_ERROR, kWaitFailed},
    {"WaitDestroyedEvent", Target::kDestroyedEvent, wait, DAL_ERROR, kWaitFailed},
    {"DestroyNullHandle", Target::kNull, destroy, DAL_SUCCESS, nullptr},
    {"DestroyHandleOne", Target::kOne, destroy, DAL_SUCCESS, nullptr},
    {"DestroyTwice", Target::kDestroyedEvent, destroy, DAL_ERROR, kUnsupportedType},
    {"DestroyCopiedEvent", Target::kCopiedEvent, destroy, DAL_ERROR, kUnsupportedType},
};

class DalsysEventMisuse : public ::testing::TestWithParam<MisuseCase> {
 protected:
  // The targets live in the fixture's members, so a destroyed event can still be examined: its
  // memory is stamped but stays allocated for the rest of the test.
  void* make_target(Target target) {
    DALSYSEventHandle h = nullptr;
    switch (target) {
      case Target::kNull:
        return nullptr;
      case Target::kOne:
        return reinterpret_cast<void*>(uintptr_t{1});
      case Target::kPlainEvent:
        EXPECT_EQ(DALSYS_EventCreate(0, &h, &event_), DAL_SUCCESS);
        return h;
      case Target::kCallbackEvent:
        EXPECT_EQ(DALSYS_EventCreate(DALSYS_EVENT_ATTR_CALLBACK_EVENT, &h, &event_), DAL_SUCCESS);
        return h;
      case Target::kWorkLoopEvent:
        EXPECT_EQ(DALSYS_EventCreate(DALSYS_EVENT_ATTR_WORKLOOP_EVENT, &h, &event_), DAL_SUCCESS);
        return h;
      case Target::kSyncObject:
        EXPECT_EQ(DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &h, &sync_), DAL_SUCCESS);
        return h;
      case Target::kDestroyedEvent:
        EXPECT_EQ(DALSYS_EventCreate(0, &h, &event_), DAL_SUCCESS);
        EXPECT_EQ(DALSYS_DestroyObject(h), DAL_SUCCESS);
        return h;
      case Target::kCopiedEvent:
        EXPECT_EQ(DALSYS_EventCreate(0, &h, &event_), DAL_SUCCESS);
        // The copy has a valid type and valid attributes, but its self field still points to
        // event_, and for that reason it must be refused.
        std::memcpy(&copy_, &event_, sizeof copy_);
        return &copy_;
    }
    return nullptr;
  }

  DALSYSEventObj event_{};
  DALSYSEventObj copy_{};
  DALSYSSyncObj sync_{};
};

TEST_P(DalsysEventMisuse, GivesThePartResultAndRecord) {
  const MisuseCase& c = GetParam();
  void* handle = make_target(c.target);
  // Read after the target is built, so records written while creating or destroying it are not
  // taken for the operation's own.
  const uint32_t before = write_index();

  EXPECT_EQ(c.operation(handle), c.expected);

  const char* format = format_since(before);
  if (c.expected_format == nullptr) {
    EXPECT_EQ(format, nullptr) << "unexpected record: " << format;
  } else {
    ASSERT_NE(format, nullptr) << "no record written";
    EXPECT_STREQ(format, c.expected_format);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DalsysEventMisuse, ::testing::ValuesIn(kMisuseCases),
                         tp::testing::CaseName());

// ---------------------------------------------------------------- create

TEST(DalsysEventCreate, TimeoutWithTimerIsRefusedAndLeavesTheHandleNull) {
  // A non-null start value shows that the refused create really clears the handle.
  DALSYSEventHandle h = reinterpret_cast<DALSYSEventHandle>(uintptr_t{0x1234});
  const uint32_t before = write_index();
  EXPECT_EQ(DALSYS_EventCreate(DALSYS_EVENT_ATTR_TIMEOUT_EVENT | DALSYS_EVENT_ATTR_TIMER_EVENT, &h,
                               nullptr),
            DAL_ERROR);
  EXPECT_EQ(h, nullptr);
  ASSERT_NE(format_since(before), nullptr);
  EXPECT_STREQ(format_since(before),
               "%s: Event cannot have both timeout and timer attributes in "
               "DALSYS_EventCreate- phEvent:0x%x dwEvtAttrib:0x%x");
}

TEST(DalsysEventCreate, NullOutHandleIsRefused) {
  const uint32_t before = write_index();
  EXPECT_EQ(DALSYS_EventCreate(0, nullptr, nullptr), DAL_ERROR);
  EXPECT_STREQ(format_since(before), "%s: phEvent is NULL");
}

TEST(DalsysEventCreate, HeaderRecordsTypeAttributesAndOrigin) {
  struct Case {
    uint32_t attributes;
    uint32_t kept;
  };
  // The kept bits are given as plain numbers, so a changed attribute constant fails here as well
  // as a wrong mask. Both bits of 0x280 are known and pass through as they are.
  constexpr Case kCases[] = {
      {0, 0},
      {DALSYS_EVENT_ATTR_TIMEOUT_EVENT, 0x140},  // 0x40 brings 0x100
      {0x80 | 0x200, 0x280},
      {0x100 | 0x4000, 0x100},  // unknown bits are dropped
  };
  for (const Case& c : kCases) {
    DALSYSEventObj memory;
    std::memset(&memory, 0xA5, sizeof memory);  // stale bytes must not survive
    DALSYSEventHandle in_caller = nullptr;
    ASSERT_EQ(DALSYS_EventCreate(c.attributes, &in_caller, &memory), DAL_SUCCESS);
    EXPECT_EQ(in_caller, &memory);
    EXPECT_EQ(memory.header.info, DALSYS_OBJ_TYPE_EVENT | c.kept) << std::hex << c.attributes;
    EXPECT_EQ(memory.header.self, &memory);
    EXPECT_EQ(memory.owner, velo_thread_get_id()) << "the creator owns a plain event";

    DALSYSEventHandle allocated = nullptr;
    ASSERT_EQ(DALSYS_EventCreate(c.attributes, &allocated, nullptr), DAL_SUCCESS);
    // The same attributes give the same header as in caller memory, apart from the allocated flag.
    // Destroy frees this event, whereas the one in caller memory is stamped.
    EXPECT_EQ(static_cast<DALSYSEventObj*>(allocated)->header.info,
              DALSYS_OBJ_LAYER_ALLOCATED | DALSYS_OBJ_TYPE_EVENT | c.kept);
    EXPECT_EQ(DALSYS_DestroyObject(allocated), DAL_SUCCESS);  // freed: the leak check sees it
    EXPECT_EQ(DALSYS_DestroyObject(in_caller), DAL_SUCCESS);
    EXPECT_EQ(memory.header.info, DALSYS_OBJ_DESTROYED_STAMP);
  }
}

// ---------------------------------------------------------------- plain events

// Spins until a thread is asleep on the event's signal.
void await_sleeper(DALSYSEventObj& event) {
  // A waiter count above zero shows that a thread is in the wait, which spares the test a sleep of
  // guessed length. The atomic load is needed because another thread changes the count. If no
  // thread ever waits, the loop does not end.
  while (__atomic_load_n(&event.plain.signal.waiters, __ATOMIC_SEQ_CST) == 0) {
    std::this_thread::yield();
  }
}

TEST(DalsysEventConcurrency, TwoTriggersLetExactlyOneWaitPass) {
  DALSYSEventObj event;
  std::atomic<int> passed{0};
  std::latch created(1);
  std::latch triggered(1);
  // The event is created inside this thread, because the creator becomes the owner and only the
  // owner may wait. One latch holds back the triggers until the event exists, the other holds back
  // the first wait until both triggers are in.
  std::thread owner([&] {
    DALSYSEventHandle h = nullptr;
    ASSERT_EQ(DALSYS_EventCreate(0, &h, &event), DAL_SUCCESS);
    created.count_down();
    triggered.wait();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(DALSYS_EventWait(h), DAL_SUCCESS);
      passed.fetch_add(1);
    }
  });
  created.wait();
  EXPECT_EQ(trigger(&event), DAL_SUCCESS);
  EXPECT_EQ(trigger(&event), DAL_SUCCESS);
  triggered.count_down();

  // The first wait finds the bit already set and need not sleep, so a sleeper seen here belongs to
  // the second wait, after passed has become 1.
  await_sleeper(event);
  EXPECT_EQ(passed.load(), 1) << "the second wait must block: triggers are not counted";
  // Releases the second wait; without this trigger the join below would never return.
  EXPECT_EQ(trigger(&event), DAL_SUCCESS);
  owner.join();
  EXPECT_EQ(passed.load(), 2);
  EXPECT_EQ(DALSYS_DestroyObject(&event), DAL_SUCCESS);
}

TEST(DalsysEventConcurrency, WaitByAThreadThatIsNotTheOwnerFailsAtOnce) {
  DALSYSEventHandle h = nullptr;
  ASSERT_EQ(DALSYS_EventCreate(0, &h, nullptr), DAL_SUCCESS);
  // Triggered beforehand, so a wait that skipped the owner check would succeed and be noticed.
  ASSERT_EQ(trigger(h), DAL_SUCCESS);
  int result = 0;
  // The thread is joined at once, so result can be read afterwards without further
  // synchronisation.
  std::thread([&] { result = DALSYS_EventWait(h); }).join();
  EXPECT_EQ(result, DAL_ERROR);
  EXPECT_EQ(DALSYS_EventWait(h), DAL_SUCCESS) << "the failed wait must not consume the trigger";
  EXPECT_EQ(DALSYS_DestroyObject(h), DAL_SUCCESS);
}

TEST(DalsysEventConcurrency, ResetHandsOwnershipToTheResettingThread) {
  DALSYSEventHandle h = nullptr;
  ASSERT_EQ(DALSYS_EventCreate(DALSYS_EVENT_ATTR_OWNER_ON_RESET, &h, nullptr), DAL_SUCCESS);
  std::latch reset_done(1);
  std::latch triggered(1);
  int result = DAL_ERROR;
  std::thread waiter([&] {
    // This thread created nothing; the reset makes it the owner, since the event carries the
    // owner-on-reset attribute.
    EXPECT_EQ(reset(h), DAL_SUCCESS);
    reset_done.count_down();
    triggered.wait();
    result = DALSYS_EventWait(h);
  });
  reset_done.wait();
  // No trigger is pending yet, so if the owner check let this thread through, the wait would block
  // instead of failing.
  EXPECT_EQ(DALSYS_EventWait(h), DAL_ERROR) << "the creator is no longer the owner";
  // Has to come after the reset, which clears pending bits; a trigger lost that way would leave
  // the waiter asleep.
  EXPECT_EQ(trigger(h), DAL_SUCCESS);
  triggered.count_down();
  waiter.join();
  EXPECT_EQ(result, DAL_SUCCESS);
  EXPECT_EQ(DALSYS_DestroyObject(h), DAL_SUCCESS);
}

TEST(DalsysEvent, ResetWithoutOwnerAttributeKeepsTheOwnerAndDropsTheTrigger) {
  DALSYSEventObj event;
  DALSYSEventHandle h = nullptr;
  ASSERT_EQ(DALSYS_EventCreate(0, &h, &event), DAL_SUCCESS);
  ASSERT_EQ(trigger(h), DAL_SUCCESS);
  // The reset comes from another thread, so the owner would change here if the missing attribute
  // were ignored.
  std::thread([&] { EXPECT_EQ(reset(h), DAL_SUCCESS); }).join();
  EXPECT_EQ(event.owner, velo_thread_get_id());
  EXPECT_EQ(velo_signal_get(&event.plain.signal), 0u) << "reset clears the pending trigger";
  // Succeeds although it changes nothing, because the event lacks the owner-on-reset attribute.
  EXPECT_EQ(DALSYS_EventCtrlEx(h, DALSYS_EVENT_CTRL_TAKE_OWNERSHIP, 0, 0, 0), DAL_SUCCESS);
  EXPECT_EQ(DALSYS_DestroyObject(h), DAL_SUCCESS);
}

// ---------------------------------------------------------------- callback events

struct CallbackSeen {
  int calls = 0;
  uintptr_t a = 0, b = 0, c = 0;
};

// The context is the CallbackSeen to fill, so it has to stay alive for as long as the event can be
// triggered.
void record_callback(void* context, uintptr_t a, uintptr_t b, uintptr_t c) {
  auto* seen = static_cast<CallbackSeen*>(context);
  ++seen->calls;
  seen->a = a;
  seen->b = b;
  seen->c = c;
}

TEST(DalsysEvent, TriggerCallsTheCallbackWithItsWords) {
  DALSYSEventHandle h = nullptr;
  ASSERT_EQ(DALSYS_EventCreate(DALSYS_EVENT_ATTR_CALLBACK_EVENT, &h, nullptr), DAL_SUCCESS);
  CallbackSeen seen;
  ASSERT_EQ(DALSYS_SetupCallbackEvent(h, record_callback, &seen), DAL_SUCCESS);

  // The callback has already run when this call returns, so the counters can be checked straight
  // away. Three different words show that their order is kept.
  EXPECT_EQ(DALSYS_EventCtrlEx(h, DALSYS_EVENT_CTRL_TRIGGER, 1, 2, 3), DAL_SUCCESS);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.a, 1u);
  EXPECT_EQ(seen.b, 2u);
  EXPECT_EQ(seen.c, 3u);
  EXPECT_EQ(DALSYS_DestroyObject(h), DAL_SUCCESS);
}

TEST(DalsysEvent, CallbackSetupRefusesOtherEvents) {
  DALSYSEventHandle h = nullptr;
  ASSERT_EQ(DALSYS_EventCreate(0, &h, nullptr), DAL_SUCCESS);
  CallbackSeen seen;
  // An event created without attributes is a plain one, and the setup refuses it before storing
  // the function or the context.
  EXPECT_EQ(DALSYS_SetupCallbackEvent(h, record_callback, &seen), DAL_ERROR);
  EXPECT_EQ(DALSYS_DestroyObject(h), DAL_SUCCESS);
}

}  // namespace
