// Chip timing selection, band splits and the technology property records.
#include <span>

#include "rfcard/rf_test_host.h"

namespace {

// Requests carry a band index, not the band's number: for LTE the index is the number minus one,
// so B28 is 27 and B41 is 40.
constexpr int32_t kLteB28 = 27;
constexpr int32_t kLteB41 = 40;
// NR bands have an index space of their own, so n28 is 13 here while LTE B28 is 27; an index means
// nothing without its technology.
constexpr int32_t kNr5gN28 = 13;

// Non-null values that a getter must overwrite.
const rfc_band_split_info_type kSentinelSplit{};
const rfc_sub_band_info_list_type kSentinelList{};

// Fields not set here stay zero through the value initialisation, so a case differs from another
// only in what it passes.
rfc_cfg_params_type request_for(uint8_t direction, int32_t band,
                                uint8_t path_kind = kRfcPathKindSignal) {
  rfc_cfg_params_type request{};
  request.direction = direction;
  request.band = band;
  request.path_kind = path_kind;
  return request;
}

// ---- Timing ------------------------------------------------------------------------------------

enum class Tech { kLte, kNr5g };
// kNone stands for a null table pointer whatever the result: a refused request and an accepted one
// for a chip family without tables both expect it.
enum class Table { kNone, kCorvo, kVantoro };

// The result and the table are expected separately because success does not imply a table: family
// 150 returns 1 and still leaves the pointer null.
struct TimingCase {
  const char* name;
  Tech tech;
  uint32_t family;
  uint8_t direction;
  uint8_t path_kind;
  int32_t band;
  int expected_result;
  Table expected_table;
};

// The rows pin the limits from both sides: LTE index 66 is accepted and 67 refused, NR 62 accepted
// and 63 refused. Path kinds 0 and 9 pass, 1 and 8 do not, and direction 2 is refused. Each
// refused row uses family 138 or 148, which has tables, so its null pointer comes from the refusal
// and not from the family.
constexpr TimingCase kTimingCases[] = {
    {"LteCorvo", Tech::kLte, 138, 0, 9, 0, 1, Table::kCorvo},
    {"LteVantoro", Tech::kLte, 148, 1, 9, 3, 1, Table::kVantoro},
    {"LteOtherFamilySucceedsWithoutTable", Tech::kLte, 150, 0, 9, 3, 1, Table::kNone},
    {"LteLastBand", Tech::kLte, 138, 0, 9, 66, 1, Table::kCorvo},
    {"LteBandAboveLast", Tech::kLte, 138, 0, 9, 67, 0, Table::kNone},
    {"LtePathKindZero", Tech::kLte, 148, 0, 0, 3, 1, Table::kVantoro},
    {"LteOtherPathKind", Tech::kLte, 138, 0, 8, 3, 0, Table::kNone},
    {"LteDirectionTwo", Tech::kLte, 138, 2, 9, 3, 0, Table::kNone},
    {"Nr5gCorvo", Tech::kNr5g, 138, 1, 9, 13, 1, Table::kCorvo},
    {"Nr5gVantoro", Tech::kNr5g, 148, 0, 0, 62, 1, Table::kVantoro},
    {"Nr5gOtherFamilySucceedsWithoutTable", Tech::kNr5g, 0, 0, 9, 13, 1, Table::kNone},
    {"Nr5gBandAboveLast", Tech::kNr5g, 148, 0, 9, 63, 0, Table::kNone},
    {"Nr5gOtherPathKind", Tech::kNr5g, 148, 0, 1, 13, 0, Table::kNone},
    {"Nr5gDirectionTwo", Tech::kNr5g, 148, 2, 9, 13, 0, Table::kNone},
};

// The LTE and NR tables have different types, so they are returned as untyped addresses; the tests
// compare identity, not contents.
const void* expected_timing_table(Tech tech, Table table) {
  if (table == Table::kNone) return nullptr;
  if (tech == Tech::kLte)
    return table == Table::kCorvo ? &rfc_zel_timing_info_corvo : &rfc_zel_timing_info_vantoro;
  return table == Table::kCorvo ? &rfc_zel_nr5g_timing_info_corvo
                                : &rfc_zel_nr5g_timing_info_vantoro;
}

// Calls |card|'s timing getter with its out-argument set to a sentinel (or
// null when |out| is null) and hands back what it left there.
template <typename Timing, typename Card>
int call_timing(Card* card, rfc_cfg_params_type* request, const void** out) {
  // The sentinel lives only for this call. If a getter left the pointer alone, the caller would
  // receive a dangling address, fit for comparing but not for dereferencing; being non-null, it
  // fails a check against nullptr.
  Timing sentinel{};
  Timing* table = &sentinel;
  const int result = card->timing_cfg_data_get(request, out == nullptr ? nullptr : &table);
  if (out != nullptr) *out = table;
  return result;
}

// Timing appears only inside the helper, so it has to be named here, while the card type is
// deduced from the instance.
int timing(const CardModule& module, Tech tech, rfc_cfg_params_type* request, const void** out) {
  return tech == Tech::kLte
             ? call_timing<rfc_timing_info_type>(module.lte_instance(), request, out)
             : call_timing<rfc_nr5g_timing_info_type>(module.nr5g_instance(), request, out);
}

using TimingTest = RfModuleTest;

TEST_P(TimingTest, SelectsTheChipFamilysTable) {
  for (const TimingCase& c : kTimingCases) {
    // The getter reads the chip family on each call, so the family has to be set before every row.
    rfhost_sim::set_chip_family(c.family);
    rfc_cfg_params_type request = request_for(c.direction, c.band, c.path_kind);
    const void* out = nullptr;
    EXPECT_EQ(timing(*module_, c.tech, &request, &out), c.expected_result) << c.name;
    EXPECT_EQ(out, expected_timing_table(c.tech, c.expected_table)) << c.name;
  }
}

TEST_P(TimingTest, ReadsTheChipFamilyBeforeCheckingItsArguments) {
  for (Tech tech : {Tech::kLte, Tech::kNr5g}) {
    // Only the difference is checked, since earlier calls may already have raised the counter.
    const size_t reads = rfhost_sim::chip_family_reads();
    EXPECT_EQ(timing(*module_, tech, nullptr, nullptr), 0);
    EXPECT_EQ(rfhost_sim::chip_family_reads(), reads + 1);
    // This initial null proves nothing by itself: call_timing overwrites it with a pointer that
    // started at its sentinel, so a null afterwards means the getter cleared it.
    const void* out = nullptr;
    EXPECT_EQ(timing(*module_, tech, nullptr, &out), 0);
    EXPECT_EQ(out, nullptr) << "out is cleared before the request is checked";
  }
}

RF_INSTANTIATE_FOR_EVERY_MODULE(TimingTest);

// ---- Band splits
// ---------------------------------------------------------------------------------

void expect_split(const rfc_band_split_info_type* split, std::span<const SplitRowFacts> rows,
                  const char* what) {
  // A failed ASSERT leaves only this helper and the calling test carries on. Here it keeps the
  // code below from dereferencing null, and the count check keeps the loop within the table's
  // rows.
  ASSERT_NE(split, nullptr) << what;
  ASSERT_EQ(split->count, rows.size()) << what;
  EXPECT_EQ(split->count_again, split->count) << what;
  for (size_t i = 0; i < rows.size(); ++i) {
    const rfc_band_split_row_type& row = split->items[i];
    EXPECT_EQ(row.low_channel, rows[i].low) << what << " row " << i;
    EXPECT_EQ(row.high_channel, rows[i].high) << what << " row " << i;
    EXPECT_EQ(row.split_index, rows[i].split) << what << " row " << i;
    EXPECT_EQ(row.unused, -1) << what << " row " << i;
    EXPECT_EQ(row.bandwidth_index, rows[i].bandwidth) << what << " row " << i;
    // Every row carries 255, not just the last one, so it cannot be used to find the end of the
    // table; count does that.
    EXPECT_EQ(row.end_marker, 255) << what << " row " << i;
  }
}

void expect_sub_bands(const rfc_sub_band_info_list_type* list, std::span<const SubBandFacts> rows,
                      const char* what) {
  ASSERT_NE(list, nullptr) << what;
  ASSERT_EQ(list->count, rows.size()) << what;
  EXPECT_EQ(list->count_again, list->count) << what;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(list->items[i].sub_band, rows[i].index) << what;
    EXPECT_EQ(list->items[i].low_khz, rows[i].low_khz) << what;
    EXPECT_EQ(list->items[i].high_khz, rows[i].high_khz) << what;
  }
}

using BandSplitTest = RfModuleTest;

TEST_P(BandSplitTest, LteBand28IsSplitInBothDirections) {
  rfc_lte_data* lte = module_->lte_instance();
  rfc_cfg_params_type rx = request_for(0, kLteB28);
  rfc_cfg_params_type tx = request_for(1, kLteB28, 0);  // the path kind is not checked
  const rfc_band_split_info_type* split = nullptr;
  ASSERT_EQ(lte->band_split_cfg_data_get(&rx, &split), 1);
  expect_split(split, kRxLteB28Split, "rx B28");
  // Equal rows could also come from a copy, so the address is checked against the module's own
  // table as well.
  EXPECT_EQ(split, card_symbol(*module_, facts(), "_rx_lte_b28_split_cfg"));
  ASSERT_EQ(lte->band_split_cfg_data_get(&tx, &split), 1);
  expect_split(split, kTxLteB28Split, "tx B28");
  EXPECT_EQ(split, card_symbol(*module_, facts(), "_tx_lte_b28_split_cfg"));
}

TEST_P(BandSplitTest, LteBand41TransmitSplitFollowsTheVariant) {
  rfc_lte_data* lte = module_->lte_instance();
  rfc_cfg_params_type tx = request_for(1, kLteB41);
  const rfc_band_split_info_type* split = nullptr;
  EXPECT_EQ(lte->band_split_cfg_data_get(&tx, &split), facts().has_lte_b41_tx_split ? 1 : 0);
  const void* table = card_symbol(*module_, facts(), "_tx_lte_b41_split_cfg");
  EXPECT_EQ(table != nullptr, facts().has_lte_b41_tx_split);
  // This covers both variants: the same table when the module has one, null on both sides when it
  // does not.
  EXPECT_EQ(split, table);
  if (facts().has_lte_b41_tx_split) expect_split(split, kTxLteB41Split, "tx B41");

  rfc_cfg_params_type rx = request_for(0, kLteB41);
  // On a variant without the transmit table the pointer is already null, so it is preloaded to
  // show that the getter clears it.
  split = &kSentinelSplit;
  EXPECT_EQ(lte->band_split_cfg_data_get(&rx, &split), 0) << "band 41 is never split for receive";
  EXPECT_EQ(split, nullptr);
}

TEST_P(BandSplitTest, Nr5gBand28HasTwoSubBandsPerDirection) {
  rfc_nr5g_data* nr5g = module_->nr5g_instance();
  rfc_cfg_params_type rx = request_for(0, kNr5gN28);
  rfc_cfg_params_type tx = request_for(1, kNr5gN28);
  const rfc_sub_band_info_list_type* list = nullptr;
  ASSERT_EQ(nr5g->band_split_cfg_data_get(&rx, &list), 1);
  expect_sub_bands(list, kRxNr5gN28Split, "rx n28");
  ASSERT_EQ(nr5g->band_split_cfg_data_get(&tx, &list), 1);
  expect_sub_bands(list, kTxNr5gN28Split, "tx n28");
  EXPECT_EQ(list, card_symbol(*module_, facts(), "_tx_nr5g_n28_split_cfg"));
}

TEST_P(BandSplitTest, OtherBandsDirectionsAndRequestsAreNotSplit) {
  rfc_lte_data* lte = module_->lte_instance();
  rfc_nr5g_data* nr5g = module_->nr5g_instance();
  // Each is refused by both technologies.
  const rfc_cfg_params_type refused[] = {
      request_for(0, 0),        request_for(1, kLteB28 + 1),  request_for(2, kLteB28),
      request_for(2, kNr5gN28), request_for(1, kNr5gN28 - 1), request_for(0, -1)};
  // The list avoids what either technology splits: LTE index 27 in both directions and 40 for
  // transmit, NR index 13. Indexes 28 and 12 are direct neighbours, and 27 and 13 appear only with
  // direction 2.
  for (rfc_cfg_params_type request : refused) {
    // Both pointers are reset on every pass because the previous refusal left them null.
    const rfc_band_split_info_type* split = &kSentinelSplit;
    const rfc_sub_band_info_list_type* list = &kSentinelList;
    EXPECT_EQ(lte->band_split_cfg_data_get(&request, &split), 0) << request.band;
    EXPECT_EQ(nr5g->band_split_cfg_data_get(&request, &list), 0) << request.band;
    EXPECT_EQ(split, nullptr);
    EXPECT_EQ(list, nullptr);
  }
  const rfc_band_split_info_type* split = &kSentinelSplit;
  EXPECT_EQ(lte->band_split_cfg_data_get(nullptr, &split), 0);
  EXPECT_EQ(split, nullptr) << "out is cleared before the request is checked";
  // This request succeeds with a valid out pointer, so the 0 is due to the null one alone.
  rfc_cfg_params_type request = request_for(0, kNr5gN28);
  EXPECT_EQ(nr5g->band_split_cfg_data_get(&request, nullptr), 0);
}

TEST_P(BandSplitTest, WcdmaAndGsmBandsAreNeverSplit) {
  // LTE splits this very request, so the refusals below depend on the technology and not on the
  // band.
  rfc_cfg_params_type request = request_for(0, kLteB28);
  const rfc_band_split_info_type* split = &kSentinelSplit;
  EXPECT_EQ(module_->wcdma_instance()->band_split_cfg_data_get(&request, &split), 0);
  EXPECT_EQ(split, nullptr);
  split = &kSentinelSplit;
  EXPECT_EQ(module_->gsm_instance()->band_split_cfg_data_get(&request, &split), 0);
  EXPECT_EQ(split, nullptr);
  EXPECT_EQ(module_->wcdma_instance()->band_split_cfg_data_get(&request, nullptr), 0);
  EXPECT_EQ(module_->gsm_instance()->band_split_cfg_data_get(nullptr, nullptr), 0);
}

TEST_P(BandSplitTest, PropertyRecordsAreZeroFilled) {
  rfc_wcdma_properties_type* wcdma = nullptr;
  rfc_gsm_properties_type* gsm = nullptr;
  ASSERT_EQ(module_->wcdma_instance()->get_wcdma_properties(&wcdma), 1);
  ASSERT_EQ(module_->gsm_instance()->get_gsm_properties(&gsm), 1);
  EXPECT_EQ(wcdma, card_symbol(*module_, facts(), "_wcdma_properties"));
  EXPECT_EQ(gsm, card_symbol(*module_, facts(), "_gsm_properties"));
  // The OR is zero only when every word is zero.
  EXPECT_EQ(wcdma->words[0] | wcdma->words[1], 0u);
  EXPECT_EQ(gsm->words[0] | gsm->words[1] | gsm->words[2], 0u);
  EXPECT_EQ(module_->wcdma_instance()->get_wcdma_properties(nullptr), 0);
  EXPECT_EQ(module_->gsm_instance()->get_gsm_properties(nullptr), 0);
}

// Parameterised tests are registered by suite name, so this alias needs its own instantiation
// although it shares its fixture with TimingTest.
RF_INSTANTIATE_FOR_EVERY_MODULE(BandSplitTest);

}  // namespace
