// One child process per test: spawn at most |jobs| at once, collect each
// child's output in an anonymous memory file, watch each through a process
// file descriptor so that one poll waits for the first to end or the next
// deadline, and report as they finish.
#include "test_children.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>

extern char** environ;

namespace tp::testing {
namespace {

using Clock = std::chrono::steady_clock;

// GoogleTest's rule: a suite or test whose name, or whose part after a
// parameter prefix, starts with DISABLED_ runs only on request.
bool is_disabled(const std::string& name) {
  return name.rfind("DISABLED_", 0) == 0 || name.find("/DISABLED_") != std::string::npos;
}

struct Child {
  size_t test;    // index into the test list
  int output_fd;  // the child's stdout and stderr
  int pidfd;      // readable once the child has ended
  Clock::time_point started;
  Clock::time_point deadline;  // killed when still running then
};

// Spawns the child that runs |test| alone, its stdout and stderr going to
// |output_fd|.  0 or the errno of the failed spawn.
int spawn_child(const ChildRunOptions& options, const std::string& test, int output_fd,
                pid_t* pid) {
  std::vector<std::string> args{options.program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  args.push_back("--gtest_filter=" + test);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  int rc = posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
  // /proc/self/exe: the same program whatever the working directory or PATH.
  if (rc == 0) rc = posix_spawn(pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

std::string read_all(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) != 0) return "(the test's output could not be read back)\n";
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

// How a child that did not pass ended, for its FAILED line.
std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

const char* plural(size_t n, const char* one, const char* many) {
  return n == 1 ? one : many;
}

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

class ChildRunner {
 public:
  ChildRunner(const std::vector<std::string>& tests, const ChildRunOptions& options)
      : tests_(tests), options_(options), failed_(tests.size(), false) {}

  int run() {
    const auto started = Clock::now();
    std::printf("[==========] Running %zu %s, each in a child process, at most %u at once.\n",
                tests_.size(), plural(tests_.size(), "test", "tests"), options_.jobs);
    std::fflush(stdout);
    size_t next = 0;
    while (next < tests_.size() || !running_.empty()) {
      while (running_.size() < options_.jobs && next < tests_.size()) start(next++);
      if (!running_.empty()) wait_for_any();
    }
    return summarise(elapsed_ms(started));
  }

 private:
  void start(size_t test) {
    const std::string& name = tests_[test];
    const int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0) {
      fail(test, std::string("cannot hold its output: ") + std::strerror(errno));
      return;
    }
    pid_t pid = 0;
    if (const int rc = spawn_child(options_, name, fd, &pid); rc != 0) {
      close(fd);
      fail(test, std::string("cannot start: ") + std::strerror(rc));
      return;
    }
    // The raw call: some revisions of the C library's <sys/pidfd.h> give
    // pidfd_open no C linkage, so a C++ call to it does not link.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      const int error = errno;
      kill(pid, SIGKILL);
      reap(pid);
      close(fd);
      fail(test, std::string("cannot watch: ") + std::strerror(error));
      return;
    }
    const auto now = Clock::now();
    running_[pid] = Child{test, fd, pidfd, now, now + std::chrono::seconds(options_.timeout_s)};
  }

  // Waits until a child ends or the earliest deadline passes; finishes the
  // children that ended and kills those past their deadline.
  void wait_for_any() {
    std::vector<pollfd> watched;
    std::vector<pid_t> pids;
    auto earliest = Clock::time_point::max();
    for (const auto& [pid, child] : running_) {
      watched.push_back({child.pidfd, POLLIN, 0});
      pids.push_back(pid);
      earliest = std::min(earliest, child.deadline);
    }
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now());
    const int ready = poll(watched.data(), watched.size(),
                           static_cast<int>(std::clamp<long long>(wait_ms.count(), 0, 60'000)));
    if (ready < 0 && errno != EINTR) {
      lose_running(std::strerror(errno));
      return;
    }
    const auto now = Clock::now();
    for (size_t i = 0; i < pids.size(); ++i) {
      const Child child = running_.at(pids[i]);
      std::string why;
      if (ready <= 0 || watched[i].revents == 0) {
        if (now < child.deadline) continue;
        kill(pids[i], SIGKILL);
        why = "timed out after " + std::to_string(options_.timeout_s) + " s";
      }
      const int status = reap(pids[i]);
      close(child.pidfd);
      running_.erase(pids[i]);
      finish(child, status, why);
    }
  }

  // The exit status of |pid|, once it has ended.
  static int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // |timed_out|: why the child was killed, or empty.
  void finish(const Child& child, int status, const std::string& timed_out) {
    const std::string output = read_all(child.output_fd);
    close(child.output_fd);
    const std::string& name = tests_[child.test];
    const long long ms = elapsed_ms(child.started);
    // A child that exits 0 passes only if its summary shows the one test
    // ran (or was skipped): a filter that matched nothing must not pass.
    const bool exited_0 = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool skipped = output.find("[  SKIPPED ] 1 test,") != std::string::npos;
    if (timed_out.empty() && exited_0 &&
        (skipped || output.find("[  PASSED  ] 1 test.") != std::string::npos)) {
      // As GoogleTest counts them: a skipped test is not a passed one.
      if (skipped) {
        skipped_.push_back(name);
      } else {
        ++passed_;
      }
      std::printf("[ %s ] %s (%lld ms)\n", skipped ? " SKIPPED" : "      OK", name.c_str(), ms);
    } else {
      std::fputs(output.c_str(), stdout);
      const std::string how = !timed_out.empty() ? timed_out
                              : exited_0         ? std::string("ran no test")
                                                 : how_it_ended(status);
      fail(child.test, how + ", " + std::to_string(ms) + " ms");
    }
    std::fflush(stdout);
  }

  void fail(size_t test, const std::string& how) {
    failed_[test] = true;
    std::printf("[  FAILED  ] %s (%s)\n", tests_[test].c_str(), how.c_str());
    std::fflush(stdout);
  }

  // Waiting failed for good: the children still running cannot be judged.
  void lose_running(const char* why) {
    for (const auto& [pid, child] : running_) {
      kill(pid, SIGKILL);
      reap(pid);
      close(child.pidfd);
      close(child.output_fd);
      fail(child.test, std::string("lost: ") + why);
    }
    running_.clear();
  }

  int summarise(long long total_ms) const {
    size_t failures = 0;
    for (bool failed : failed_) failures += failed ? 1 : 0;
    std::printf("[==========] %zu %s ran. (%lld ms total)\n", tests_.size(),
                plural(tests_.size(), "test", "tests"), total_ms);
    std::printf("[  PASSED  ] %zu %s.\n", passed_, plural(passed_, "test", "tests"));
    if (!skipped_.empty()) {
      std::printf("[  SKIPPED ] %zu %s, listed below:\n", skipped_.size(),
                  plural(skipped_.size(), "test", "tests"));
      for (const std::string& name : skipped_) std::printf("[  SKIPPED ] %s\n", name.c_str());
    }
    if (failures != 0) {
      std::printf("[  FAILED  ] %zu %s, listed below:\n", failures,
                  plural(failures, "test", "tests"));
      for (size_t i = 0; i < tests_.size(); ++i) {
        if (failed_[i]) std::printf("[  FAILED  ] %s\n", tests_[i].c_str());
      }
      std::printf("\n %zu FAILED %s\n", failures, plural(failures, "TEST", "TESTS"));
    }
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
  }

  const std::vector<std::string>& tests_;
  const ChildRunOptions& options_;
  std::map<pid_t, Child> running_;
  std::vector<bool> failed_;  // by test index
  std::vector<std::string> skipped_;
  size_t passed_ = 0;
};

}  // namespace

std::vector<std::string> registered_tests(bool also_run_disabled) {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  std::vector<std::string> tests;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      if (!also_run_disabled && (is_disabled(suite.name()) || is_disabled(info.name()))) continue;
      tests.push_back(std::string(suite.name()) + "." + info.name());
    }
  }
  return tests;
}

int run_tests_in_children(const std::vector<std::string>& tests, const ChildRunOptions& options) {
  return ChildRunner(tests, options).run();
}

}  // namespace tp::testing
