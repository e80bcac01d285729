// The contract of the message masks: the domain's mirror and the simulated
// root domain each list the 26 subsystem-id ranges of control request 7 on
// their own side; this case holds the two lists together, id by id.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/msg/msg_v4.h"
#include "diagnostics/ring/diag_ring_test_fixture.h"

namespace {

using IdRange = std::pair<uint32_t, uint32_t>;  // first, last (inclusive)

class MsgMaskContract : public tp::testing::RingTest {
 protected:
  // The ranges as the root domain's records name them.
  std::vector<IdRange> root_domain_ranges() {
    std::vector<uint8_t> records(MSG_MASK_TRANSFER_BYTES);
    uint32_t written = 0;
    EXPECT_EQ(diag_dak_ioctl(DIAG_IOCTL_MSG_MASK, nullptr, 0, records.data(),
                             static_cast<uint32_t>(records.size()), &written),
              1);
    EXPECT_EQ(written, MSG_MASK_TRANSFER_BYTES) << "the root domain answers every range";
    std::vector<IdRange> ranges;
    for (size_t at = 0; at + 4 <= written;) {
      const uint32_t first = tp::load_le16(records.data() + at);
      const uint32_t last = tp::load_le16(records.data() + at + 2);
      EXPECT_LE(first, last);
      ranges.emplace_back(first, last);
      at += 4 + 4 * size_t{last - first + 1};
    }
    return ranges;
  }
};

TEST_F(MsgMaskContract, BothSidesCoverTheSameSubsystemIds) {
  const std::vector<IdRange> ranges = root_domain_ranges();
  ASSERT_EQ(ranges.size(), 26u);
  // A mask of its own for every id, so a range shifted by one shows.
  std::set<uint32_t> covered;
  for (const auto& [first, last] : ranges) {
    for (uint32_t ssid = first; ssid <= last; ++ssid) {
      driver_.set_msg_mask(static_cast<uint16_t>(ssid), ssid + 1);
      covered.insert(ssid);
    }
  }
  ASSERT_EQ(msg_mask_init(), 1);
  ASSERT_EQ(msg_mask_update(), 1) << "the domain refused a record of the root domain";
  for (uint32_t ssid = 0; ssid <= 0xFFFF; ++ssid) {
    uint32_t mask = 0;
    const bool found = msg_mask_lookup(ssid, &mask);
    ASSERT_EQ(found, covered.count(ssid) == 1) << "subsystem id " << ssid;
    if (found) {
      ASSERT_EQ(mask, ssid + 1) << "the mask of subsystem id " << ssid;
    }
  }
  EXPECT_EQ(msg_mask_deinit(), 1);
}

}  // namespace
