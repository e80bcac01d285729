// Run-control callback lists: order and duplicates, every callback kind,
// lists changed by their own callbacks while they run, recursive signals,
// and the runtime guard on the manual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "core/core.h"
#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"
#include "runcontrol/rce_registry.h"
#include "runcontrol/runcontrol_test_support.h"

namespace {

using tp::rce_test::kTicksPerMs;
using tp::rce_test::RunControlTest;
using tp::rce_test::unique_name;

// What ran, in order: callbacks append their letter (and contexts).
std::vector<std::string> g_ran;
// Plain callbacks take no arguments, so those that change or signal their own list reach it
// through this.
rce_handle_type* g_handle = nullptr;

// Gives each test a handle under a new name. Handles are never removed, so a reused name could
// bring along registrations from an earlier test.
class CallbackList : public RunControlTest {
 protected:
  void SetUp() override {
    RunControlTest::SetUp();
    g_ran.clear();
    g_handle = rcecb_create_name(unique_name().c_str());
  }
};

void a() {
  g_ran.push_back("a");
}
void b() {
  g_ran.push_back("b");
}
void c() {
  g_ran.push_back("c");
}
// Records the contexts as numbers, so the expected order can be written as text such as "1,3".
void with_contexts(void* one, void* two) {
  g_ran.push_back(std::to_string(reinterpret_cast<uintptr_t>(one)) + "," +
                  std::to_string(reinterpret_cast<uintptr_t>(two)));
}
// Makes a context out of a small number. It is only compared and printed, never followed.
void* ctx(uintptr_t value) {
  return reinterpret_cast<void*>(value);
}

// The second registration of a neither moves it nor adds it again: moving it would give a, b, and
// adding it would give a, b, a.
TEST_F(CallbackList, RunsNewestFirstAndEachFunctionOnce) {
  rcecb_register_handle(g_handle, a);
  rcecb_register_handle(g_handle, b);
  EXPECT_EQ(rcecb_register_handle(g_handle, a), g_handle) << "a duplicate is no error";
  EXPECT_EQ(rcecb_signal_handle(g_handle), g_handle);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"b", "a"}));
}

// The third registration repeats the first and is dropped, which leaves (1,3) ahead of (1,2).
// Removing (1,3) must not touch its neighbour, although function and first context are the same.
TEST_F(CallbackList, ContextCallbacksDifferByAllThreeWords) {
  rcecb_register_ctx_handle(g_handle, with_contexts, ctx(1), ctx(2));
  rcecb_register_ctx_handle(g_handle, with_contexts, ctx(1), ctx(3));
  rcecb_register_ctx_handle(g_handle, with_contexts, ctx(1), ctx(2));
  rcecb_signal_handle(g_handle);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"1,3", "1,2"}));
  EXPECT_EQ(rcecb_unregister_ctx_handle(g_handle, with_contexts, ctx(1), ctx(3)), g_handle);
  EXPECT_EQ(rcecb_unregister_ctx_handle(g_handle, with_contexts, ctx(1), ctx(3)), nullptr);
  g_ran.clear();
  rcecb_signal_handle(g_handle);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"1,2"}));
}

TEST_F(CallbackList, ANodeOfTheOneContextKindRunsWithItsContext) {
  // Nothing registers kind 0x12; a node of it is still run.
  {
    // push_node is used directly here, so the test takes the lock that registering would otherwise
    // take.
    tp::rce::HandleLock lock(g_handle);
    rce_node_type* node = tp::rce::push_node(g_handle, RCECB_KIND_FUNC_CTX);
    // The plus turns the lambda into a plain function pointer, which can be cast to a word; a
    // lambda object cannot.
    node->parameter[0] = reinterpret_cast<uintptr_t>(
        +[](void* context) { g_ran.push_back(static_cast<const char*>(context)); });
    node->parameter[1] = reinterpret_cast<uintptr_t>("one context");
  }
  rcecb_signal_handle(g_handle);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"one context"}));
}

TEST_F(CallbackList, RegisteringAndUnregisteringByName) {
  const std::string name = unique_name("by_name");
  // Null because a is not registered, although the call has just created the handle.
  EXPECT_EQ(rcecb_unregister_name(name.c_str(), a), nullptr);
  EXPECT_NE(rcecb_search_name(name.c_str()), nullptr) << "unregistering created the name";
  rce_handle_type* handle = rcecb_register_name(name.c_str(), a);
  rcecb_register_ctx_name(name.c_str(), with_contexts, ctx(4), ctx(5));
  rcecb_signal_handle(handle);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"4,5", "a"}));
  EXPECT_EQ(rcecb_unregister_name(name.c_str(), a), handle);
  EXPECT_EQ(rcecb_unregister_ctx_name(name.c_str(), with_contexts, ctx(4), ctx(5)), handle);
  // A name never used before gives the same null as a known name without this callback.
  EXPECT_EQ(
      rcecb_unregister_ctx_name(unique_name("unknown").c_str(), with_contexts, ctx(4), ctx(5)),
      nullptr);
}

// A null function is refused at registration, since the run would otherwise jump to it. The final
// signal shows that the refused calls left nothing on the list.
TEST_F(CallbackList, NullsAreRefused) {
  EXPECT_EQ(rcecb_register_handle(g_handle, nullptr), nullptr);
  EXPECT_EQ(rcecb_register_ctx_handle(g_handle, nullptr, ctx(1), ctx(2)), nullptr);
  EXPECT_EQ(rcecb_register_handle(nullptr, a), nullptr);
  EXPECT_EQ(rcecb_unregister_handle(nullptr, a), nullptr);
  EXPECT_EQ(rcecb_signal_handle(nullptr), nullptr);
  rcecb_signal_handle(g_handle);  // a null function registered would be called here
  EXPECT_TRUE(g_ran.empty());
}

// ---- lists changed while they run

void unregisters_itself() {
  g_ran.push_back("self");
  rcecb_unregister_handle(g_handle, unregisters_itself);
}

// The list is self, then a. The first signal runs both, as the walk must still get from the
// removed node to a; the second finds only a.
TEST_F(CallbackList, ACallbackMayUnregisterItself) {
  rcecb_register_handle(g_handle, a);
  rcecb_register_handle(g_handle, unregisters_itself);
  rcecb_signal_handle(g_handle);
  rcecb_signal_handle(g_handle);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"self", "a", "a"}));
}

// Removes the node the walk would step to next and puts a new one at the head, behind the walk's
// position.
void unregisters_a_and_registers_c() {
  g_ran.push_back("b");
  rcecb_unregister_handle(g_handle, a);
  rcecb_register_handle(g_handle, c);
}

TEST_F(CallbackList, ACallbackMayUnregisterTheNextOneAndRegisterAnother) {
  rcecb_register_handle(g_handle, a);
  rcecb_register_handle(g_handle, unregisters_a_and_registers_c);
  // The newest registration is the head, so the node after it is a's. The pointer stays readable
  // after removal because nodes are never returned to the heap.
  rce_node_type* a_node = g_handle->registrations->next;
  rcecb_signal_handle(g_handle);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"b"}))
      << "a was removed before its turn; c waits for the next run";
  // While the walk runs, a's node is only retired and not yet in the pool, so registering c during
  // the run cannot have taken it.
  EXPECT_EQ(a_node->kind, RCE_KIND_UNFILLED) << "a's node went back to the pool after the run";
  EXPECT_EQ(rcecb_unregister_handle(g_handle, a), nullptr);

  g_ran.clear();
  rcecb_signal_handle(g_handle);
  // c was put in front of b, so it now runs first.
  EXPECT_EQ(g_ran, (std::vector<std::string>{"c", "b"}));
}

// Without the flag each run would start another and never end. It is cleared afterwards, so a
// later signal would nest once again.
void signals_its_own_list_once() {
  static bool nested = false;
  g_ran.push_back(nested ? "inner" : "outer");
  if (nested) return;
  nested = true;
  // Works only because the handle's lock is recursive: this thread already holds it for the outer
  // run.
  rcecb_signal_handle(g_handle);
  nested = false;
}

// The inner run goes through the whole list before the outer one moves on: outer, then inner and a
// from the nested signal, then a from the first. Each run has a guard of its own, and both must be
// gone at the end.
TEST_F(CallbackList, ACallbackMaySignalItsOwnListAgain) {
  rcecb_register_handle(g_handle, a);
  rcecb_register_handle(g_handle, signals_its_own_list_once);
  rcecb_signal_handle(g_handle);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"outer", "inner", "a", "a"}));
  EXPECT_EQ(defined_timers(), 0u) << "both runs' guards are gone";
}

// ---- the guard

// What each armed timer had left when a callback ran, in ms; then the
// callback takes g_callback_runs_ms of the manual clock.
uint64_t g_callback_runs_ms = 0;
std::vector<uint64_t> g_guards_left_ms;
// Looks at the timers before it moves the clock, so it records what the guard was armed with, not
// what the callback leaves over.
void takes_time() {
  const uint64_t now = velo_timer_get_ticks();
  for (const auto& t : tp::sim::timers_driver().timers()) {
    // Deadlines are in ticks; the difference is brought to milliseconds to compare with the limit.
    if (t.armed) g_guards_left_ms.push_back((t.deadline_ticks - now) / kTicksPerMs);
  }
  tp::sim::clock_advance(g_callback_runs_ms * kTicksPerMs);
}

// The guard is armed with the full 4000 ms when the callback starts. The callback uses 2500, so
// 4000 - 2500 = 1500 is written back.
TEST_F(CallbackList, AGuardedRunWritesBackTheTimeLeft) {
  rcecb_register_handle(g_handle, takes_time);
  g_guards_left_ms.clear();
  g_callback_runs_ms = 2500;
  uint32_t limit_ms = 4000;
  EXPECT_EQ(rcecb_signal_handle_limit(g_handle, &limit_ms), g_handle);
  EXPECT_EQ(limit_ms, 1500u);
  EXPECT_EQ(g_guards_left_ms, std::vector<uint64_t>{4000});
  EXPECT_EQ(defined_timers(), 0u);
}

TEST_F(CallbackList, TheDefaultGuardIsTenSeconds) {
  rcecb_register_handle(g_handle, takes_time);
  g_guards_left_ms.clear();
  // The clock stands still in this run; only the time the guard was armed with matters.
  g_callback_runs_ms = 0;
  rcecb_signal_handle(g_handle);
  EXPECT_EQ(g_guards_left_ms, std::vector<uint64_t>{10000});
}

// Covers both ways to go without a guard: a limit but no callback, then a callback but no limit.
// The first must leave the 50 as it was, since no guard ran to write it back.
TEST_F(CallbackList, NoLimitOrNothingToRunArmsNoGuard) {
  uint32_t limit_ms = 50;
  rcecb_signal_handle_limit(g_handle, &limit_ms);
  EXPECT_EQ(limit_ms, 50u) << "an empty list leaves the whole limit";
  rcecb_register_handle(g_handle, a);
  rcecb_signal_handle_limit(g_handle, nullptr);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"a"}));
  EXPECT_EQ(timer_definitions(), 0u);
}

// Nothing is registered, which shows that the check comes before the choice to skip the guard on
// an empty list.
TEST_F(CallbackList, ALimitOfZeroEndsTheDomain) {
  uint32_t limit_ms = 0;
  EXPECT_CRASH(rcecb_signal_handle_limit(g_handle, &limit_ms),
               {.file = "rcecb", .text = "Assertion 0 failed"});
}

void overruns() {
  // One millisecond past the default limit of 10000.
  tp::sim::clock_advance(10'001 * kTicksPerMs);
  velo_signal never{};
  // Nothing ever sets this signal, so the callback cannot return and take the guard down before
  // its expiry has been handled.
  velo_signal_wait(&never, 0x1, VELO_SIGNAL_ANY);  // the guard ends the domain meanwhile
}

// The child prints the list head's address word before it overruns, so that
// the parent can match it against the crash record's first parameter (the
// child's addresses are its own).
constexpr char kHeadLine[] = "list head word ";

// Needed because the expected parameter is known only to the child: an ordinary matcher would have
// to be given the value before the child has printed it.
class CrashNamesTheListHead : public ::testing::MatcherInterface<const std::string&> {
 public:
  bool MatchAndExplain(const std::string& output,
                       ::testing::MatchResultListener* /*listener*/) const override {
    const auto crash = tp::testing::parse_crash_line(output);
    const size_t at = output.find(kHeadLine);
    // Output without a crash record or without the printed line is a mismatch. Leaving here also
    // keeps the lines below from reading an empty record or a position that does not exist.
    if (!crash || at == std::string::npos) return false;
    // sizeof counts the terminator, so one is taken off to land on the first digit after the
    // prefix: 16 - 1 = 15. The conversion stops at the line's end. The crash text is then matched
    // separately.
    return crash->params[0] == std::stoul(output.substr(at + sizeof kHeadLine - 1)) &&
           tp::testing::CrashIs(
               {.file = "rcecb", .text = "RCECB client callback runtime exceeded, data = %d"})
               .Matches(output);
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "the callback guard's crash, naming the list head";
  }
};

// The callback does not change the list, so the head printed before the signal is the one the
// guard is armed with.
TEST_F(CallbackList, ACallbackThatOverrunsTheGuardEndsTheDomain) {
  rcecb_register_handle(g_handle, overruns);
  EXPECT_EXIT(
      {
        tp::testing::attach_crash_record();
        std::fprintf(stderr, "%s%u\n", kHeadLine, tp::address_word(g_handle->registrations));
        rcecb_signal_handle(g_handle);
      },
      ::testing::ExitedWithCode(tp::sim::kExitRaised),
      ::testing::MakeMatcher(new CrashNamesTheListHead));
}

// ---- the guard groups of both interfaces

struct GuardGroupCase {
  const char* name;
  // Run again inside each crash check, with one of its two timer calls made to fail.
  int (*init)();
  timer_group_type* group;
  // The fatal source expected in the crash, which tells the two interfaces apart.
  const char* file;
  const char* deferrable_text;
  const char* enable_text;
};
void PrintTo(const GuardGroupCase& c, std::ostream* os) {
  *os << c.name;
}

// Both interfaces set up a group in the same two steps, so one test covers them; only the group,
// source and texts differ.
const GuardGroupCase kGuardGroups[] = {
    {"callbacks", rcecb_timer_init, &rce_table.rcecb_guard_group, "rcecb",
     "rcecb_timer_init: timer_group_set_deferrable with %d\n",
     "rcecb_timer_init: timer_group_enable with %d\n"},
    {"states", rcesn_timer_init, &rce_table.rcesn_guard_group, "rcesn",
     "rcesn_timer_init: timer_group_set_deferrable with %d\n",
     "rcesn_timer_init: timer_group_enable with %d\n"},
};

class GuardGroups : public RunControlTest, public ::testing::WithParamInterface<GuardGroupCase> {};

// First looks at the group as the fixture left it, then makes each of the two steps fail in turn.
TEST_P(GuardGroups, AreDeferrableAndEnabledOrTheDomainEnds) {
  const GuardGroupCase& c = GetParam();
  const auto group = timers().find_group(c.group);
  ASSERT_TRUE(group.has_value());
  EXPECT_TRUE(group->deferrable);
  EXPECT_TRUE(group->enabled);
  // The injected result, 3 here and 4 below, must come back as the crash's first parameter, so a
  // report with the wrong step's result would show.
  tp::sim::fail_method(tp::sim::kTimersPath, 256, 3);
  EXPECT_CRASH(c.init(), {.file = c.file, .text = c.deferrable_text, .p1 = 3u});
  // Left in place, the first failure could end the domain before the enable step is tried.
  tp::sim::clear_failures();
  tp::sim::fail_method(tp::sim::kTimersPath, 258, 4);
  EXPECT_CRASH(c.init(), {.file = c.file, .text = c.enable_text, .p1 = 4u});
}

INSTANTIATE_TEST_SUITE_P(Interfaces, GuardGroups, ::testing::ValuesIn(kGuardGroups),
                         tp::testing::CaseName());

}  // namespace
