/*
 * Checks the error-device client against the simulated device: what it passes at open, how the
 * configuration byte lands in the record header, and how a failed open ends the domain. The
 * fixture installs the device before each test body. The byte tests open the client, then set the
 * device's answer, then fetch the byte, in that order.
 */
#include "health/err_dak_client.h"

#include <gtest/gtest.h>

#include "health/err_coredump.h"
#include "health/testing/crash_expect.h"
#include "platform/rootdomain/err_dak_pd.h"
#include "platform/sim/driver.h"
#include "platform/testing/case_name.h"

namespace {

class ErrDakClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child of a death test re-runs the binary instead of carrying on from a fork, so it does
    // not depend on the parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tp::sim::err_dak_pd_install();
  }
};

TEST_F(ErrDakClient, InitHandsTheRecordToTheDriverAfterPreparingIt) {
  EXPECT_EQ(err_dak_client_handle(), -1);
  err_dak_client_init();
  EXPECT_GE(err_dak_client_handle(), 0);
  tp::sim::ErrDakPdOpen open;
  ASSERT_TRUE(tp::sim::err_dak_pd_last_open(&open));
  EXPECT_EQ(open.header, reinterpret_cast<uintptr_t>(coredump.header));
  EXPECT_EQ(open.err, reinterpret_cast<uintptr_t>(coredump.err));
  EXPECT_NE(open.buffer, 0u);
  EXPECT_EQ(open.buffer_size, ERR_DAK_BUFFER_SIZE);
  const auto* buffer = reinterpret_cast<const uint8_t*>(open.buffer);
  for (uint32_t i = 0; i < ERR_DAK_BUFFER_SIZE; ++i) ASSERT_EQ(buffer[i], 0);
  // The record was prepared before the driver saw it.
  EXPECT_EQ(coredump.header[ERR_HDR_FIXED3], 4);
  EXPECT_EQ(err_fatal_state.initialised, 1u);
}

struct ByteCase {
  const char* name;
  int driver_byte;     // negative: the driver writes nothing
  int method_failure;  // 0: the method succeeds
  uint8_t stored;
};

class ErrDakByte : public ErrDakClient, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(ErrDakByte, GroupOneHookStoresTheDriversByte) {
  const ByteCase c = GetParam();
  err_dak_client_init();
  tp::sim::err_dak_pd_set_config_byte(c.driver_byte);
  if (c.method_failure != 0) {
    tp::sim::fail_method(ERR_DAK_DEVICE_PATH, ERR_DAK_METHOD_GET_BYTE, c.method_failure);
  }
  err_dak_byte_init();
  EXPECT_EQ(coredump.header[ERR_HDR_CONFIG_BYTE], c.stored);
}

// A zero from the driver is an answer and is stored as 0; no answer (-1) or a failed method (-2)
// gives 2. MethodFails still has 0x5A set, so the 2 shows that a failed call's byte is not taken.
INSTANTIATE_TEST_SUITE_P(Answers, ErrDakByte,
                         ::testing::Values(ByteCase{"Written", 0x5A, 0, 0x5A},
                                           ByteCase{"Zero", 0, 0, 0},
                                           ByteCase{"NotWritten", -1, 0, 2},
                                           ByteCase{"MethodFails", 0x5A, -2, 2}),
                         tp::testing::CaseName());

TEST_F(ErrDakClient, FailedOpenEndsTheDomainWithItsDescriptor) {
  // 0xB is what the parameter entries leave; the text entry would leave 0xF.
  EXPECT_CRASH(
      {
        tp::sim::fail_open(ERR_DAK_DEVICE_PATH, DAK_ERR_NO_DEVICE);
        err_dak_client_init();
      },
      {.file = "err_dak_client",
       .text = "err_dak_client_init :dak_open failed\n",
       .p1 = 0,
       .err_flags = 0xB});
}

}  // namespace
