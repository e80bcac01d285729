// The client and the simulated "/dev/mcs/msgr" agree on the device's methods
// and on the delivery record that crosses between them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "ipc/msgr/msgr_user.h"
#include "ipc/msgr/msgr_user_state.h"
#include "platform/rootdomain/msgr.h"

namespace {

using tp::sim::MsgrDelivery;

// The bytes of a record whose last field is `third`, padded as the type is.
template <typename Record>
constexpr size_t bytes_up_to_third() {
  // With 8-byte pointers, third lies at offset 36 and ends at 38, which rounds up to 40 for an
  // alignment of 8. A uint32_t added behind it would make the record 48 bytes and break the
  // equality.
  const size_t end = offsetof(Record, third) + sizeof(uint16_t);
  return (end + alignof(Record) - 1) / alignof(Record) * alignof(Record);
}

TEST(MsgrDeviceContract, BothSidesNumberTheMethodsAlike) {
  // The string_view makes this a comparison of characters, not of pointer values.
  EXPECT_EQ(std::string_view(tp::msgr::kDevicePath), tp::sim::kMsgrPath);
  EXPECT_EQ(tp::msgr::kMethodClientInit, tp::sim::kMsgrMethodClientInit);
  EXPECT_EQ(tp::msgr::kMethodRegister, tp::sim::kMsgrMethodRegister);
  EXPECT_EQ(tp::msgr::kMethodRegisterMsg, tp::sim::kMsgrMethodRegisterMsg);
  EXPECT_EQ(tp::msgr::kMethodReceive, tp::sim::kMsgrMethodReceive);
  EXPECT_EQ(tp::msgr::kMethodCopy, tp::sim::kMsgrMethodCopy);
  EXPECT_EQ(tp::msgr::kResultTooLarge, tp::sim::kMsgrTooLarge);
}

// The record crosses as raw memory, so both declarations must agree byte for byte. Equal sizes are
// not enough: swapping room and id_offset on one side keeps the size, and only the offset checks
// notice it.
TEST(MsgrDeviceContract, TheDeliveryRecordEndsWithTheThirdValueOnBothSides) {
  EXPECT_EQ(sizeof(msgr_user_delivery), bytes_up_to_third<msgr_user_delivery>())
      << "nothing of the domain's own crosses behind the third value";
  EXPECT_EQ(sizeof(MsgrDelivery), sizeof(msgr_user_delivery));
  EXPECT_EQ(offsetof(MsgrDelivery, task), offsetof(msgr_user_delivery, task));
  EXPECT_EQ(offsetof(MsgrDelivery, signals), offsetof(msgr_user_delivery, signals));
  EXPECT_EQ(offsetof(MsgrDelivery, queue), offsetof(msgr_user_delivery, queue));
  EXPECT_EQ(offsetof(MsgrDelivery, pool), offsetof(msgr_user_delivery, pool));
  EXPECT_EQ(offsetof(MsgrDelivery, room), offsetof(msgr_user_delivery, room));
  EXPECT_EQ(offsetof(MsgrDelivery, id_offset), offsetof(msgr_user_delivery, id_offset));
  EXPECT_EQ(offsetof(MsgrDelivery, third), offsetof(msgr_user_delivery, third));
}

}  // namespace
