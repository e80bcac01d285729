#include "platform/start/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
  const char* name;
  std::vector<const char*> args;
  bool ok;
  uint64_t run_for_ms;
  bool trace;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StartOptionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(StartOptionsTest, ParsesOrRefuses) {
  const Case& c = GetParam();
  std::vector<const char*> argv{"tidepool"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  tp::sim::StartOptions options;
  std::string error;
  ASSERT_EQ(tp::sim::parse_start_options(static_cast<int>(argv.size()), argv.data(), &options,
                                         &error),
            c.ok)
      << error;
  if (!c.ok) {
    EXPECT_FALSE(error.empty()) << "a refusal says why";
    return;
  }
  EXPECT_EQ(options.run_for_ms, c.run_for_ms);
  EXPECT_EQ(options.trace, c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartOptionsTest,
    ::testing::Values(Case{"none", {}, true, 0, false},
                      Case{"run_for_separate", {"--run-for", "300"}, true, 300, false},
                      Case{"run_for_equals", {"--run-for=25", "--trace"}, true, 25, true},
                      Case{"run_for_missing_value", {"--run-for"}, false, 0, false},
                      Case{"run_for_zero", {"--run-for", "0"}, false, 0, false},
                      Case{"run_for_not_a_number", {"--run-for", "12ms"}, false, 0, false},
                      Case{"trace_with_value", {"--trace=1"}, false, 0, false},
                      Case{"unknown", {"--config-ish"}, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
