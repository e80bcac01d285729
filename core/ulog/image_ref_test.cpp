/*
 * Checks that addresses inside the image survive the trip to a 32-bit reference and back, while
 * null, heap and stack addresses become the null reference and references leading outside give
 * null.
 */
#include "core/ulog/image_ref.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr char kConstant[] = "a constant format %d";
int g_data_word = 5;

TEST(ImageRef, AddressesInsideTheImageRoundTrip) {
  for (const void* address :
       {static_cast<const void*>(kConstant), static_cast<const void*>(&g_data_word),
        static_cast<const void*>(kConstant + 7)}) {
    const uint32_t ref = tp::image_ref(address);
    EXPECT_NE(ref, tp::kNullImageRef);
    EXPECT_EQ(tp::image_deref(ref), address);
  }
  EXPECT_STREQ(static_cast<const char*>(tp::image_deref(tp::image_ref(kConstant))), kConstant);
}

TEST(ImageRef, AddressesOutsideTheImageBecomeTheNullReferenceAndAreCounted) {
  const auto heap = std::make_unique<std::string>("heap text");
  int on_stack = 0;
  // The counter belongs to the whole process and is never reset, so the test compares against this
  // starting value.
  const uint64_t before = tp::image_refs_refused();
  EXPECT_EQ(tp::image_ref(heap->c_str()), tp::kNullImageRef);
  EXPECT_EQ(tp::image_ref(&on_stack), tp::kNullImageRef);
  EXPECT_EQ(tp::image_refs_refused(), before + 2);
  EXPECT_EQ(tp::image_ref(nullptr), tp::kNullImageRef);
  EXPECT_EQ(tp::image_refs_refused(), before + 2) << "null is not refused, it is null";
}

TEST(ImageRef, ReferencesThatLeadOutsideTheImageGiveNull) {
  EXPECT_EQ(tp::image_deref(tp::kNullImageRef), nullptr);
  // As signed distances, this and 0x80000000 are the extremes, 2147483647 and -2147483648, beyond
  // an image of less than 2 GiB.
  EXPECT_EQ(tp::image_deref(0x7FFFFFFF), nullptr);
  EXPECT_EQ(tp::image_deref(0x80000000), nullptr);
}

}  // namespace
