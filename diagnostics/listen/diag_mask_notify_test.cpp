// The mask-change notification over a recording raiser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"

namespace {

// Runs diag_mask_change_notify against a raiser that records each name and refuses the one held in
// refused, then checks the recorded names and the bits left in the flags. The flags and the
// installed raiser outlive a test, so TearDown resets both, while SetUp empties the two recording
// variables.
std::vector<std::string> raised;
std::string refused;

bool record_raise(const char* name) {
  // Recorded before the verdict, so a refused event appears in raised as well.
  raised.emplace_back(name);
  return name != refused;
}

class MaskNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    raised.clear();
    refused.clear();
    diag_set_mask_event_raiser(record_raise);
  }
  void TearDown() override {
    diag_set_mask_event_raiser(nullptr);
    diag_mask_changed_flags = 0;
  }
};

TEST_F(MaskNotify, EachSetBitRaisesItsEventInOrderAndIsCleared) {
  diag_mask_changed_flags = 0x1F;
  diag_mask_change_notify();
  EXPECT_EQ(raised, (std::vector<std::string>{"diag:event_mask_change", "diag:log_mask_change",
                                              "diag:msg_mask_change", "diag:log_listener_change",
                                              "diag:event_listener_change"}));
  EXPECT_EQ(diag_mask_changed_flags.load(), 0u);
}

TEST_F(MaskNotify, AnEventThatCannotBeRaisedKeepsItsBitForNextTime) {
  refused = "diag:log_mask_change";
  diag_mask_changed_flags = 0x7;
  diag_mask_change_notify();
  EXPECT_EQ(diag_mask_changed_flags.load(), 0x2u) << "bits 0 and 2 clear, bit 1 stays";
  refused.clear();
  diag_mask_change_notify();
  EXPECT_EQ(diag_mask_changed_flags.load(), 0u);
  // The first pass recorded three names, the refused one included; the retry finds only bit 1 set
  // and appends the fourth.
  EXPECT_EQ(raised.back(), "diag:log_mask_change");
}

TEST_F(MaskNotify, WithoutARaiserEveryBitStays) {
  diag_set_mask_event_raiser(nullptr);
  diag_mask_changed_flags = 0x5;
  diag_mask_change_notify();
  EXPECT_EQ(diag_mask_changed_flags.load(), 0x5u);
}

TEST_F(MaskNotify, UnsetBitsRaiseNothing) {
  diag_mask_changed_flags = 0x4;
  diag_mask_change_notify();
  EXPECT_EQ(raised, std::vector<std::string>{"diag:msg_mask_change"});
}

}  // namespace
