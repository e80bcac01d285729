// A test program with planted failures, built only to test the shared test
// main (check_test_main.py runs it): one case fails, one crashes, two share a
// global that only per-process isolation keeps apart, and the death, typed
// and parameterised cases must pass when run in children; on request one
// more fails and one hangs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace {

int shared_state = 0;

TEST(Planted, Passes) {
  EXPECT_EQ(1 + 1, 2);
}

TEST(Planted, Fails) {
  ADD_FAILURE() << "planted failure";
}

TEST(Planted, Crashes) {
  std::abort();
}

TEST(Planted, DISABLED_HangsWhenRunOnRequest) {
  for (;;) pause();
}

TEST(Planted, DISABLED_FailsWhenRunOnRequest) {
  ADD_FAILURE() << "planted failure in a disabled test";
}

// In one process these two fail, whichever runs second.
TEST(PlantedIsolation, FirstSeesFreshState) {
  EXPECT_EQ(shared_state++, 0) << "another test's state leaked into this process";
}

TEST(PlantedIsolation, SecondSeesFreshState) {
  EXPECT_EQ(shared_state++, 0) << "another test's state leaked into this process";
}

TEST(PlantedDeathTest, ThreadsafeDeathTestRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(3), ::testing::ExitedWithCode(3), "");
}

class PlantedParam : public ::testing::TestWithParam<int> {};

TEST_P(PlantedParam, IsPositive) {
  EXPECT_GT(GetParam(), 0);
}

INSTANTIATE_TEST_SUITE_P(Values, PlantedParam, ::testing::Values(1, 2));

template <typename T>
class PlantedTyped : public ::testing::Test {};

using PlantedTypes = ::testing::Types<int, long>;
TYPED_TEST_SUITE(PlantedTyped, PlantedTypes);

TYPED_TEST(PlantedTyped, DefaultIsZero) {
  EXPECT_EQ(TypeParam{}, 0);
}

TEST(PlantedSkip, SkipsItself) {
  GTEST_SKIP() << "planted skip";
}

}  // namespace
