// The notifier's device: the open, what the wrappers make of the driver's
// answers, the names the root writes, and the wex table entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "health/servreg/servreg_dak.h"
#include "health/servreg/servreg_dak_device.h"
#include "health/servreg/servreg_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/rootdomain/servnotif.h"
#include "platform/testing/case_name.h"

namespace {

using ::testing::Contains;
using tp::servreg::testing::ServregTest;
using tp::sim::ServnotifCall;

// Checks the device wrappers against a simulated root driver. The static assertions tie the
// client's constants to the simulation's, and the fixture installs the driver before each test. A
// test then opens the device, sets the driver's answer where needed, and checks the results, the
// calls the driver recorded or the messages logged.
static_assert(std::string_view(SERVREG_DAK_DEVICE_PATH) == tp::sim::kServnotifPath);
static_assert(SERVREG_DAK_METHOD_WAIT_EVENT == tp::sim::kServnotifWaitEvent);
// The method numbers run on from 256, so matching the first and this last one, 269, shows up a
// method added or dropped between them.
static_assert(SERVREG_DAK_METHOD_GET_FREED_HANDLE == tp::sim::kServnotifGetFreedHandle);
static_assert(SERVREG_DAK_METHOD_SEND_ROOT_CLIENT_STATE == tp::sim::kServnotifSendRootClientState);
static_assert(SERVREG_DAK_NAME_SIZE == tp::sim::kServnotifNameSize);
static_assert(SERVREG_DAK_FREED_HANDLE == tp::sim::kServnotifBitFreedHandle);

class ServregDakClient : public ServregTest {
 protected:
  // Installs the driver without opening the device, so a test can still make the open fail; the
  // others call servreg_dak_init themselves.
  void SetUp() override {
    ServregTest::SetUp();
    tp::sim::install_servnotif_driver();
  }
};

TEST_F(ServregDakClient, OpensWithTheDomainName) {
  servreg_dak_init();
  EXPECT_GE(servreg_dak_handle, 0);
  EXPECT_EQ(tp::sim::servnotif_open_name(), "zel/modem/tidepool");
  // The name has 18 characters; the terminator makes 19.
  EXPECT_EQ(tp::sim::servnotif_open_length(), 19u);
}

TEST_F(ServregDakClient, ARefusedOpenEndsTheDomain) {
  tp::sim::fail_open(SERVREG_DAK_DEVICE_PATH, DAK_ERR_NO_DEVICE);
  // The expected file is the name given to ERR_FATAL_SOURCE, which has no extension.
  EXPECT_CRASH(servreg_dak_init(),
               {.file = "servreg_dak_client", .text = "SERVREG_DAK: user-pd servreg_dak_init failed"});
}

struct AnswerCase {
  const char* name;
  int driver;
  int32_t wrapper;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name for a parameter
// instead of its raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class ServregDakAnswer : public ServregDakClient, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ServregDakAnswer, EveryNegativeAnswerIsAFailure) {
  servreg_dak_init();
  // Sets the driver's answer even for the cases that are not failures, 0 and 3.
  tp::sim::fail_method(SERVREG_DAK_DEVICE_PATH, SERVREG_DAK_METHOD_SEND_STATE, GetParam().driver);
  EXPECT_EQ(servreg_dak_send_state(1, SERVREG_UP), GetParam().wrapper);
}

INSTANTIATE_TEST_SUITE_P(Answers, ServregDakAnswer,
                         ::testing::Values(AnswerCase{"MinusOne", -1, -1},
                                           AnswerCase{"MinusFive", -5, -1},
                                           AnswerCase{"Zero", 0, 0},
                                           AnswerCase{"Three", 3, 0}),
                         tp::testing::CaseName());

TEST_F(ServregDakClient, ARootNameOfSixtyFourBytesReadsAsSixtyThree) {
  servreg_dak_init();
  const std::string long_name(SERVREG_DAK_NAME_SIZE, 'n');
  tp::sim::servnotif_new_root_client(long_name, 7);
  // Left uninitialised, so the end of the string has to come from the wrapper: the root's 64
  // characters leave no room for a terminator.
  char name[SERVREG_DAK_NAME_SIZE];
  uint32_t id = 0;
  ASSERT_EQ(servreg_dak_get_new_root_client(name, &id), 0);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(std::string(name), long_name.substr(0, SERVREG_DAK_NAME_SIZE - 1));
}

TEST_F(ServregDakClient, CreatesTheWexEntryOfAService) {
  servreg_dak_init();
  servreg_dak_create_wex_entry("zel/modem/root_pd/tms/servreg", 180);
  // Comparing the whole list also proves that the entry was requested exactly once.
  EXPECT_EQ(tp::sim::servnotif_calls(SERVREG_DAK_METHOD_WEX_ENTRY),
            (std::vector<ServnotifCall>{
                {SERVREG_DAK_METHOD_WEX_ENTRY, "zel/modem/root_pd/tms/servreg", 180, 0, 0, 0}}));
  EXPECT_TRUE(messages().empty());
}

TEST_F(ServregDakClient, AFailedWexEntryIsReported) {
  servreg_dak_init();
  tp::sim::fail_method(SERVREG_DAK_DEVICE_PATH, SERVREG_DAK_METHOD_WEX_ENTRY, DAK_ERR_BAD_ARGS);
  servreg_dak_create_wex_entry("zel/modem/root_pd/tms/servreg", 180);
  EXPECT_EQ(message_ids(), std::vector<uint32_t>{0xF800E378});
  // The line is matched as an unexpanded format; the "%s:%d:" prefix is not part of the text the
  // client passes.
  EXPECT_THAT(runtime_lines(), Contains("%s:%d:ERR:Failed to create WEX table entry"));
}

}  // namespace
