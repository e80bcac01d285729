// Waiting in a test for a state that another thread reaches.
//
// A test that spins on a flag turns a fault into a silent CTest time-out;
// wait_until gives up after a generous deadline and says what it waited for,
// so the same fault fails as an ordinary assertion.  It polls, for states
// that nothing signals (a thread blocked inside an object, a flag a callback
// sets).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tp::testing {

// Only a failing run waits this long: sanitizer builds on a loaded machine
// are slow, and the CTest limit of a case is 120 s.
inline constexpr std::chrono::milliseconds kWaitPatience{30'000};

// Polls |condition| until it holds, for at most |patience| of real time.
// In a test body: ASSERT_TRUE(wait_until("the handler runs", [&] { ... }));
// elsewhere (a thread, an exit observer) test the result and report its
// message() yourself.
template <typename Condition>
::testing::AssertionResult wait_until(const char* what, Condition&& condition,
                                      std::chrono::milliseconds patience = kWaitPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "gave up after " << patience.count() << " ms waiting until " << what;
    }
    std::this_thread::yield();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tp::testing
