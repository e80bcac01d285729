// The client and the simulated "/dev/smem" agree on the device's methods.
#include <gtest/gtest.h>

#include "ipc/smem/smem_user.h"
#include "platform/rootdomain/smem.h"

namespace {

TEST(SmemDeviceContract, BothSidesNumberTheMethodsAlike) {
  EXPECT_STREQ(SMEM_USER_DEVICE_PATH, tp::sim::kSmemPath);
  EXPECT_EQ(SMEM_USER_METHOD_ALLOC, tp::sim::kSmemMethodAlloc);
  EXPECT_EQ(SMEM_USER_METHOD_WRITE, tp::sim::kSmemMethodWrite);
}

}  // namespace
