// The main of every test program.
//
// Run whole (no filter), the program runs each test in a child process of its
// own, as CTest does, at most N at once, and fails if any test fails:
//   build/default/core/heap/heap_tests
//   build/default/core/heap/heap_tests --tp_jobs=4      (or TP_TEST_JOBS=4)
// A test still running after --tp_timeout=S seconds (120) is killed and fails.
// With a filter, when listing, when sharded, or with --tp_in_process, it runs
// in this process as a plain GoogleTest program, so a debugger sees the test:
//   gdb --args build/default/core/heap/heap_tests --gtest_filter=Heap.*
// CTest's own per-test runs and GoogleTest's death-test children always pass
// a filter, so they run in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_children.h"

namespace {

constexpr char kJobsFlag[] = "--tp_jobs=";
constexpr char kTimeoutFlag[] = "--tp_timeout=";
constexpr char kInProcessFlag[] = "--tp_in_process";
constexpr char kJobsVariable[] = "TP_TEST_JOBS";
constexpr unsigned kMaxJobs = 4096;
constexpr unsigned kMaxTimeoutSeconds = 86400;

struct OwnFlags {
  unsigned jobs = 0;         // 0: not given
  unsigned timeout_s = 120;  // as CTest's TIMEOUT of every test
  bool in_process = false;
  std::string error;
};

// A whole number from 1 to |max|, or false.
bool parse_count(const char* text, unsigned max, unsigned* out) {
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value == 0 || value > max) return false;
  *out = static_cast<unsigned>(value);
  return true;
}

std::string out_of_range(const std::string& given, unsigned max) {
  return given + ": give a whole number from 1 to " + std::to_string(max);
}

// Takes this main's own flags out of |args|; the rest goes to GoogleTest and
// to every child.
OwnFlags take_own_flags(std::vector<std::string>& args) {
  OwnFlags flags;
  std::vector<std::string> rest;
  for (const std::string& arg : args) {
    if (arg == kInProcessFlag) {
      flags.in_process = true;
    } else if (arg.rfind(kJobsFlag, 0) == 0) {
      if (!parse_count(arg.c_str() + std::strlen(kJobsFlag), kMaxJobs, &flags.jobs)) {
        flags.error = out_of_range(arg, kMaxJobs);
      }
    } else if (arg.rfind(kTimeoutFlag, 0) == 0) {
      if (!parse_count(arg.c_str() + std::strlen(kTimeoutFlag), kMaxTimeoutSeconds,
                       &flags.timeout_s)) {
        flags.error = out_of_range(arg, kMaxTimeoutSeconds);
      }
    } else {
      rest.push_back(arg);
    }
  }
  args = rest;
  if (flags.jobs == 0 && flags.error.empty()) {
    if (const char* variable = std::getenv(kJobsVariable); variable != nullptr) {
      if (!parse_count(variable, kMaxJobs, &flags.jobs)) {
        flags.error = out_of_range(std::string(kJobsVariable) + "=" + variable, kMaxJobs);
      }
    }
  }
  return flags;
}

bool asks_for_help(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?" || arg == "--gtest_help") {
      return true;
    }
  }
  return false;
}

// True when GoogleTest runs the tests itself: a filter (CTest, death-test
// children, a person at gdb), listing, sharding, help, or asked to.
bool runs_in_process(const OwnFlags& flags, const std::vector<std::string>& args) {
  return flags.in_process || GTEST_FLAG_GET(filter) != "*" || GTEST_FLAG_GET(list_tests) ||
         std::getenv("GTEST_TOTAL_SHARDS") != nullptr || asks_for_help(args);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const OwnFlags flags = take_own_flags(args);
  if (!flags.error.empty()) {
    std::fprintf(stderr, "%s\n", flags.error.c_str());
    return 1;
  }

  std::vector<std::string> gtest_args{argv[0]};
  gtest_args.insert(gtest_args.end(), args.begin(), args.end());
  std::vector<char*> gtest_argv;
  for (std::string& arg : gtest_args) gtest_argv.push_back(arg.data());
  gtest_argv.push_back(nullptr);
  int gtest_argc = static_cast<int>(gtest_args.size());
  ::testing::InitGoogleTest(&gtest_argc, gtest_argv.data());

  if (runs_in_process(flags, args)) {
    if (asks_for_help(args)) {
      std::printf(
          "\nThis program's own flags:\n"
          "  --tp_jobs=N        run at most N tests at once, each in a child process\n"
          "                     (also %s; default: the processor count)\n"
          "  --tp_timeout=S     a test still running after S seconds fails (default 120)\n"
          "  --tp_in_process    run every test in this process, one after another\n",
          kJobsVariable);
    }
    return RUN_ALL_TESTS();
  }
  // Every child would overwrite the same report.
  if (!GTEST_FLAG_GET(output).empty()) {
    std::fprintf(stderr,
                 "--gtest_output needs the tests in one process: add a filter or "
                 "--tp_in_process, or use ctest\n");
    return 1;
  }

  tp::testing::ChildRunOptions options;
  options.program = argv[0];
  options.args = args;
  options.timeout_s = flags.timeout_s;
  options.jobs = flags.jobs != 0 ? flags.jobs : std::max(1u, std::thread::hardware_concurrency());
  return tp::testing::run_tests_in_children(
      tp::testing::registered_tests(GTEST_FLAG_GET(also_run_disabled_tests)), options);
}
