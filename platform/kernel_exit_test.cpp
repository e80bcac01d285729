/*
 * Checks how the domain ends, and the debug print and query calls beside it. Ending kills the
 * process, so those tests run in a child through EXPECT_EXIT, which matches the exit status and
 * the child's standard error. Observers registered there vanish with the child. The print and
 * query tests run in the test process itself.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/sim/kernel.h"

namespace {

class KernelExit : public ::testing::Test {
 protected:
  // The threadsafe style starts the child by running the test binary again, which does not depend
  // on the state of other threads at the fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Prints to standard error because that is the stream EXPECT_EXIT matches; `context` is the label
// that shows the order of calls.
void print_observer(void* context, bool raised, uint32_t code) {
  fprintf(stderr, "observer %s raised=%d code=0x%x\n", static_cast<const char*>(context),
          raised ? 1 : 0, code);
}

TEST_F(KernelExit, RaiseErrorPrintsItsLineRunsObserversAndEndsWith70) {
  EXPECT_EXIT(
      {
        tp::sim::add_exit_observer(print_observer, const_cast<char*>("first"));
        tp::sim::add_exit_observer(print_observer, const_cast<char*>("second"));
        velo_raise_error(0x20312);
      },
      ::testing::ExitedWithCode(tp::sim::kExitRaised),
      "velo_raise_error code=0x00020312\nobserver first raised=1 code=0x20312\n"
      "observer second raised=1");
}

TEST_F(KernelExit, ExitEndsWithItsOwnStatus) {
  EXPECT_EXIT(velo_exit(5), ::testing::ExitedWithCode(5), "velo_exit status=5");
}

// Reads the flag from inside the end, which works because end_domain stores it before it runs the
// observers.
void stop_observer(void*, bool, uint32_t) {
  fprintf(stderr, "stopped_by_host=%d\n", tp::sim::stopped_by_host() ? 1 : 0);
}

// Both ends use status 3 and print the same line, so only the flag tells them apart.
TEST_F(KernelExit, ObserversTellAStopFromTheHostFromTheDomainsOwnExit) {
  EXPECT_EXIT(
      {
        tp::sim::add_exit_observer(stop_observer, nullptr);
        tp::sim::stop_domain(3);
      },
      ::testing::ExitedWithCode(3), "velo_exit status=3\nstopped_by_host=1");
  EXPECT_EXIT(
      {
        tp::sim::add_exit_observer(stop_observer, nullptr);
        velo_exit(3);
      },
      ::testing::ExitedWithCode(3), "velo_exit status=3\nstopped_by_host=0");
}

TEST(KernelDebug, PrintGoesToTheSinkWhenOneIsSet) {
  // Static, so the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static std::string captured;
  tp::sim::set_debug_sink([](void*, const char* text) { captured += text; }, nullptr);
  velo_printf("%s, size 0x%x\n", "pd_dump_init", 0x100000);
  tp::sim::set_debug_sink(nullptr, nullptr);
  EXPECT_EQ(captured, "pd_dump_init, size 0x100000\n");
}

TEST(KernelQuery, Sysquery7AnswersWhatTheTestSets) {
  EXPECT_EQ(velo_sysquery7(), 0);
  tp::sim::set_sysquery7(1);
  EXPECT_NE(velo_sysquery7(), 0);
}

}  // namespace

namespace {

// Acts only on a raised end. Its velo_exit runs the observers again with `raised` false, and that
// stops the recursion.
void reentering_observer(void*, bool raised, uint32_t) {
  if (raised) velo_exit(71);
}

TEST(KernelExitReentry, TheEndingThreadMayEndTheDomainAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tp::sim::add_exit_observer(reentering_observer, nullptr);
        velo_raise_error(1);
      },
      ::testing::ExitedWithCode(71), "velo_raise_error code=0x00000001\nvelo_exit status=71");
}

}  // namespace
