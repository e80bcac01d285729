// The dump client against the simulated "dump/": the region handed over,
// the printed lines, and the open made even without a region.
#include <gtest/gtest.h>

#include <string>

#include "health/procinfo/procinfo.h"
#include "platform/rootdomain/pd_dump.h"
#include "platform/sim/kernel.h"

namespace {

// Runs pd_dump_user_init against a simulated driver and compares three views of one open: what the
// driver recorded, what pd_dump_state kept and what was printed. The fixture installs the driver
// and collects the printed text first, so each test makes its call and then reads the record. One
// test takes the normal path, the other makes the region creation fail.
static_assert(std::string_view(PD_DUMP_DEVICE_PATH) == tp::sim::kPdDumpPrefix);

class PdDump : public ::testing::Test {
 protected:
  void SetUp() override {
    tp::sim::install_pd_dump_driver();
    tp::sim::set_debug_sink(
        [](void* context, const char* text) { *static_cast<std::string*>(context) += text; },
        &printed_);
  }
  // The sink holds a pointer to printed_, which dies with the fixture, so it is detached here.
  void TearDown() override { tp::sim::set_debug_sink(nullptr, nullptr); }

  std::string printed_;
};

TEST_F(PdDump, HandsTheRegionAndItsSizeWordToTheDevice) {
  pd_dump_user_init();
  const auto open = tp::sim::pd_dump_last_open();
  ASSERT_TRUE(open.has_value());
  EXPECT_NE(open->address, 0u);
  EXPECT_EQ(open->address, pd_dump_state.address);
  EXPECT_EQ(open->size, PD_DUMP_REGION_SIZE);
  EXPECT_EQ(open->size_word_address, reinterpret_cast<uintptr_t>(&pd_dump_state.size));
  EXPECT_EQ(open->size_word, PD_DUMP_REGION_SIZE);
  EXPECT_EQ(open->kind, 2u);
  EXPECT_GE(pd_dump_user_result(), 0);
  EXPECT_EQ(pd_dump_user_result(), pd_dump_state.handle);
  velo_mem_region_attr attr;
  ASSERT_EQ(velo_mem_region_get_attr(pd_dump_state.region, &attr), 0);
  EXPECT_EQ(attr.type, PD_DUMP_REGION_TYPE);
  EXPECT_EQ(attr.size, PD_DUMP_REGION_SIZE);
  char address[32];
  // The region's address is not known beforehand, so the expected line is built from the recorded
  // one.
  snprintf(address, sizeof address, "0x%lx", static_cast<unsigned long>(open->address));
  EXPECT_EQ(printed_, "pd_dump_init, pd_dump_magic_region: 0x100000 @ " + std::string(address) +
                          "\npd_dump_init, device name 'dump/', return " +
                          std::to_string(pd_dump_state.handle) + "\n");
}

TEST_F(PdDump, AFailedRegionStillOpensTheDeviceWithAddressAndSizeZero) {
  tp::sim::fail_region_create(true);
  pd_dump_user_init();
  tp::sim::fail_region_create(false);
  const auto open = tp::sim::pd_dump_last_open();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->address, 0u);
  // The size argument stays the constant even without a region; the size word is what tells the
  // driver that there is none.
  EXPECT_EQ(open->size, PD_DUMP_REGION_SIZE);
  EXPECT_EQ(open->size_word, 0u);
  EXPECT_EQ(pd_dump_state.region, 0);
  // rfind from position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(printed_.rfind("pd_dump_init, velo_mem_region_create failed for size 0x100000\n", 0),
            0u)
      << printed_;
}

}  // namespace
