// The process-information client against the simulated "/dev/procinfo":
// the open-once rule, argument checks, the local copies and the result byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "health/procinfo/procinfo.h"
#include "health/testing/crash_expect.h"
#include "platform/rootdomain/procinfo.h"
#include "platform/sim/driver.h"
#include "platform/testing/case_name.h"

namespace {

// Drives the client through its public calls and checks each result from two sides: the text or
// call log held by the simulated driver, and the local copy kept by the client. The fixture
// installs the driver and turns the log on, then each test opens the device before its first
// exchange. The client's open-once flag and its copies are process-wide and have no reset, so the
// tests that expect one open or empty copies need a process in which no earlier test has set them.
static_assert(std::string_view(PROCINFO_DEVICE_PATH) == tp::sim::kProcinfoPath);
static_assert(PROCINFO_METHOD_ACCESS == tp::sim::kProcinfoMethodAccess);
static_assert(PROCINFO_TEXT_SIZE == tp::sim::kProcinfoTextSize);
static_assert(PROCINFO_KIND_MAX + 1 == tp::sim::kProcinfoKinds);

// Works on its own copy of the log and counts the records in which both path and method match, so
// opens and accesses of one device are told apart.
size_t calls_to(const char* path, uint32_t method) {
  const auto log = tp::sim::call_log();
  return std::count_if(log.begin(), log.end(), [&](const tp::sim::CallRecord& call) {
    return call.path == path && call.method == method;
  });
}

class Procinfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style a death test starts the binary anew and runs the test from its beginning, so
    // the child does not inherit threads or client state from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tp::sim::install_procinfo_driver();
    tp::sim::enable_call_log(true);
  }
  static size_t accesses() { return calls_to(PROCINFO_DEVICE_PATH, PROCINFO_METHOD_ACCESS); }
};

TEST_F(Procinfo, OpensTheDeviceOnlyOnce) {
  procinfo_dak_client_init();
  // The second call finds the flag already at 1 and returns before the open.
  procinfo_dak_client_init();
  EXPECT_EQ(calls_to(PROCINFO_DEVICE_PATH, DAK_METHOD_OPEN), 1u);
}

TEST_F(Procinfo, ARefusedOpenEndsTheDomain) {
  // The failure has to be in place before the first init, because a later init would return
  // without trying the open.
  tp::sim::fail_open(PROCINFO_DEVICE_PATH, DAK_ERR_NO_DEVICE);
  EXPECT_CRASH(procinfo_dak_client_init(), {.file = "procinfo_dak_client_user",
                                            .text = "User procinfo_dak_client_init failed"});
}

// Each case breaks one rule and keeps the other arguments in range, so a refusal can be traced to
// that one check.
struct BadArguments {
  const char* name;
  uint32_t operation;
  uint32_t kind;
  bool null_buffer;
};

// googletest prints a parameter through this function when a case fails; without it the struct
// would appear as raw bytes.
void PrintTo(const BadArguments& c, std::ostream* os) {
  *os << c.name;
}

class ProcinfoRefuses : public Procinfo, public ::testing::WithParamInterface<BadArguments> {};

TEST_P(ProcinfoRefuses, WithMinusTwoAndNoDriverCall) {
  procinfo_dak_client_init();
  char buffer[PROCINFO_TEXT_SIZE] = "x";
  const BadArguments& c = GetParam();
  EXPECT_EQ(procinfo_dak_access(c.operation, c.kind, c.null_buffer ? nullptr : buffer, 1),
            PROCINFO_BAD_ARGUMENT);
  // The arguments are checked ahead of the invoke, so a refused call leaves no access in the log.
  EXPECT_EQ(accesses(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcinfoRefuses,
                         ::testing::Values(BadArguments{"OperationThree", 3, 0, false},
                                           BadArguments{"KindThree", 0, 3, false},
                                           BadArguments{"NullBuffer", PROCINFO_OP_SET, 2, true}),
                         tp::testing::CaseName());

TEST_F(Procinfo, SetStoresTheTextAtTheRootAndInTheLocalCopy) {
  procinfo_dak_client_init();
  char name[] = "zel/modem/tidepool";
  // The length leaves the terminator out: sizeof name is 19, so 18 bytes are passed.
  EXPECT_EQ(procinfo_dak_access(PROCINFO_OP_SET, PROCINFO_KIND_DOMAIN_NAME, name, sizeof name - 1),
            0);
  EXPECT_EQ(tp::sim::procinfo_text(PROCINFO_KIND_DOMAIN_NAME), "zel/modem/tidepool");
  EXPECT_STREQ(procinfo_dak_text_copy(PROCINFO_KIND_DOMAIN_NAME), "zel/modem/tidepool");
}

TEST_F(Procinfo, AnUnterminatedSetKeepsSixtyThreeBytes) {
  procinfo_dak_client_init();
  char long_text[100];
  std::fill(std::begin(long_text), std::end(long_text), 'q');
  // The client keeps min(100, 63) = 63 bytes and puts the terminator at index 63, the last place
  // in the 64-byte copy.
  EXPECT_EQ(procinfo_dak_access(PROCINFO_OP_SET, 0, long_text, sizeof long_text), 0);
  EXPECT_EQ(std::string(procinfo_dak_text_copy(0)), std::string(63, 'q'));
  EXPECT_EQ(tp::sim::procinfo_text(0), std::string(63, 'q'));
}

// A length that runs past the caller's terminated text: the copy ends at
// the terminator, and nothing behind it is read (the text here fills its
// heap block exactly).
TEST_F(Procinfo, ASetCopiesTheTextUpToItsTerminator) {
  procinfo_dak_client_init();
  const auto text = std::make_unique<char[]>(4);
  std::memcpy(text.get(), "abc", 4);
  // The length says 64 but the block has 4 bytes; strnlen stops at index 3, so three bytes are
  // copied and the terminator is added.
  EXPECT_EQ(procinfo_dak_access(PROCINFO_OP_SET, 0, text.get(), PROCINFO_TEXT_SIZE), 0);
  EXPECT_STREQ(procinfo_dak_text_copy(0), "abc");
  char longer[] = "xyz\0after";
  EXPECT_EQ(procinfo_dak_access(PROCINFO_OP_SET, 2, longer, sizeof longer), 0);
  // The view spans all 10 bytes of the array's size, beyond the copy's terminator, where a string
  // comparison would not look. It stays inside the 64-byte copy.
  const std::string_view kept(procinfo_dak_text_copy(2), sizeof longer);
  EXPECT_EQ(kept.substr(0, 4), std::string_view("xyz\0", 4));
  EXPECT_EQ(kept.find("after"), std::string_view::npos)
      << "nothing behind the terminator is copied";
}

TEST_F(Procinfo, ASetOfKindOneKeepsNoCopy) {
  procinfo_dak_client_init();
  char text[] = "one";
  EXPECT_EQ(procinfo_dak_access(PROCINFO_OP_SET, 1, text, 3), 0);
  EXPECT_EQ(tp::sim::procinfo_text(1), "one");
  // Kind 1 is valid for the driver, but the client has no copy for it, so the set goes through and
  // the lookup gives null.
  EXPECT_EQ(procinfo_dak_text_copy(1), nullptr);
  EXPECT_STREQ(procinfo_dak_text_copy(0), "");
  EXPECT_STREQ(procinfo_dak_text_copy(2), "");
}

TEST_F(Procinfo, RefreshOfAKeptKindFetchesTheRootsTextIntoTheCopy) {
  procinfo_dak_client_init();
  tp::sim::procinfo_set_text(1, "root one");
  tp::sim::procinfo_set_text(2, "root two");
  // A refresh writes into the client's copy and not here, yet a null buffer would be refused.
  char buffer[PROCINFO_TEXT_SIZE] = {};
  EXPECT_EQ(procinfo_dak_access(PROCINFO_OP_REFRESH, 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(accesses(), 1u) << "kind 1 has no local copy to fetch";
  EXPECT_EQ(procinfo_dak_access(PROCINFO_OP_REFRESH, 2, buffer, sizeof buffer), 0);
  // One access from kind 1, plus the refresh and the get that follows it for kind 2, makes 3.
  EXPECT_EQ(accesses(), 3u) << "kind 2 is refreshed, then fetched";
  EXPECT_STREQ(procinfo_dak_text_copy(2), "root two");
}

TEST_F(Procinfo, GetCopiesTheRootsText) {
  procinfo_dak_client_init();
  tp::sim::procinfo_set_text(0, "zero");
  char buffer[PROCINFO_TEXT_SIZE] = {};
  EXPECT_EQ(procinfo_dak_access(PROCINFO_OP_GET, 0, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "zero");
}

TEST_F(Procinfo, TheDriversResultComesBackAsASignedByte) {
  procinfo_dak_client_init();
  char buffer[PROCINFO_TEXT_SIZE] = {};
  tp::sim::fail_method(PROCINFO_DEVICE_PATH, PROCINFO_METHOD_ACCESS, -4);
  EXPECT_EQ(procinfo_dak_access(PROCINFO_OP_GET, 0, buffer, sizeof buffer), -4);
  tp::sim::fail_method(PROCINFO_DEVICE_PATH, PROCINFO_METHOD_ACCESS, 0x180);
  // The cast keeps the low byte: 0x180 becomes 0x80, which is -128 as a signed byte. The -4 above
  // fits and passes unchanged.
  EXPECT_EQ(procinfo_dak_access(PROCINFO_OP_GET, 0, buffer, sizeof buffer), -128);
}

}  // namespace
