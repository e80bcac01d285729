// The table families: what they write for a design and how they refuse a
// broken one.  Each case applies its delta ("d.txt") over a minimal card
// ("card.txt") that every family accepts.
#include "rfgen/families.h"

#include <gtest/gtest.h>

#include "platform/testing/case_name.h"

namespace rfgen {
namespace {

// Expected texts below spell out these values. Band lte:7 receives on signal path 9 and transmits
// on path 4, and the card has one antenna-switch path, 5, and one FBRX path, 2, so each link has a
// single candidate. Records that look empty, such as the concurrency lists, are needed too:
// dropping msim_allowed is an error case of its own. A change here can alter the output that
// several tests compare.
constexpr const char* kMinimalCard =
    "technology lte id=8 lna=0,1\n"
    "band lte:7 rx=9 tx=4\n"
    "paths ant_switch numbers=5\n"
    "paths fbrx numbers=2\n"
    "lte_split rx_lte_b28 low=10 high=40 bounds=20,25\n"
    "lte_split tx_lte_b28 low=110 high=140 bounds=120,125\n"
    "nr5g_split rx_nr5g_n28 subbands=1-2\n"
    "nr5g_split tx_nr5g_n28 subbands=3-4,4-5\n"
    "signal s0 id=0x10 number=1\n"
    "gnss_gpio g0 signal=0x20 key=1\n"
    "sdr_rffe main indices=0-1 kind=2 value=0\n"
    "version card short=1.00 revision=A tool=t release=1 chipset=c\n"
    "common_properties card revision=1 words=0,0 flags=0 rffe_speeds=0,0,0,0,0,0,0,0,0,0 last=1\n"
    "logical_devices card mask=1 max_concurrent=1\n"
    "rfm_devices card receive=0 transmit=1 feedback=2\n"
    "phy_device trx kind=transceiver bus=0 usid=1 chip=2\n"
    "tech_bitmask brisk flags=0,0,0,0,0,0,0,0,0,0,0,0\n"
    "tech_bitmask trx flags=0,0,0,0,0,0,0,0,0,0,0,0\n"
    "asp_combination c0 asps=5\n"
    "pc_1pt5 allowed bands=lte:7\n"
    "concurrency allowed\n"
    "concurrency disallowed\n"
    "concurrency ant_sharing_sig_path_allowed\n"
    "concurrency msim_allowed\n"
    "concurrency msim_disallowed\n"
    "tx_hopping card\n";

struct Output {
  std::string header;
  std::string source;
};

// Applies the delta as a second text, so a record it repeats replaces the one from the minimal
// card and takes its origin from d.txt, while untouched records keep card.txt. That is why the
// expected errors start with "d.txt:1: " even when the kind and key come from the minimal card.
Output generate(const std::string& delta) {
  Design design;
  design.apply(kMinimalCard, "card.txt");
  design.apply(delta, "d.txt");
  Emitter out("cardmod_x", "rfc_v99_tst");
  emit_all(design, out);
  // Exports and aliases are joined, so a check on header finds a declaration in either section.
  return {out.exports().str() + out.aliases().str(), out.source().str()};
}

// An empty result means that the design was accepted. Other exception types are not caught, so a
// std::invalid_argument escaping from a family fails the test instead of counting as a refusal.
std::string error_of(const std::string& delta) {
  try {
    generate(delta);
  } catch (const DescriptionError& e) {
    return e.what();
  }
  return "";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The minimal card gives low=10, high=40 and bounds=20,25, one bound per bandwidth. Split 0 runs
// from low up to the bound, giving 10-20 and 10-25; split 1 starts one above the bound and runs to
// high, giving 21-40 and 26-40. The third column is the split and the fifth the bandwidth, so the
// rows are grouped by split first.
TEST(BandSplitFamily, WritesRowsSplitBySplitUnderTheCardName) {
  const Output out = generate("");
  EXPECT_TRUE(contains(out.source,
                       "const rfc_band_split_row_type rfc_v99_tst_rx_lte_b28_split_cfg_tbl[] = {\n"
                       "    {10, 20, 0, -1, 0, 255},\n    {10, 25, 0, -1, 1, 255},\n"
                       "    {21, 40, 1, -1, 0, 255},\n    {26, 40, 1, -1, 1, 255},\n};"))
      << out.source;
  // The two items in subbands=3-4,4-5 give the count of 2, which stands twice before the row
  // table.
  EXPECT_TRUE(contains(
      out.source,
      "rfc_v99_tst_tx_nr5g_n28_split_cfg = {2, 2, rfc_v99_tst_tx_nr5g_n28_split_cfg_tbl};"));
  EXPECT_TRUE(contains(out.header, "tx_lte_b41_split = nullptr;"))
      << "the band-41 split is optional";
}

// The band lists its receive path 9 before its transmit path 4, yet row 4 comes first because rows
// are sorted by path number. In the records the fifth value tells the direction, 1 for path 4 and
// 0 for path 9, and the sixth is the linked antenna-switch path 5.
TEST(PathFamily, RowsComeOutSortedAndLinked) {
  const Output out = generate("");
  EXPECT_TRUE(contains(out.source,
                       "sig_path_table_rows[] = {\n    {4, 0, &sig_4},\n    {9, 0, &sig_9},\n};"))
      << out.source;
  // The transmit path links the only FBRX path; every path links an antenna-switch path.
  EXPECT_TRUE(contains(
      out.source, "const rfc_sig_path_ag_data_type sig_4 = {4, 8, 7, 0, 1, 5, {0xFF, 0xFF}, 0x2,"));
  // A receive path has no FBRX link, so 0xFFFF stands where the transmit path carries 0x2.
  EXPECT_TRUE(
      contains(out.source,
               "const rfc_sig_path_ag_data_type sig_9 = {9, 8, 7, 0, 0, 5, {0xFF, 0xFF}, 0xFFFF,"));
}

// Dropping the FBRX paths leaves a valid card even though band lte:7 still transmits. The path
// table then holds a null pointer, unlike tables made by Emitter::define_array, which get one zero
// element when they have no rows.
TEST(PathFamily, EmptyTableHasNoRows) {
  const Output out = generate("drop paths fbrx\n");
  EXPECT_TRUE(
      contains(out.source, "const rfc_path_table_info_type fbrx_path_table = {0, 0, nullptr};"));
}

TEST(BandFamily, EmptyListsShareOneArrayAndEmptyTablesAreStorage) {
  const Output out = generate("");
  // lte:7 has no calibration entries: the named tables are zero-filled
  // storage and the band record's lists point at the shared array.
  EXPECT_TRUE(contains(out.header,
                       "extern rfc_idc_cal_entry_type rfc_v99_tst_idc_cal_entries_LTE_7_ca[1];"));
  EXPECT_TRUE(
      contains(out.source,
               "{0, 0, idc_empty_entries}, {0, 0, idc_empty_entries}, {0, 0, idc_empty_entries}, "
               "{0, 0, idc_empty_entries}, {0, 0, idc_empty_entries}, {0, 0, idc_empty_entries}, "
               "{0, 0, idc_empty_entries}}, &rfc_v99_tst_lte_band7_lna_gain_state_info}"))
      << out.source;
  EXPECT_TRUE(contains(out.header, "extern rfc_tech_band_list_type rfc_v99_tst_cdma_tbl;"))
      << "a technology slot without bands is zero-filled";
}

// The delta brings its own technology because the minimal card has lte alone, and paths 20 and 21
// because a path may belong to one band. For the range 1000-2000, two points mean two slices 500
// wide, so the middles are 1000 + 250 and 1500 + 250. The single ca entry holds both points, while
// the two loft entries hold one each. In the expected loft record, 19 is the technology number, 1
// the band and 21 the transmit path.
TEST(CalibrationFamily, SpreadsFrequenciesOverTheBandOnTheRaster) {
  const Output out = generate(
      "technology nr5g id=19\n"
      "band nr5g:1 rx=20 tx=21 khz=1000-2000 idc=ca:1,loft:2 sub_bands=loft:1\n");
  // Two points per carrier-aggregation entry, each in the middle of its half.
  EXPECT_TRUE(
      contains(out.source, "rfc_v99_tst_freq_array_NR5G_1_ca_0[2] = {\n    1250,\n    1750,\n};"))
      << out.source;
  // One point per LOFT entry, each in the middle of its slice (1250 and 1750),
  // and one sub-band for the first LOFT entry only.
  EXPECT_TRUE(contains(out.source, "rfc_v99_tst_freq_array_NR5G_1_loft_1[1] = {\n    1750,\n};"));
  EXPECT_TRUE(contains(out.header, "rfc_v99_tst_sub_band_array_NR5G_1_loft_0[1];"));
  EXPECT_TRUE(contains(out.header, "rfc_v99_tst_trx_sub_band_array_NR5G_1_loft_0[1];"));
  EXPECT_FALSE(contains(out.header, "sub_band_array_NR5G_1_loft_1"));
  // LOFT calibrates the transmit path.
  EXPECT_TRUE(contains(out.source,
                       "{19, 1, 6, 21, 0, 1, 1, rfc_v99_tst_freq_array_NR5G_1_loft_0, "
                       "rfc_v99_tst_sub_band_array_NR5G_1_loft_0, "
                       "rfc_v99_tst_trx_sub_band_array_NR5G_1_loft_0, 0, {0, 0}}"));
}

// Technology lte is on the card but band 32 is not, so c1 is skipped without an error and the row
// count stays at 1 for c0. A band of an unknown technology is refused instead, as the
// CombinationForUnknownTechnology case shows.
TEST(AntennaFamily, CombinationForAnAbsentBandIsLeftOut) {
  const Output out = generate("asp_combination c1 asps=5 band=lte:32\n");
  EXPECT_TRUE(contains(out.header, "rfc_v99_tst_phy_asp_unique_combination_tbl[1];"));
  EXPECT_TRUE(contains(out.header, "kAspCombinationRows = 1;"));
  EXPECT_FALSE(contains(out.header, "combination_tbl_idx_1"));
}

struct ErrorCase {
  const char* name;
  const char* delta;
  const char* expected;
};

// Lets GoogleTest print a failing case by its name.
void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class FamilyErrorTest : public testing::TestWithParam<ErrorCase> {};

// The full message must match. A delta that is wrongly accepted yields an empty string and fails
// here as well.
TEST_P(FamilyErrorTest, RefusesTheDesign) {
  EXPECT_EQ(error_of(GetParam().delta), GetParam().expected);
}

// Messages come in two shapes. A fault in one record starts with its place, kind and key; a record
// that is absent, or a rule across the whole card, has no line to name and starts with the subject
// itself. Some numbers sit just past a limit: antenna-switch path 256, GNSS key 128 and 7
// component carriers. In EmptySplit the second bound is 60 with high=50, so split 1 would run from
// 61 to 50. In PathInTwoBands the range 1-3 already takes path 3.
constexpr ErrorCase kErrorCases[] = {
    {"UnknownKind", "bnad lte:1 rx=1\n",
     "d.txt:1: bnad lte:1: no table family reads records of this kind"},
    {"MissingRequiredSplit", "drop lte_split rx_lte_b28\n", "lte_split rx_lte_b28 is missing"},
    {"SplitWithoutSlot", "lte_split rx_lte_b3 low=1 high=2 bounds=1\n",
     "d.txt:1: lte_split rx_lte_b3: the card template selects no such split"},
    {"BoundsPerSplitDiffer", "lte_split rx_lte_b28 low=1 high=50 bounds=10,11/20\n",
     "d.txt:1: lte_split rx_lte_b28: every split needs one bound per bandwidth"},
    {"EmptySplit", "lte_split rx_lte_b28 low=1 high=50 bounds=10,60\n",
     "d.txt:1: lte_split rx_lte_b28: split 1 is empty at bandwidth 1"},
    {"SubBandWithoutRange", "nr5g_split rx_nr5g_n28 subbands=5\n",
     "d.txt:1: nr5g_split rx_nr5g_n28: a sub-band is <low>-<high>"},
    {"UnknownTechnology", "band umts:1 rx=1\n", "d.txt:1: band umts:1: unknown technology"},
    {"PathInTwoBands", "band lte:1 rx=1-3\nband lte:2 tx=3\n",
     "signal path 3 belongs to two bands"},
    {"AntennaSwitchPathsOutOfOrder", "paths ant_switch numbers=4,2\n",
     "d.txt:1: paths ant_switch: paths must be given in strictly ascending order"},
    {"AntennaSwitchPathAboveOneByte", "paths ant_switch numbers=256\n",
     "d.txt:1: paths ant_switch: path 256 is out of range"},
    {"TechnologyWithoutListSlot", "technology umts id=3\n",
     "d.txt:1: technology umts: the technology list has no slot for this technology"},
    {"UnknownCalibrationKind", "band lte:7 rx=9 tx=4 idc=dc:1\n",
     "d.txt:1: band lte:7: 'dc:1' is not <calibration kind>:<count>"},
    {"MoreSubBandArraysThanEntries", "band lte:7 rx=9 tx=4 sub_bands=ca:1\n",
     "d.txt:1: band lte:7: more sub-band arrays than ca entries"},
    {"SubBandArraysWithoutKhzRange", "band lte:7 rx=9 tx=4 idc=ca:1 sub_bands=ca:1\n",
     "d.txt:1: band lte:7: sub-band arrays need the band's khz range"},
    {"TransmitCalibrationWithoutTransmitPath", "band lte:7 rx=9 idc=loft:1\n",
     "d.txt:1: band lte:7: loft calibration needs a path of its direction"},
    {"NoSignals", "drop signal s0\n", "a card has 1 to 255 signal records"},
    {"GnssKeyAboveSignedByte", "gnss_gpio g0 signal=1 key=128\n",
     "d.txt:1: gnss_gpio g0: key above 127"},
    {"GrfcRowOfThreeWords", "grfc g signal=1 words=1,2,3\n",
     "d.txt:1: grfc g: a GRFC row has four words"},
    {"ShortVersionTextOfThree", "version card short=1.0 revision=A tool=t release=1 chipset=c\n",
     "d.txt:1: version card: the short version text has 4 characters"},
    {"NineRffeSpeeds",
     "common_properties card revision=1 words=0,0 flags=0 rffe_speeds=0,0,0,0,0,0,0,0,0 last=1\n",
     "d.txt:1: common_properties card: rffe_speeds gives one speed per clock bus"},
    {"SecondTransceiver", "phy_device t2 kind=transceiver bus=0 usid=1 chip=1\n",
     "d.txt:1: phy_device t2: a card has one transceiver"},
    {"RfmDeviceMissing", "rfm_devices card receive=0 transmit=2 feedback=3\n",
     "d.txt:1: rfm_devices card: RFM device 1 is missing"},
    {"BitmaskOfElevenFlags", "tech_bitmask trx flags=0,0,0,0,0,0,0,0,0,0,0\n",
     "d.txt:1: tech_bitmask trx: a bitmask has one flag per technology"},
    {"CombinationOfAbsentPath", "asp_combination c1 asps=5,6\n",
     "d.txt:1: asp_combination c1: antenna-switch path 6 is not on this card"},
    {"CombinationForUnknownTechnology", "asp_combination c1 asps=5 band=umts:1\n",
     "d.txt:1: asp_combination c1: band umts:1 names no technology of the card"},
    {"PowerClassBandAbsent", "pc_1pt5 allowed bands=lte:8\n",
     "d.txt:1: pc_1pt5 allowed: band lte:8 is not on this card"},
    {"UnknownConcurrencyList", "concurrency sometimes pairs=9:4\n",
     "d.txt:1: concurrency sometimes: no such concurrency list"},
    {"MissingConcurrencyList", "drop concurrency msim_allowed\n",
     "concurrency msim_allowed is missing"},
    {"ConcurrencyOfAbsentPath", "concurrency allowed pairs=9:10\n",
     "d.txt:1: concurrency allowed: signal path 10 is not on this card"},
    {"HoppingRowOfThreePaths", "tx_hopping card rows=4:9:9\n",
     "d.txt:1: tx_hopping card: rows groups hold 4 paths"},
    {"UnknownPllKind", "pll_keys umts cc=1\n",
     "d.txt:1: pll_keys umts: no such PLL selection kind"},
    {"SevenComponentCarriers", "pll_keys lte cc=7\n",
     "d.txt:1: pll_keys lte: component carriers are 1 to 6"},
};

// Each row of kErrorCases runs as a test of its own, so a new refusal needs one more row and no
// new test body.
INSTANTIATE_TEST_SUITE_P(Cases, FamilyErrorTest, testing::ValuesIn(kErrorCases),
                         tp::testing::CaseName());

}  // namespace
}  // namespace rfgen
