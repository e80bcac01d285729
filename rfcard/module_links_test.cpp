// How each module's tables link, walked from the getters and checked
// against the exported names: the technology list down to every band's path
// rows, calibration lists and LNA chain; the combination, device and
// concurrency tables; list headers and element counts.
#include <cctype>
#include <cstring>

#include "rfcard/rf_test_host.h"

namespace {

using TableLinksTest = RfModuleTablesTest;

// One band record with the names needed to look up its tables. The record pointer refers to the
// module's own table and is not owned, so a view must not outlive the loaded module.
struct BandView {
  std::string tech;  // technology slot name
  size_t index;      // position in the slot's list
  const rfc_band_info_type* record;
  uint32_t band;  // the band number its signal paths carry

  std::string stem() const { return tech + "_band" + std::to_string(band); }
  // Calibration tables spell the technology in capitals and drop the word "band": nr5g band 75
  // gives "NR5G_75" here, while stem() gives "nr5g_band75".
  std::string cal_stem() const {
    std::string upper = tech;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper + "_" + std::to_string(band);
  }
};

// Flattens the technology list into one view per band, in slot order. A slot with a count of 0
// adds nothing, and its null item pointer is never followed.
std::vector<BandView> band_records(rfc_common_data* card) {
  std::vector<BandView> bands;
  const rfc_rfm_path_info_tbl_type* list = card->get_rfm_path_info_tbl();
  for (size_t slot = 0; slot < std::size(kTechSlots); ++slot) {
    const rfc_tech_band_list_type* tech = list->techs[slot];
    for (size_t i = 0; i < tech->count; ++i) {
      const rfc_band_info_type& record = tech->items[i];
      // The band number comes from the first receive path, because the record's own band_id only
      // encodes its position in the list. Without receive paths it becomes 0, and the band record
      // test reports the empty list.
      const uint32_t band = record.rx_paths.count > 0 ? record.rx_paths.items[0].path->band : 0;
      bands.push_back({kTechSlots[slot], i, &record, band});
    }
  }
  return bands;
}

bool is_cardmod_a(const ModuleFacts& facts) {
  return std::string_view(facts.module) == "cardmod_a";
}

TEST_P(TableLinksTest, TechnologyListHoldsTheNineSlotsInOrder) {
  const rfc_rfm_path_info_tbl_type* list = card_->get_rfm_path_info_tbl();
  // Links are checked by address, not content: the getter must return the very object exported
  // under this name. The assertion stops the test before a wrong pointer is followed.
  ASSERT_EQ(list, table("rfm_path_info_tbl"));
  EXPECT_EQ(list->version, 1u);
  for (size_t slot = 0; slot < std::size(kTechSlots); ++slot) {
    const std::string tech = kTechSlots[slot];
    const rfc_tech_band_list_type* bands = list->techs[slot];
    ASSERT_EQ(bands, table(tech + "_tbl")) << tech;
    EXPECT_EQ(bands->count_again, bands->count) << tech;
    if (!kTechSlotHasBands[slot]) {
      EXPECT_EQ(bands->count, 0) << tech << " has no bands";
      EXPECT_EQ(bands->items, nullptr) << tech << " is zero-filled";
      // An empty slot has no "_path_info" table to compare with, so the remaining checks apply
      // only to slots with bands.
      continue;
    }
    EXPECT_GT(bands->count, 0) << tech;
    EXPECT_EQ(bands->items, table(tech + "_path_info")) << tech;
    if (is_cardmod_a(facts())) {
      EXPECT_EQ(bands->count, kCardmodABands[slot]) << tech;
    }
  }
}

// Checks one direction of a band, 0 for receive and 1 for transmit. Each row's path number is
// looked up again through the card's getter, which ties the band tables to the signal path table.
void expect_path_rows(rfc_common_data* card, const rfc_list16<rfc_band_path_row_type>& rows,
                      const BandView& band, uint8_t direction) {
  EXPECT_EQ(rows.count_again, rows.count);
  for (size_t i = 0; i < rows.count; ++i) {
    const rfc_band_path_row_type& row = rows.items[i];
    rfc_data_request_type request{};
    request.sig_path = static_cast<uint16_t>(row.sig_path);
    request.path_kind = kRfcPathKindSignal;
    const rfc_sig_path_ag_data_type* record = nullptr;
    // A failed assertion leaves only this helper. It protects the reads of |record| below, while
    // the calling test carries on with its next check.
    ASSERT_EQ(card->path_cfg_data_get(&request, &record), 1) << "path " << row.sig_path;
    EXPECT_EQ(row.path, record) << "the row links its signal path's record";
    EXPECT_EQ(record->band, band.band);
    EXPECT_EQ(record->direction, direction);
  }
}

TEST_P(TableLinksTest, BandRecordsPointAtTheirPathRowsAndLnaChains) {
  for (const BandView& band : band_records(card_)) {
    SCOPED_TRACE(band.stem());
    const rfc_band_info_type& record = *band.record;
    if (band.tech == "lte") {
      EXPECT_EQ(record.technology, kLteTechnology);
    }
    if (band.tech == "nr5g") {
      EXPECT_EQ(record.technology, kNr5gTechnology);
    }
    // Numbering restarts with each technology, so the third band of any slot, at index 2, must
    // have 0x402.
    EXPECT_EQ(record.band_id, kBandIdBase + band.index);
    EXPECT_EQ(record.zero, 0u);
    EXPECT_EQ(record.rx_alternate_paths.count, 0);
    EXPECT_EQ(record.tx_alternate_paths.count, 0);
    EXPECT_GT(record.rx_paths.count, 0);
    EXPECT_EQ(record.rx_paths.items, table(band.stem() + "_rx_path_info"));
    EXPECT_EQ(record.tx_paths.items, table(band.stem() + "_tx_path_info"));
    expect_path_rows(card_, record.rx_paths, band, 0);
    expect_path_rows(card_, record.tx_paths, band, 1);

    const rfc_lna_gain_state_info_type* lna = record.lna_gain_states;
    ASSERT_EQ(lna, table(band.stem() + "_lna_gain_state_info"));
    EXPECT_EQ(lna->count_again, lna->count);
    // A band may have no gain states, and then the table must not be exported at all. In cardmod_a
    // this accounts for 51 info tables against 49 gain-state tables.
    if (lna->count == 0) {
      EXPECT_FALSE(exports(band.stem() + "_lna_gain_states"));
      continue;
    }
    ASSERT_EQ(lna->count, 1) << "one gain-state entry per band";
    const rfc_lna_gain_states_type* states = lna->items;
    EXPECT_EQ(states, table(band.stem() + "_lna_gain_states"));
    EXPECT_EQ(states->zero, 0);
    EXPECT_EQ(states->zero_again, 0);
    EXPECT_EQ(states->count_again, states->count);
    EXPECT_EQ(states->states, table(band.stem() + "_lna_gain_state_array_0"));
    // Each state takes one byte, so the array's size in bytes equals the state count, for example
    // 12 for an LTE band.
    EXPECT_EQ(size_of(band.stem() + "_lna_gain_state_array_0"), states->count);
  }
}

TEST_P(TableLinksTest, CalibrationListsPointAtTheirTablesOrTheSharedEmptyArray) {
  // Kept outside both loops, so that the first empty list found sets the address that later empty
  // lists of other bands and kinds must share.
  const void* shared_empty = nullptr;
  for (const BandView& band : band_records(card_)) {
    for (size_t kind = 0; kind < RFC_IDC_CAL_KIND_COUNT; ++kind) {
      const std::string suffix = band.cal_stem() + "_" + kRfcIdcCalKindNames[kind];
      const std::string name = "idc_cal_entries_" + suffix;
      SCOPED_TRACE(name);
      const rfc_list16<rfc_idc_cal_entry_type>& list = band.record->idc_cal[kind];
      EXPECT_EQ(list.count_again, list.count);
      // The name must exist even for an empty list, although such a list points at the shared
      // array and not at the table of that name.
      ASSERT_TRUE(exports(name)) << "every band names all seven lists";
      if (list.count == 0) {
        if (shared_empty == nullptr) shared_empty = list.items;
        EXPECT_NE(list.items, nullptr);
        EXPECT_EQ(list.items, shared_empty) << "empty lists share one array";
        EXPECT_NE(list.items, table(name));
        continue;
      }
      EXPECT_EQ(list.items, table(name));
      EXPECT_EQ(size_of(name), list.count * sizeof(rfc_idc_cal_entry_type));
      for (uint16_t n = 0; n < list.count; ++n) {
        const rfc_idc_cal_entry_type& entry = list.items[n];
        // The loop index doubles as the kind stored in the entry, so the order of the lists in the
        // record must match the kind numbering.
        EXPECT_EQ(entry.kind, kind);
        EXPECT_EQ(entry.band, band.band);
        // Arrays are numbered by the entry's place in its list: entry 0 of the ca list of nr5g
        // band 75 uses "freq_array_NR5G_75_ca_0".
        const std::string array = suffix + "_" + std::to_string(n);
        if (entry.freq_count > 0) {
          EXPECT_EQ(entry.freqs_khz, table("freq_array_" + array));
          EXPECT_EQ(size_of("freq_array_" + array), entry.freq_count * sizeof(uint32_t));
        }
        // One count governs both sub-band arrays, so they must be present together. An entry with
        // a count of 0 is not required to have either.
        if (entry.sub_band_count > 0) {
          EXPECT_EQ(entry.sub_bands, table("sub_band_array_" + array));
          EXPECT_EQ(entry.trx_sub_bands, table("trx_sub_band_array_" + array));
          EXPECT_EQ(size_of("sub_band_array_" + array), entry.sub_band_count * sizeof(uint32_t));
        }
      }
    }
  }
  // Without this check, a module with no empty list would pass without the sharing rule ever being
  // tested.
  EXPECT_NE(shared_empty, nullptr) << "every module has empty calibration lists";
}

TEST_P(TableLinksTest, Nr5gCombinationTablesPointAtTheHostAntennaTable) {
  for (const char* suffix : kNr5gComboTables) {
    // These suffixes begin with an underscore, unlike the names passed to table(), so they go
    // through card_symbol instead.
    const auto* combos =
        static_cast<const rfc_combos_info_type*>(card_symbol(*module_, facts(), suffix));
    ASSERT_NE(combos, nullptr) << suffix;
    EXPECT_EQ(combos->env_bmap, table("env_bmap_tbl_sub_cap_high")) << suffix;
    EXPECT_EQ(combos->sim_rxtx_bmap, table("sim_rxtx_bmap_tbl_sub_cap_high")) << suffix;
    EXPECT_EQ(combos->word, kComboTableWord) << suffix;
    // The address matches only if the module's reference was bound to the host's own table when it
    // was loaded, so a private copy with equal contents would fail.
    EXPECT_EQ(combos->antenna_table, &rf_endc_band_combo_antenna_table) << suffix;
  }
}

TEST_P(TableLinksTest, CombinationRowsPointAtTheirPathLists) {
  rfc_phy_asp_unique_combination_tbl_type* rows = nullptr;
  // The getter returns the row count and hands out the rows through its argument. Both loops below
  // rely on that count, so a mismatch ends the test here.
  ASSERT_EQ(card_->get_rfc_phy_asp_unique_combination_tbl(&rows), facts().asp_combination_rows);
  EXPECT_EQ(rows, table("phy_asp_unique_combination_tbl"));
  for (uint16_t n = 0; n < facts().asp_combination_rows; ++n) {
    const std::string list = "rfc_phy_asp_unique_combination_tbl_idx_" + std::to_string(n);
    EXPECT_EQ(rows[n].count_again, rows[n].count) << list;
    EXPECT_EQ(rows[n].asps, table(list));
    EXPECT_EQ(size_of(list), rows[n].count * sizeof(uint16_t)) << list;
    for (size_t i = 0; i < rows[n].count; ++i) {
      rfc_cfg_params_type request{};
      request.path_kind = kRfcPathKindSignal;
      // The list stores 16-bit numbers but the request takes the path as 8 bits. The
      // antenna-switch paths of cardmod_a end at 63, well within that range.
      request.ant_switch_path = static_cast<uint8_t>(rows[n].asps[i]);
      const rfc_ant_switch_path_info_type* path = nullptr;
      EXPECT_EQ(card_->get_ant_switch_path_info(&request, &path), 1)
          << list << " names antenna-switch path " << rows[n].asps[i];
    }
  }
}

TEST_P(TableLinksTest, DeviceTableInfoCountsItsRows) {
  const rfc_rfm_device_tbl_info_type* info = card_->get_rfm_device_tbl();
  ASSERT_EQ(info, table("rfm_device_tbl_info"));
  EXPECT_EQ(info->rows, table("rfm_device_tbl"));
  // Compares the stated count with the table's real size: 27 devices of 12 bytes must give 324 for
  // cardmod_a.
  EXPECT_EQ(size_of("rfm_device_tbl"), info->count * kRfmDeviceRowSize);
  if (is_cardmod_a(facts())) {
    EXPECT_EQ(info->count, kCardmodARfmDevices);
  }
}

TEST_P(TableLinksTest, Variant04HasNoMultiSimDisallowedPairsAndNoHopping) {
  const auto* msim =
      table_as<rfc_list16<rfc_sig_path_pair_type>>("msim_concurrency_exception_disallowed_list");
  ASSERT_NE(msim, nullptr);
  EXPECT_EQ(msim->items, table("msim_concurrency_exception_disallowed"));
  // Comparing emptiness with the flag tests both directions: variant 04 must have no pairs, and
  // every other module must have at least one. The item pointer is checked above in either case,
  // so an empty list still names its table.
  EXPECT_EQ(msim->count == 0, facts().variant_04);
  const rfc_tx_hopping_info_type* hopping = card_->get_sc_tx_hopping_tbl();
  ASSERT_EQ(hopping, table("tx_hopping_2rx_2tx_info_tbl"));
  EXPECT_EQ(hopping->rows, table("tx_hopping_2rx_2tx_info"));
  EXPECT_EQ(hopping->count == 0, facts().variant_04);
}

// Tables that are list headers {u16 count; u16 count; pointer}.
constexpr const char* kListHeaders[] = {
    "concurrency_exception_allowed_list",
    "concurrency_exception_disallowed_list",
    "concurrency_exception_ant_sharing_sig_path_allowed_list",
    "msim_concurrency_exception_allowed_list",
    "msim_concurrency_exception_disallowed_list",
    "antenna_exception_allowed_list",
    "antenna_exception_disallowed_list",
    "antenna_path_pc_1pt5_allowed_list",
    "ant_sel_tbl_list",
    "ant_sel_tbl_idx_mapping_list",
    "tx_hopping_2rx_2tx_info_tbl",
    "mitigation_list_info",
    "nr5g_dsda_info_sub_cap_high",
    "nr5g_lte_dsda_info_sub_cap_high",
    "nr5g_bands_info_tbl_high",
    "final_rfm_band_bw_class_combo_info_table_sub_cap_high",
    "final_rfm_band_bw_class_internal_combo_info_table_sub_cap_high",
    "lte_sr_rsrc_tbl_sub_cap_high",
    "nr5g_sr_rsrc_tbl_sub_cap_high",
    "wcdma_sr_rsrc_tbl_sub_cap_high",
    "nr5g_rsrc_indices_maps_2radio_sub_cap_high",
    "nr5g_rsrc_indices_maps_3radio_sub_cap_high",
    "phy_device_cfg",
    "logical_device_cfg",
};

// A common view of the list headers, whatever their element type. The compiler aligns the pointer,
// so in a 64-bit build it sits at offset 8 after four bytes of padding, and the fields must keep
// this order and width.
struct ListHeader {
  uint16_t count;
  uint16_t count_again;
  const void* items;
};

TEST_P(TableLinksTest, ListHeadersRepeatTheirCount) {
  std::vector<std::string> lists(std::begin(kListHeaders), std::end(kListHeaders));
  // These lists are found by pattern, so a further one is checked without an edit here. Names such
  // as "ca_pll_sel_tbls_info_ca_cap_high" do not fit and stay out.
  const NamePattern pll_lists("ca_pll_sel_tbls_.*_info_sub_cap_high");
  for (const auto& entry : tables_) {
    if (pll_lists.matches(entry.first)) lists.push_back(entry.first);
  }
  for (const std::string& name : lists) {
    const void* list = table(name);
    ASSERT_NE(list, nullptr) << name;
    ListHeader header;
    // Copying the bytes avoids reading the table through a pointer to a type it was not defined
    // with.
    std::memcpy(&header, list, sizeof header);
    EXPECT_EQ(header.count_again, header.count) << name;
    // An empty list may hold a null pointer or an address, so the pointer is checked only when
    // there are items.
    if (header.count > 0) {
      EXPECT_NE(header.items, nullptr) << name;
    }
  }
}

// Tables named "<rows>_num" or "<...>_with_num" count the rows of another.
TEST_P(TableLinksTest, CountTablesCountTheirRows) {
  const struct {
    const char* rows;
    size_t row_size;
  } counted[] = {{"bg_infos_sub_cap_high", sizeof(rfc_band_group_type)},
                 {"ibw_dlp_map_idx_tbl_info_cap_high", sizeof(rfc_ibw_dlp_map_idx_type)},
                 {"lte_sr_rsrc_sub_cap_high", sizeof(rfc_sr_rsrc_type)},
                 {"nr5g_sr_rsrc_sub_cap_high", sizeof(rfc_sr_rsrc_type)}};
  for (const auto& c : counted) {
    const auto* count = table_as<uint32_t>(std::string(c.rows) + "_num");
    ASSERT_NE(count, nullptr) << c.rows;
    // With a count of 0 the size of the row table is left unchecked, as it is for the conflict and
    // detune tables below.
    if (*count > 0) {
      EXPECT_EQ(size_of(c.rows), *count * c.row_size) << c.rows;
    }
  }
  // Covers the key tables of every technology at once. The pattern must fit the whole name, which
  // keeps the "_num" tables from being taken for keys.
  const NamePattern keys(".*cc_pll_sel_search_key_entries_sub_cap_high");
  for (const auto& [name, size] : tables_) {
    if (!keys.matches(name)) continue;
    const auto* count = table_as<uint32_t>(name + "_num");
    ASSERT_NE(count, nullptr) << name;
    // Unlike the tables above, a key table is compared even when its count is 0, so its size must
    // then be 0 too.
    EXPECT_EQ(size, *count * sizeof(rfc_pll_sel_search_key_type)) << name;
  }
  // The last two tables keep their count beside the row pointer instead of in a separate "_num"
  // constant, so they are reached through their getters.
  const rfc_asp_conflict_matrix_type* conflicts = card_->get_asp_conflict_matrix();
  ASSERT_EQ(conflicts, table("asp_conflict_matrix_with_num"));
  EXPECT_EQ(conflicts->pairs, table("asp_conflict_matrix"));
  if (conflicts->count > 0) {
    EXPECT_EQ(size_of("asp_conflict_matrix"), conflicts->count * sizeof(rfc_asp_pair_type));
  }
  const rfc_ant_detune_info_type* detune = card_->get_ant_detune_info();
  ASSERT_EQ(detune, table("ant_detune_info_with_num"));
  EXPECT_EQ(detune->paths, table("detune_paths_info_type"));
  if (detune->count > 0) {
    EXPECT_EQ(size_of("detune_paths_info_type"), detune->count * sizeof(rfc_detune_path_type));
  }
}

RF_INSTANTIATE_FOR_EVERY_MODULE(TableLinksTest);

}  // namespace
