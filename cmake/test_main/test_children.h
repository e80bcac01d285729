// Runs the selected tests of this test program one per child process, as
// CTest does, so that a program run whole passes or fails as its cases do
// under CTest: once-only domain state (simulated drivers, the default heap,
// start-up groups) never leaks from one case into the next, and a case that
// crashes takes only itself down.
//
// Each child is this program re-executed with the caller's arguments and
// --gtest_filter=Suite.Case; its output is kept and shown only when it fails.
// Context: the test main, before any test has run and while no other thread
// exists.
#pragma once

#include <string>
#include <vector>

namespace tp::testing {

struct ChildRunOptions {
  std::string program;            // what to re-execute: this program
  std::vector<std::string> args;  // passed to every child before its filter
  unsigned jobs = 1;              // children at most running at once (>= 1)
  unsigned timeout_s = 120;       // a child still running then is killed and fails
};

// The full names (Suite.Case) of the tests registered in this program, in
// registration order; DISABLED_ ones only when |also_run_disabled|.
std::vector<std::string> registered_tests(bool also_run_disabled);

// Runs |tests| in children and prints a GoogleTest-style progress line per
// test, the output of each failed one, and the summary listing the failures.
// Returns 0 when every child passed, 1 otherwise (also when a child could not
// be started).
int run_tests_in_children(const std::vector<std::string>& tests, const ChildRunOptions& options);

}  // namespace tp::testing
