/*
 * Runs device-layer start-up on a simulated platform and checks what it leaves behind: the chip
 * version, the property-directory list, the work-loop lock and the number of dispatcher opens. The
 * start-up word belongs to the whole process and nothing here sets it back, so a test that expects
 * start-up to run needs a process in which no earlier test ran it. Register contents and simulated
 * failures must be set before DALSYS_InitOnce, which uses them on its one run. The last test skips
 * that call and drives the list functions directly.
 */
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/dalsys_test_support.h"
#include "platform/rootdomain/dal_dispatcher.h"
#include "platform/sim/driver.h"
#include "platform/testing/case_name.h"

namespace {

constexpr uint64_t kChipRegister = 0x01FC8000;

size_t dispatcher_opens() {
  size_t opens = 0;
  for (const tp::sim::CallRecord& call : tp::sim::call_log()) {
    // The conditional operator binds looser than &&, so both tests must hold for a call to add 1.
    opens += call.method == DAK_METHOD_OPEN && call.path == tp::sim::kDalDispatcherPath ? 1 : 0;
  }
  return opens;
}

class DalsysInit : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the death-test child starts the binary afresh instead of continuing from a
    // fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tp::sim::install_dal_dispatcher();
    tp::sim::enable_call_log(true);
  }
};

class DalsysInitSoc : public DalsysInit, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DalsysInitSoc, SocA00CSelectsCorvoWhateverItsLowHalf) {
  // Only the low half varies: 0xFFFF gives 0xA00CFFFF, which start-up splits into low 0xFFFF and
  // high 0xA00C.
  const uint32_t word = 0xA00C0000u | GetParam();
  tp::sim::set_phys_word(kChipRegister, word);
  DALSYS_InitOnce(nullptr);

  EXPECT_EQ(DALSYS_GetChipVersion().high, 0xA00C);
  EXPECT_EQ(DALSYS_GetChipVersion().low, GetParam());
  const DevcfgPropsDirNode* list = devcfg_GetPropsDirList();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->dir, nullptr) << "the selected directory fills the empty head";
  EXPECT_STREQ(list->dir->name, "corvo_xml");
  EXPECT_EQ(list->value, 0u);
  EXPECT_EQ(list->next, nullptr);
  EXPECT_EQ(tp::sim::live_region_count(), 0u) << "the register page is unmapped again";
  EXPECT_EQ(dispatcher_opens(), 1u);
  EXPECT_NE(dalsys_workloop_tracking.lock.load(), nullptr);
  EXPECT_EQ(dalsys_workloop_tracking.size, DALSYS_WORKLOOP_TRACKING_SLOTS);
}

INSTANTIATE_TEST_SUITE_P(LowHalves, DalsysInitSoc, ::testing::Values(0x0000u, 0x0100u, 0xFFFFu),
                         tp::testing::CaseName());

struct FatalCase {
  const char* name;
  uint32_t chip_word;
  bool fail_mapping;
};

// Each case leaves a high half other than 0xA00C. 0x0000A00C has the right number in the wrong
// half, so its SoC id is 0. The last word would match, but with the mapping failed it is not read
// and the version stays 0.
const FatalCase kFatalCases[] = {
    {"OtherSocId", 0xA00D0100, false},
    {"SocIdZero", 0x00000100, false},
    {"LowHalfA00C", 0x0000A00C, false},
    {"RegisterNotMapped", 0xA00C0100, true},
};

class DalsysInitDeathTest : public DalsysInit, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(DalsysInitDeathTest, ChipWithoutAConfigurationRowEndsTheDomain) {
  tp::sim::set_phys_word(kChipRegister, GetParam().chip_word);
  tp::sim::fail_region_create(GetParam().fail_mapping);
  EXPECT_CRASH(DALSYS_InitOnce(nullptr),
               {.file = "devcfgManager", .text = "Soc Id check fail", .line = 158});
}

INSTANTIATE_TEST_SUITE_P(Cases, DalsysInitDeathTest, ::testing::ValuesIn(kFatalCases),
                         tp::testing::CaseName());

// Every caller returns with the layer up, and start-up ran once: with the
// dispatcher refusing to open, a second run would show a second open.
TEST_F(DalsysInit, ParallelFirstCallersSeeOneStartUp) {
  constexpr int kCallers = 8;
  tp::sim::fail_open(tp::sim::kDalDispatcherPath, DAK_ERR_NO_DEVICE, kCallers);
  std::latch go(kCallers);
  std::vector<std::thread> callers;
  std::atomic<int> saw_layer_up{0};
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      // Releases all eight threads together, so that they compete for the compare-and-swap and the
      // losers take the waiting path.
      go.arrive_and_wait();
      DALSYS_InitOnce(nullptr);
      // These are plain reads of start-up's results; the acquire load of the done state inside
      // DALSYS_InitOnce is what makes them visible to a waiting thread.
      const bool up = DALSYS_GetChipVersion().high == 0xA00C &&
                      devcfg_GetPropsDirList() != nullptr &&
                      dalsys_workloop_tracking.lock.load() != nullptr;
      saw_layer_up.fetch_add(up ? 1 : 0);
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(saw_layer_up.load(), kCallers) << "a caller returned before start-up was done";
  EXPECT_EQ(dispatcher_opens(), 1u) << "start-up ran more than once";
}

TEST_F(DalsysInit, LaterCallsReturnAtOnce) {
  EXPECT_EQ(DALSYS_InitEntry(), DAL_SUCCESS);
  const DevcfgPropsDirNode* list = devcfg_GetPropsDirList();
  // Drops the calls of the real start-up above, so anything logged from here on comes from the
  // repeated calls.
  tp::sim::clear_call_log();
  DALSYS_InitOnce(nullptr);
  EXPECT_EQ(DALSYS_InitEntry(), DAL_SUCCESS);
  EXPECT_TRUE(tp::sim::call_log().empty());
  EXPECT_EQ(devcfg_GetPropsDirList(), list);
  // A second run of devcfg_Init would have appended another node here.
  EXPECT_EQ(list->next, nullptr);
}

TEST_F(DalsysInit, FailedDispatcherOpenLeavesTheLayerUp) {
  tp::sim::fail_open(tp::sim::kDalDispatcherPath, DAK_ERR_NO_DEVICE);
  const uint32_t before = tp::dalsys::testing::write_index();
  DALSYS_InitOnce(nullptr);
  // The log keeps format strings and not formatted text, so the match is on the unexpanded format.
  EXPECT_THAT(tp::dalsys::testing::formats_since(before),
              ::testing::Contains("%s: failed - gRemoteDALInitHandle=0x%x"));
  // The work-loop step comes last in start-up, so its lock shows that the run went on after the
  // failed open.
  EXPECT_NE(dalsys_workloop_tracking.lock.load(), nullptr);
}

TEST(DevcfgPropsDir, FirstFillsTheEmptyHeadLaterOnesAreAppended) {
  DALSYS_InitPlatform();
  const DevcfgPropsDirNode* head = devcfg_GetPropsDirList();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->dir, nullptr);
  EXPECT_EQ(head->value, 0xFFFFFFFFu);

  const DevcfgPropsDir a{"a"};
  const DevcfgPropsDir b{"b"};
  const DevcfgPropsDir c{"c"};
  devcfg_AddPropsDir(&a, 1);
  devcfg_AddPropsDir(&b, 2);
  devcfg_AddPropsDir(&c, 3);
  // The first add must fill the existing head in place; replacing it would strand a caller that
  // already holds the head pointer.
  ASSERT_EQ(devcfg_GetPropsDirList(), head);
  std::vector<std::pair<const DevcfgPropsDir*, uint32_t>> seen;
  for (const DevcfgPropsDirNode* n = head; n != nullptr; n = n->next)
    seen.emplace_back(n->dir, n->value);
  EXPECT_EQ(seen,
            (std::vector<std::pair<const DevcfgPropsDir*, uint32_t>>{{&a, 1}, {&b, 2}, {&c, 3}}));
}

}  // namespace
