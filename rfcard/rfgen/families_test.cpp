// The table families: what they write for a design and how they refuse a
// broken one.
#include "rfgen/families.h"

#include <gtest/gtest.h>

namespace rfgen {
namespace {

constexpr const char* kSplits =
    "lte_split rx_lte_b28 low=10 high=40 bounds=20,25\n"
    "lte_split tx_lte_b28 low=110 high=140 bounds=120,125\n"
    "nr5g_split rx_nr5g_n28 subbands=1-2\n"
    "nr5g_split tx_nr5g_n28 subbands=3-4,4-5\n";

struct Output {
  std::string header;
  std::string source;
};

Output generate(const std::string& text) {
  Design design;
  design.apply(text, "d.txt");
  Emitter out("cardmod_x", "rfc_v99_tst");
  emit_all(design, out);
  return {out.exports().str() + out.aliases().str(), out.source().str()};
}

std::string error_of(const std::string& text) {
  try {
    generate(text);
  } catch (const DescriptionError& e) {
    return e.what();
  }
  return "";
}

TEST(BandSplitFamily, WritesRowsSplitBySplitUnderTheCardName) {
  const Output out = generate(kSplits);
  EXPECT_NE(
      out.source.find("const rfc_band_split_row_type rfc_v99_tst_rx_lte_b28_split_cfg_tbl[] = {\n"
                      "    {10, 20, 0, -1, 0, 255},\n    {10, 25, 0, -1, 1, 255},\n"
                      "    {21, 40, 1, -1, 0, 255},\n    {26, 40, 1, -1, 1, 255},\n};"),
      std::string::npos)
      << out.source;
  EXPECT_NE(
      out.source.find(
          "rfc_v99_tst_tx_nr5g_n28_split_cfg = {2, 2, rfc_v99_tst_tx_nr5g_n28_split_cfg_tbl};"),
      std::string::npos);
  EXPECT_NE(out.header.find("tx_lte_b41_split = nullptr;"), std::string::npos)
      << "the band-41 split is optional";
}

struct ErrorCase {
  const char* name;
  std::string text;
  const char* expected;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class FamilyErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(FamilyErrorTest, RefusesTheDesign) {
  EXPECT_EQ(error_of(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyErrorTest,
    testing::Values(
        ErrorCase{"UnknownKind", std::string(kSplits) + "bnad lte:1 rx=1\n",
                  "d.txt:5: bnad lte:1: no table family reads records of this kind"},
        ErrorCase{"MissingRequiredSplit",
                  "nr5g_split rx_nr5g_n28 subbands=1-2\nnr5g_split tx_nr5g_n28 subbands=1-2\n",
                  "lte_split rx_lte_b28 is missing"},
        ErrorCase{"SplitWithoutSlot",
                  std::string(kSplits) + "lte_split rx_lte_b3 low=1 high=2 bounds=1\n",
                  "d.txt:5: lte_split rx_lte_b3: the card template selects no such split"},
        ErrorCase{"BoundsPerSplitDiffer", "lte_split rx_lte_b28 low=1 high=50 bounds=10,11/20\n",
                  "d.txt:1: lte_split rx_lte_b28: every split needs one bound per bandwidth"},
        ErrorCase{"EmptySplit", "lte_split rx_lte_b28 low=1 high=50 bounds=10,60\n",
                  "d.txt:1: lte_split rx_lte_b28: split 1 is empty at bandwidth 1"},
        ErrorCase{"SubBandWithoutRange", "nr5g_split rx_nr5g_n28 subbands=5\n",
                  "d.txt:1: nr5g_split rx_nr5g_n28: a sub-band is <low>-<high>"},
        ErrorCase{"UnknownTechnology", std::string(kSplits) + "band lte:1 rx=1\n",
                  "d.txt:5: band lte:1: unknown technology"},
        ErrorCase{
            "PathInTwoBands",
            std::string(kSplits) + "technology lte id=8\nband lte:1 rx=1-3\nband lte:2 tx=3\n",
            "signal path 3 belongs to two bands"},
        ErrorCase{"AntennaSwitchPathsOutOfOrder",
                  std::string(kSplits) + "paths ant_switch numbers=4,2\n",
                  "d.txt:5: paths ant_switch: paths must be given in strictly ascending order"},
        ErrorCase{"AntennaSwitchPathAboveOneByte",
                  std::string(kSplits) + "paths ant_switch numbers=256\n",
                  "d.txt:5: paths ant_switch: path 256 is out of range"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(PathFamily, RowsComeOutSortedAndLinked) {
  const Output out =
      generate(std::string(kSplits) +
               "technology lte id=8\nband lte:7 rx=9 tx=4\npaths ant_switch numbers=5\n"
               "paths fbrx numbers=2\n");
  EXPECT_NE(
      out.source.find("sig_path_table_rows[] = {\n    {4, 0, &sig_4},\n    {9, 0, &sig_9},\n};"),
      std::string::npos)
      << out.source;
  // The transmit path links the only FBRX path; every path links an antenna-switch path.
  EXPECT_NE(out.source.find(
                "const rfc_sig_path_ag_data_type sig_4 = {4, 8, 7, 0, 1, 5, {0xFF, 0xFF}, 0x2,"),
            std::string::npos);
  EXPECT_NE(out.source.find(
                "const rfc_sig_path_ag_data_type sig_9 = {9, 8, 7, 0, 0, 5, {0xFF, 0xFF}, 0xFFFF,"),
            std::string::npos);
}

TEST(PathFamily, EmptyTableHasNoRows) {
  const Output out = generate(kSplits);
  EXPECT_NE(out.source.find("const rfc_path_table_info_type fbrx_path_table = {0, 0, nullptr};"),
            std::string::npos);
}

}  // namespace
}  // namespace rfgen
