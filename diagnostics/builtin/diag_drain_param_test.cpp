// The drain-parameter command over the started client: a set clamps into the
// limits and writes the ring header, get, mode and limits read back.
#include <gtest/gtest.h>

#include <vector>

#include "diagnostics/builtin/diag_builtin_test_fixture.h"
#include "platform/testing/case_name.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tp::testing::DiagBuiltinTest;

// Sends drain-parameter requests through the fixture's client and compares the whole answer
// packet, and after a set also the fields of the ring header. `le32` and `cat` build requests and
// expected answers byte by byte, and `request` carries one body to the handler and brings its
// single answer back. The tests reach the header through the global `diagmpd_buf`, so a test that
// clears the pointer has to put it back before `threshold` or `period` is used again.
constexpr uint32_t kRingBytes = 0x20000;
// 131072 - 320 = 130752, where a set of 0xFFFFFFFF is expected to land.
constexpr uint32_t kThresholdMax = kRingBytes - 320;

Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class DrainParameters : public DiagBuiltinTest {
 protected:
  // Serves a drain-parameter request with |body| (from byte 4 on) and
  // answers its one response packet.
  Bytes request(const Bytes& body) {
    serve(tp::testing::diag18(kDrainCmd, body));
    const std::vector<Bytes> got = answers();
    // ASSERT_EQ needs a function returning void, so a wrong count does not stop here and the next
    // line must cope with no packet at all.
    EXPECT_EQ(got.size(), 1u);
    // The first byte of the captured packet is dropped because the expected packets from `diag18`
    // do not have it.
    return got.empty() ? Bytes{} : Bytes(got[0].begin() + 1, got[0].end());
  }

  // Body index 0 is packet byte 4, so the mask lands at 8-9, two zero bytes follow, and the values
  // start at 12.
  Bytes set(uint16_t mask, std::initializer_list<uint32_t> values) {
    Bytes body = {0, 0, 0, 0, static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8), 0, 0};
    for (uint32_t v : values) body = cat({body, le32(v)});
    return request(body);
  }

  // Dereferences the global on each call, so it must not run while a test holds `diagmpd_buf` at
  // null.
  uint32_t threshold() const { return diagmpd_buf->drain_threshold; }
  uint64_t period() const { return diagmpd_buf->drain_period; }
};

struct SetCase {
  const char* name;
  uint16_t mask;
  // One value for each bit set in the mask, lowest bit first: with mask 0x5, 3000 belongs to bit 0
  // and 77 to bit 2.
  std::vector<uint32_t> values;
  uint32_t threshold;  // expected after the set
  uint64_t period;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const SetCase& c, std::ostream* os) {
  *os << c.name;
}

// The header starts with the driver's threshold (4096) and period 0.
const SetCase kSets[] = {
    {"ThresholdInRange", 1, {5000}, 5000, 0},
    {"ThresholdBelowTheMinimum", 1, {10}, 1024, 0},
    {"ThresholdAboveTheRing", 1, {0xFFFFFFFF}, kThresholdMax, 0},
    {"PeriodInRange", 2, {500}, 4096, 500},
    {"PeriodAboveTheMaximum", 2, {20000}, 4096, 10000},
    {"Both", 3, {2048, 0}, 2048, 0},
    {"OtherBitsKeepTheirPlaceAndAreIgnored", 0x5, {3000, 77}, 3000, 0},
};

class DrainSets : public DrainParameters, public ::testing::WithParamInterface<SetCase> {};

TEST_P(DrainSets, ClampIntoTheLimitsAndAnswerTheValuesStored) {
  const SetCase& c = GetParam();
  // The period-only rows expect 4096 to survive the set, so the test stops here if the header
  // starts with anything else.
  ASSERT_EQ(threshold(), 4096u);
  // The request carries 0, 0 at bytes 6-7 and the answer 1, 1. One mask byte is enough, as the
  // masks in the table are below 256.
  Bytes expected = tp::testing::diag18(kDrainCmd, {0, 0, 1, 1, static_cast<uint8_t>(c.mask), 0, 0, 0});
  if ((c.mask & 1) != 0) expected = cat({expected, le32(c.threshold)});
  if ((c.mask & 2) != 0) expected = cat({expected, le32(static_cast<uint32_t>(c.period))});
  // For mask 0x5 the packet is 12 + 4 * 2 = 20 bytes: 3000 at 12-15 and zeros at 16-19, where the
  // request had 77.
  expected.resize(12 + 4 * c.values.size());  // other bits' places stay 0
  Bytes body = {0, 0, 0, 0, static_cast<uint8_t>(c.mask), 0, 0, 0};
  for (uint32_t v : c.values) body = cat({body, le32(v)});
  EXPECT_EQ(request(body), expected);
  EXPECT_EQ(threshold(), c.threshold);
  EXPECT_EQ(period(), c.period);
}

INSTANTIATE_TEST_SUITE_P(Table, DrainSets, ::testing::ValuesIn(kSets),
                         tp::testing::CaseName());

TEST_F(DrainParameters, GetReadsBackWhatASetStored) {
  set(3, {8192, 250});
  EXPECT_EQ(request({1, 0, 1, 0}),
            cat({tp::testing::diag18(kDrainCmd, {1, 0, 1, 1}), le32(8192), le32(250), le32(100), le32(256),
                 le32(50), le32(1024)}))
      << "threshold, period, then the configured event values";
}

TEST_F(DrainParameters, ModeAnswersTheRootDomainsModeByte) {
  EXPECT_EQ(request({2, 0, 0, 0}), tp::testing::diag18(kDrainCmd, {2, 0, 1, 1, 1}));
  driver_.set_mode(0);
  // The mode change has to be taken in before the second query, which could otherwise still read
  // 1.
  driver_.wait_idle();
  EXPECT_EQ(request({2, 0, 0, 0}), tp::testing::diag18(kDrainCmd, {2, 0, 1, 1, 0}));
}

TEST_F(DrainParameters, LimitsAreTheSameInBothModes) {
  // Ring size, then minimum and maximum of threshold and period; the 32 zeros are a pair of u32
  // limits for each of parameters 2-5 (4 * 2 * 4).
  const Bytes limits = cat({le32(kRingBytes), le32(1024), le32(kThresholdMax), le32(0), le32(10000),
                            Bytes(32, 0)});
  for (uint8_t mode : {0, 1}) {
    EXPECT_EQ(request({3, 0, 0, 0, mode}), cat({tp::testing::diag18(kDrainCmd, {3, 0, 1, 1}), limits}))
        << "mode " << int{mode};
  }
}

TEST_F(DrainParameters, WithoutARingHeaderAnswersKeepTheirFirstEightBytes) {
  diagbuf_mpd_hdr* hdr = diagmpd_buf;
  diagmpd_buf = nullptr;
  const Bytes got_set = set(1, {5000});
  const Bytes got_get = request({1, 0, 0, 0});
  const Bytes got_mode = request({2, 0, 0, 0});
  // Restored before the checks, because the last one reads the threshold through this pointer.
  diagmpd_buf = hdr;
  // The length stays that of a normal answer, 12 + 4 = 16 bytes for one value, but even the mask's
  // place reads 0.
  EXPECT_EQ(got_set, cat({tp::testing::diag18(kDrainCmd, {0, 0, 1, 1}), Bytes(8, 0)}));
  EXPECT_EQ(got_get, cat({tp::testing::diag18(kDrainCmd, {1, 0, 1, 1}), Bytes(24, 0)}));
  EXPECT_EQ(got_mode, tp::testing::diag18(kDrainCmd, {2, 0, 1, 1, 0}));
  // The set of 5000 was answered without reaching the detached header.
  EXPECT_EQ(threshold(), 4096u);
}

TEST(DrainLimits, TheThresholdMaximumNeverFallsBelowTheMinimum) {
  EXPECT_EQ(diag_drain_threshold_max(0x20000), 0x20000u - 320);
  // 1345 - 320 = 1025 is the last step above the minimum; one byte less gives exactly 1024.
  EXPECT_EQ(diag_drain_threshold_max(1024 + 321), 1025u);
  EXPECT_EQ(diag_drain_threshold_max(1024 + 320), 1024u);
  // 100 - 320 would wrap to a huge unsigned value, so a ring smaller than the reserve must yield
  // the minimum.
  EXPECT_EQ(diag_drain_threshold_max(100), 1024u);
}

}  // namespace
