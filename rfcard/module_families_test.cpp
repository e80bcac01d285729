// The tables each module exports, read from its dynamic symbols: every
// single table and family is there, nothing else is, the family sizes follow
// the module's variant, and the fixed-size tables have their sizes.
#include <algorithm>
#include <memory>
#include <set>

#include "rfcard/rf_test_host.h"

namespace {

using ExportedTablesTest = RfModuleTablesTest;

// Names are compared by content because callers pass their own literals. An unknown name records a
// failure but does not stop the calling test.
const char* pattern_of(const char* family) {
  for (const FamilyPattern& f : kFamilyPatterns) {
    if (std::string_view(f.name) == family) return f.pattern;
  }
  ADD_FAILURE() << "no family " << family;
  return "";
}

TEST_P(ExportedTablesTest, ExportsEverySingleTable) {
  for (const char* name : kSingleTables) EXPECT_TRUE(exports(name)) << name;
  for (const char* name : kProjectNamedTables) EXPECT_TRUE(exports(name)) << name;
}

// This is the reverse of the test above: it starts from what the module exports, so a misspelt or
// leftover table shows up even though no list mentions it.
TEST_P(ExportedTablesTest, EveryExportedTableBelongsToAFamily) {
  std::vector<std::unique_ptr<NamePattern>> families;
  for (const FamilyPattern& f : kFamilyPatterns)
    families.push_back(std::make_unique<NamePattern>(f.pattern));
  std::set<std::string> singles(std::begin(kSingleTables), std::end(kSingleTables));
  singles.insert(std::begin(kProjectNamedTables), std::end(kProjectNamedTables));
  for (const auto& [name, size] : tables_) {
    const bool in_family = std::any_of(families.begin(), families.end(),
                                       [&](const auto& f) { return f->matches(name); });
    EXPECT_TRUE(in_family || singles.count(name) != 0) << "stray export " << name;
  }
}

TEST_P(ExportedTablesTest, DownlinkOnlyBandTablesFollowTheRegion) {
  const char* tables[] = {"lte_band32_rx_path_info",        "lte_band32_tx_path_info",
                          "lte_band32_lna_gain_state_info", "idc_cal_entries_LTE_32_rx_fd_rsb",
                          "nr5g_band75_rx_path_info",       "nr5g_band75_lna_gain_state_array_0",
                          "idc_cal_entries_NR5G_75_ca",     "freq_array_NR5G_75_ca_0"};
  // The same list serves both regions: where the fact is false, each of these names must be
  // absent.
  for (const char* name : tables) EXPECT_EQ(exports(name), facts().has_lte_b32_nr5g_n75) << name;
  // The wider pattern also catches tables of these bands that the list leaves out. The underscore
  // on both sides of the number keeps an array index at the end of a name from counting as a band.
  EXPECT_EQ(count_matching(".*(band32|band75|_32_|_75_).*") > 0, facts().has_lte_b32_nr5g_n75);
}

TEST_P(ExportedTablesTest, BandSplitsFollowTheVariant) {
  // The fifth split is tx_lte_b41. The last check ties the difference to that table, so losing
  // another split instead would not pass.
  const size_t splits = facts().has_lte_b41_tx_split ? 5 : 4;
  EXPECT_EQ(count_matching(pattern_of("band splits")), splits);
  EXPECT_EQ(count_matching(pattern_of("band split rows")), splits);
  EXPECT_EQ(exports("tx_lte_b41_split_cfg_tbl"), facts().has_lte_b41_tx_split);
}

TEST_P(ExportedTablesTest, OneCombinationListPerCombinationRow) {
  // The count and the loop work together: with 25 lists in all and indices 0 to 24 each present,
  // the numbering has no gap and no extra list.
  EXPECT_EQ(count_matching(pattern_of("ASP combination lists")), facts().asp_combination_rows);
  for (uint16_t n = 0; n < facts().asp_combination_rows; ++n) {
    EXPECT_TRUE(exports("rfc_phy_asp_unique_combination_tbl_idx_" + std::to_string(n))) << n;
  }
}

TEST_P(ExportedTablesTest, PllSearchKeysFollowTheVariant) {
  const size_t lte = count_matching(pattern_of("LTE search keys"));
  const size_t lte_nr5g = count_matching(pattern_of("LTE+NR5G search keys"));
  const size_t srs_cs = count_matching(pattern_of("SRS-CS search keys"));
  // The search keys are an either-or: a module with the SRS carrier-switching keys must have none
  // of the LTE and LTE+NR5G ones, and the reverse.
  if (facts().srs_cs_pll_keys) {
    EXPECT_EQ(lte, 0u);
    EXPECT_EQ(lte_nr5g, 0u);
    EXPECT_EQ(srs_cs, 5u);
  } else {
    EXPECT_GT(lte, 0u);
    EXPECT_GT(lte_nr5g, 0u);
    EXPECT_EQ(srs_cs, 0u);
  }
  EXPECT_GT(count_matching(pattern_of("NR5G search keys")), 0u);
  // Every key table has its count.
  const std::pair<const char*, const char*> with_counts[] = {
      {"LTE search keys", "LTE search key counts"},
      {"LTE+NR5G search keys", "LTE+NR5G search key counts"},
      {"NR5G search keys", "NR5G search key counts"},
      {"SRS-CS search keys", "SRS-CS search key counts"}};
  // Only the totals per family are compared here. A family that the module lacks passes as zero
  // against zero.
  for (const auto& [keys, counts] : with_counts)
    EXPECT_EQ(count_matching(pattern_of(keys)), count_matching(pattern_of(counts))) << keys;
}

// Sizes are in bytes, as rows times row size. The GRFC table is the one entry that varies by
// module: 5 rows of 20 bytes make 100, and 3 rows make 60.
TEST_P(ExportedTablesTest, FixedSizeTablesHaveTheirSizes) {
  const struct {
    const char* table;
    size_t size;
  } sizes[] = {
      {"cmn_properties", kCmnPropertiesSize},
      {"logical_device_properties", kLogicalDevicePropertiesSize},
      {"wcdma_properties", 8},
      {"gsm_properties", 12},
      {"tech_brisk_bitmask", kTechBitmaskSize},
      {"tech_trx_bitmask", kTechBitmaskSize},
      {"gnss_gpio_info", kGnssGpioRows * 36},
      {"sdr_rffe_sig_info", kSdrRffeRows * 12},
      {"sdr_rffe_end_sig_info", 12},
      {"sdr_grfc_sig_info", static_cast<size_t>(facts().grfc_rows) * 20},
      {"sdr_grfc_end_sig_info", 20},
      {"version_text", kVersionLengths[0]},
      {"version_empty_text", kVersionLengths[1]},
      {"version_revision_text", kVersionLengths[2]},
      {"version_hash", kVersionLengths[3]},
      {"cal_db_id", kCalDbIdLength},
  };
  for (const auto& expected : sizes)
    EXPECT_EQ(size_of(expected.table), expected.size) << expected.table;
  // The number of device rows is not among the facts of every module, so only a whole number of
  // rows is required. The 27 rows of cardmod_a would be 324 bytes.
  EXPECT_EQ(size_of("rfm_device_tbl") % kRfmDeviceRowSize, 0u);
}

TEST_P(ExportedTablesTest, GainStateAndSubBandArraysHaveTheirSizes) {
  // GNSS is left out of this pattern, so its gain-state arrays match no branch below and their
  // size is not checked.
  const NamePattern lna("(lte|nr5g|wcdma|gsm)_band[0-9]+_lna_gain_state_array_[0-9]+");
  const NamePattern sub_bands("(trx_)?sub_band_array_.*");
  const NamePattern frequencies("freq_array_.*");
  for (const auto& [name, size] : tables_) {
    if (lna.matches(name)) {
      const bool lte_or_nr5g = name.starts_with("lte_") || name.starts_with("nr5g_");
      EXPECT_EQ(size, lte_or_nr5g ? kLteNr5gLnaStates : kWcdmaGsmLnaStates) << name;
    } else if (sub_bands.matches(name)) {
      // Either size is accepted for any array of this kind, as the name does not tell which
      // applies: 4 bytes hold one 32-bit word and 12 hold three.
      EXPECT_TRUE(size == kSubBandArraySizes[0] || size == kSubBandArraySizes[1]) << name;
    } else if (frequencies.matches(name)) {
      EXPECT_TRUE(size > 0 && size % sizeof(uint32_t) == 0) << name;
    }
  }
}

RF_INSTANTIATE_FOR_EVERY_MODULE(ExportedTablesTest);

// cardmod_a's family sizes, as the design gives them.
class CardmodATablesTest : public RfModuleTablesTest {};

TEST_P(CardmodATablesTest, FamiliesHaveTheirSizes) {
  // Families with a count of 0 are checked too, so cardmod_a must export no SRS carrier-switching
  // keys.
  for (const FamilyCount& family : kCardmodAFamilyCounts)
    EXPECT_EQ(count_matching(pattern_of(family.family)), family.count) << family.family;
}

// The row is chosen by position, so cardmod_a must stay first in kModuleFacts or these counts
// would be applied to another module.
INSTANTIATE_TEST_SUITE_P(Cardmod, CardmodATablesTest, testing::Values(kModuleFacts[0]),
                         [](const testing::TestParamInfo<ModuleFacts>& info) {
                           // The test framework accepts only letters, digits and underscores in
                           // this suffix, which the module names satisfy.
                           return std::string(info.param.module);
                         });

}  // namespace
