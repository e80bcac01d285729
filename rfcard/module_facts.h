// What the twelve RF card modules must be, typed from the module variant
// table, the table families and the quoted table values (never read from
// the variant descriptions, so that the tests do not restate the generator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

struct ModuleFacts {
  const char* module;
  const char* card;  // rfc_v{variant}_{region}
  bool has_lte_b41_tx_split;
  uint16_t asp_combination_rows;
  int grfc_rows;  // answered for selector 1, the end row included
  uint8_t signals;
  bool has_lte_b32_nr5g_n75;
  // Hardware variant 04: empty multi-SIM disallowed list and hopping table.
  bool variant_04;
  // cardmod_l: SRS carrier-switching PLL tables instead of the LTE and
  // LTE+NR5G n-CC search keys.
  bool srs_cs_pll_keys;
};

// clang-format off
inline constexpr ModuleFacts kModuleFacts[] = {
    // module     card           b41 tx  ASP  GRFC sig  b32/n75 v04    srs-cs
    {"cardmod_a", "rfc_v09_eur", true,  25, 5, 4, true,  false, false},
    {"cardmod_b", "rfc_v07_eur", true,  25, 5, 4, true,  false, false},
    {"cardmod_c", "rfc_v06_eur", true,  21, 5, 4, true,  false, false},
    {"cardmod_d", "rfc_v11_eur", false, 25, 5, 4, true,  false, false},
    {"cardmod_e", "rfc_v12_eur", false, 25, 5, 4, true,  false, false},
    {"cardmod_f", "rfc_v04_eur", true,  21, 5, 7, true,  true,  false},
    {"cardmod_g", "rfc_v09_glb", true,  23, 3, 4, false, false, false},
    {"cardmod_h", "rfc_v07_glb", true,  23, 3, 4, false, false, false},
    {"cardmod_i", "rfc_v06_glb", true,  21, 3, 4, false, false, false},
    {"cardmod_j", "rfc_v11_glb", false, 23, 3, 4, false, false, false},
    {"cardmod_k", "rfc_v12_glb", false, 23, 3, 4, false, false, false},
    {"cardmod_l", "rfc_v04_glb", true,  20, 3, 7, false, true,  true},
};
// clang-format on
static_assert(std::size(kModuleFacts) == 12);

// ---- Every module ------------------------------------------------------------------

// Transceiver RFFE table for selector 1: rows {i, 2, 0} for i = 0..15, then the end row.
inline constexpr int kSdrRffeRows = 17;
inline constexpr uint32_t kSdrRffeKind = 2;
inline constexpr uint32_t kSdrRffeEnd[3] = {0xFFFF, 0xFFFFFFFF, 0};
inline constexpr uint32_t kSdrGrfcEnd[5] = {0xFFFF, 0x52465357, 0, 0xFFFFFFFF, 0};

// get_ver_info lengths per type (with the NUL) and the calibration database.
inline constexpr unsigned kVersionLengths[4] = {5, 1, 2, 41};
inline constexpr unsigned kCalDbIdLength = 17;
inline constexpr unsigned char kCalDbA = 1;
inline constexpr unsigned char kCalDbB = 0;

// RFFE buses with a clock record, in record order from offset 14 of the
// common properties (bus 39's at offset 32).
inline constexpr uint8_t kRffeClockBuses[10] = {0, 1, 32, 33, 34, 35, 36, 37, 38, 39};
inline constexpr size_t kCmnPropertiesSize = 68;
inline constexpr size_t kRffeClocksOffset = 14;
inline constexpr size_t kLogicalDevicePropertiesSize = 16;

inline constexpr size_t kGnssGpioRows = 2;
inline constexpr size_t kGnssGpioKeyOffset = 32;
inline constexpr size_t kTechBitmaskSize = 12;
inline constexpr uint16_t kSignalUnusedHalf = 0xFFFF;
inline constexpr uint32_t kSignalWords[6] = {2, 0, 3, 1, 0, 0};

// Band records.
inline constexpr uint32_t kLteTechnology = 8;
inline constexpr uint32_t kNr5gTechnology = 19;
inline constexpr uint32_t kBandIdBase = 0x400;
inline constexpr size_t kLteNr5gLnaStates = 12;  // bytes of an LTE or NR5G gain-state array
inline constexpr size_t kWcdmaGsmLnaStates = 4;
inline constexpr size_t kSubBandArraySizes[2] = {4, 12};

// The combination tables that involve NR5G, and the word before their
// antenna-table address.
inline constexpr const char* kNr5gComboTables[] = {"_nr5g_combos_info_table_sub_cap_high",
                                                   "_lte_nr5g_combos_info_table_sub_cap_high",
                                                   "_nr5g_nr5g_combos_info_table_sub_cap_high"};
inline constexpr uint32_t kComboTableWord = 0x56;

// Technology list slots and the technologies that have band records.
inline constexpr const char* kTechSlots[9] = {"cdma", "gsm",  "lte",  "tdscdma", "wcdma",
                                              "wlan", "nr5g", "gnss", "bt"};
inline constexpr bool kTechSlotHasBands[9] = {false, true, true, false, true,
                                              false, true, true, false};

// The single tables every module exports (after "{card}_").
inline constexpr const char* kSingleTables[] = {
    "NR_band_group_table_high",
    "ant_detune_info_with_num",
    "ant_path_info",
    "ant_path_sel_table",
    "ant_sel_tbl_idx_mapping_list",
    "ant_sel_tbl_idx_mapping_table",
    "ant_sel_tbl_list",
    "antenna_exception_allowed_list",
    "antenna_exception_disallowed_list",
    "antenna_path_pc_1pt5_allowed_list",
    "asp_conflict_matrix",
    "asp_conflict_matrix_with_num",
    "bands_info_tbl_high",
    "bg_info_tbl_sub_cap_high",
    "bg_infos_sub_cap_high",
    "bg_infos_sub_cap_high_num",
    "ca_pll_sel_entry_and_unified_tbls_info_ca_cap_high",
    "ca_pll_sel_tbls_info_ca_cap_high",
    "ca_pll_sel_tbls_lte_info_sub_cap_high",
    "ca_pll_sel_tbls_lte_nr5g_info_sub_cap_high",
    "ca_pll_sel_tbls_nr5g_dsda_info_sub_cap_high",
    "ca_pll_sel_tbls_nr5g_dual_uplink_info_sub_cap_high",
    "ca_pll_sel_tbls_nr5g_info_sub_cap_high",
    "ca_pll_sel_tbls_nr5g_lte_dsda_info_sub_cap_high",
    "ca_pll_sel_tbls_nr5g_nr5g_info_sub_cap_high",
    "ca_pll_sel_tbls_nr5g_switched_uplink_info_sub_cap_high",
    "ca_pll_sel_tbls_srs_cs_nr5g_info_sub_cap_high",
    "ca_pll_sel_tbls_wcdma_info_sub_cap_high",
    "card_iface_names",
    "cmn_properties",
    "concurrency_exception_allowed_list",
    "concurrency_exception_ant_sharing_sig_path_allowed",
    "concurrency_exception_ant_sharing_sig_path_allowed_list",
    "concurrency_exception_disallowed_list",
    "detune_paths_info_type",
    "env_bmap_tbl_sub_cap_high",
    "final_rfm_band_bw_class_combo_info_table_sub_cap_high",
    "final_rfm_band_bw_class_internal_combo_info_table_sub_cap_high",
    "gsm_properties",
    "ibw_dlp_map_idx_tbl_cap_high",
    "ibw_dlp_map_idx_tbl_info_cap_high",
    "ibw_dlp_map_idx_tbl_info_cap_high_num",
    "logical_device_properties",
    "lte_combos_info_table_sub_cap_high",
    "lte_info_per_band_sub_cap_high",
    "lte_nr5g_combos_info_table_sub_cap_high",
    "lte_nr5g_info_per_band_sub_cap_high",
    "lte_rsrc_indices_maps_info_sub_cap_high",
    "lte_rsrc_indices_tbl_sub_cap_high",
    "lte_sr_rsrc_sub_cap_high",
    "lte_sr_rsrc_sub_cap_high_num",
    "lte_sr_rsrc_tbl_sub_cap_high",
    "mitigation_list",
    "mitigation_list_info",
    "mitigation_list_info_struct",
    "msim_concurrency_exception_allowed_list",
    "msim_concurrency_exception_disallowed",
    "msim_concurrency_exception_disallowed_list",
    "nr5g_bands_info_high",
    "nr5g_bands_info_tbl_high",
    "nr5g_combos_info_table_sub_cap_high",
    "nr5g_dsda_info_sub_cap_high",
    "nr5g_info_per_band_sub_cap_high",
    "nr5g_lte_dsda_info_sub_cap_high",
    "nr5g_nr5g_combos_info_table_sub_cap_high",
    "nr5g_nr5g_info_per_band_sub_cap_high",
    "nr5g_rsrc_indices_maps_2radio_sub_cap_high",
    "nr5g_rsrc_indices_maps_2radio_sub_cap_high_arr",
    "nr5g_rsrc_indices_maps_3radio_sub_cap_high",
    "nr5g_rsrc_indices_maps_3radio_sub_cap_high_arr",
    "nr5g_rsrc_indices_maps_info_sub_cap_high",
    "nr5g_rsrc_indices_tbl_sub_cap_high",
    "nr5g_sr_rsrc_sub_cap_high",
    "nr5g_sr_rsrc_sub_cap_high_num",
    "nr5g_sr_rsrc_tbl_sub_cap_high",
    "nr_bands_bitmask_in_endc_sub_cap_high",
    "nr_bands_bitmask_in_sa_sub_cap_high",
    "phy_asp_unique_combination_tbl",
    "pll_sel_lte_entries_tbl_sub_cap_high",
    "pll_sel_lte_nr5g_entries_tbl_sub_cap_high",
    "pll_sel_nr5g_entries_tbl_sub_cap_high",
    "rfm_device_tbl",
    "rfm_device_tbl_info",
    "rfm_path_info_tbl",
    "rsrc_indices_map_tbl_sub_cap_high",
    "sig_info_corvo",
    "sig_path_info",
    "sim_rxtx_bmap_tbl_sub_cap_high",
    "sr_rsrc_tbl_sub_cap_high",
    "tx_hopping_2rx_2tx_info",
    "tx_hopping_2rx_2tx_info_tbl",
    "wcdma_properties",
    "wcdma_rsrc_indices_maps_info_sub_cap_high",
    "wcdma_rsrc_indices_tbl_sub_cap_high",
    "wcdma_sr_rsrc_sub_cap_high",
    "wcdma_sr_rsrc_tbl_sub_cap_high",
};

// Tables of families that carry no name of their own (the signal and GPIO
// tables, the transceiver list and the device configurations the getters
// hand out, the version constants): the names this project gives them.
inline constexpr const char* kProjectNamedTables[] = {
    "gnss_gpio_info",        "sdr_rffe_sig_info", "sdr_rffe_end_sig_info", "sdr_grfc_sig_info",
    "sdr_grfc_end_sig_info", "trx_info_list",     "phy_device_cfg",        "logical_device_cfg",
    "tech_brisk_bitmask",    "tech_trx_bitmask",  "version_text",          "version_empty_text",
    "version_revision_text", "version_hash",      "design_tool_text",      "cal_db_id",
};

// Families of many tables, as POSIX extended patterns over the whole name
// after "{card}_".
struct FamilyPattern {
  const char* name;
  const char* pattern;
};

inline constexpr FamilyPattern kFamilyPatterns[] = {
    {"rx path info", "(lte|nr5g|wcdma|gsm|gnss)_band[0-9]+_rx_path_info"},
    {"tx path info", "(lte|nr5g|wcdma|gsm|gnss)_band[0-9]+_tx_path_info"},
    {"LNA gain state info", "(lte|nr5g|wcdma|gsm|gnss)_band[0-9]+_lna_gain_state_info"},
    {"LNA gain states", "(lte|nr5g|wcdma|gsm|gnss)_band[0-9]+_lna_gain_states"},
    {"LNA gain state arrays", "(lte|nr5g|wcdma|gsm|gnss)_band[0-9]+_lna_gain_state_array_[0-9]+"},
    {"IDC ca", "idc_cal_entries_(LTE|NR5G|WCDMA|GSM|GNSS)_[0-9]+_ca"},
    {"IDC ip2", "idc_cal_entries_(LTE|NR5G|WCDMA|GSM|GNSS)_[0-9]+_ip2"},
    {"IDC jrf", "idc_cal_entries_(LTE|NR5G|WCDMA|GSM|GNSS)_[0-9]+_jrf"},
    {"IDC loft", "idc_cal_entries_(LTE|NR5G|WCDMA|GSM|GNSS)_[0-9]+_loft"},
    {"IDC rx_fd_rsb", "idc_cal_entries_(LTE|NR5G|WCDMA|GSM|GNSS)_[0-9]+_rx_fd_rsb"},
    {"IDC tx_fd_rsb", "idc_cal_entries_(LTE|NR5G|WCDMA|GSM|GNSS)_[0-9]+_tx_fd_rsb"},
    {"IDC zif_fd_rsb", "idc_cal_entries_(LTE|NR5G|WCDMA|GSM|GNSS)_[0-9]+_zif_fd_rsb"},
    {"NR5G ca frequencies", "freq_array_NR5G_[0-9]+_ca_[0-9]+"},
    {"NR5G loft frequencies", "freq_array_NR5G_[0-9]+_loft_[0-9]+"},
    {"NR5G rx_fd_rsb frequencies", "freq_array_NR5G_[0-9]+_rx_fd_rsb_[0-9]+"},
    {"NR5G loft sub-bands", "sub_band_array_NR5G_[0-9]+_loft_[0-9]+"},
    {"NR5G loft trx sub-bands", "trx_sub_band_array_NR5G_[0-9]+_loft_[0-9]+"},
    {"NR5G rx_fd_rsb sub-bands", "sub_band_array_NR5G_[0-9]+_rx_fd_rsb_[0-9]+"},
    {"NR5G rx_fd_rsb trx sub-bands", "trx_sub_band_array_NR5G_[0-9]+_rx_fd_rsb_[0-9]+"},
    {"technology lists", "(cdma|gsm|lte|tdscdma|wcdma|wlan|nr5g|gnss|bt)_tbl"},
    {"technology band records", "(lte|nr5g|wcdma|gsm|gnss)_path_info"},
    {"ASP combination lists", "rfc_phy_asp_unique_combination_tbl_idx_[0-9]+"},
    {"LTE search keys", "lte_[0-9]+cc_pll_sel_search_key_entries_sub_cap_high"},
    {"LTE search key counts", "lte_[0-9]+cc_pll_sel_search_key_entries_sub_cap_high_num"},
    {"LTE+NR5G search keys", "lte_nr5g_[0-9]+cc_pll_sel_search_key_entries_sub_cap_high"},
    {"LTE+NR5G search key counts", "lte_nr5g_[0-9]+cc_pll_sel_search_key_entries_sub_cap_high_num"},
    {"NR5G search keys", "nr5g_[0-9]+cc_pll_sel_search_key_entries_sub_cap_high"},
    {"NR5G search key counts", "nr5g_[0-9]+cc_pll_sel_search_key_entries_sub_cap_high_num"},
    // cardmod_l's five SRS carrier-switching tables, named by this project
    // after the search keys they replace.
    {"SRS-CS search keys", "srs_cs_nr5g_[0-9]+cc_pll_sel_search_key_entries_sub_cap_high"},
    {"SRS-CS search key counts",
     "srs_cs_nr5g_[0-9]+cc_pll_sel_search_key_entries_sub_cap_high_num"},
    {"band splits", "(rx_lte_b28|tx_lte_b28|tx_lte_b41|rx_nr5g_n28|tx_nr5g_n28)_split_cfg"},
    {"band split rows", "(rx_lte_b28|tx_lte_b28|tx_lte_b41|rx_nr5g_n28|tx_nr5g_n28)_split_cfg_tbl"},
};

// ---- cardmod_a -------------------------------------------------------------------------

// Path tables of cardmod_a: rows, first and last path number.
struct PathTableFacts {
  uint16_t rows;
  uint16_t first;
  uint16_t last;
};
inline constexpr PathTableFacts kCardmodAAntennaSwitchPaths = {38, 0, 63};
inline constexpr PathTableFacts kCardmodASignalPaths = {315, 0, 1858};
inline constexpr PathTableFacts kCardmodAFbrxPaths = {45, 0, 44};

// Family sizes of cardmod_a, by family name.
struct FamilyCount {
  const char* family;
  size_t count;
};
inline constexpr FamilyCount kCardmodAFamilyCounts[] = {
    {"rx path info", 51},
    {"tx path info", 51},
    {"LNA gain state info", 51},
    {"LNA gain states", 49},
    {"LNA gain state arrays", 49},
    {"IDC ca", 51},
    {"IDC ip2", 51},
    {"IDC jrf", 51},
    {"IDC loft", 51},
    {"IDC rx_fd_rsb", 51},
    {"IDC tx_fd_rsb", 51},
    {"IDC zif_fd_rsb", 51},
    {"NR5G ca frequencies", 76},
    {"NR5G loft frequencies", 7},
    {"NR5G rx_fd_rsb frequencies", 106},
    {"NR5G loft sub-bands", 3},
    {"NR5G loft trx sub-bands", 3},
    {"NR5G rx_fd_rsb sub-bands", 20},
    {"NR5G rx_fd_rsb trx sub-bands", 20},
    {"technology lists", 9},
    {"technology band records", 5},
    {"ASP combination lists", 25},
    {"LTE search keys", 6},
    {"LTE search key counts", 6},
    {"LTE+NR5G search keys", 6},
    {"LTE+NR5G search key counts", 6},
    {"NR5G search keys", 4},
    {"NR5G search key counts", 4},
    {"SRS-CS search keys", 0},
    {"SRS-CS search key counts", 0},
    {"band splits", 5},
    {"band split rows", 5},
};

// Bands per technology slot of cardmod_a (cdma, gsm, lte, tdscdma, wcdma,
// wlan, nr5g, gnss, bt).
inline constexpr uint16_t kCardmodABands[9] = {0, 4, 22, 0, 5, 0, 18, 2, 0};

inline constexpr uint32_t kCardmodARfmDevices = 27;
inline constexpr size_t kRfmDeviceRowSize = 12;

inline constexpr uint32_t kCardmodACmnRevision = 6;
inline constexpr uint32_t kCardmodACmnLastWord = 6;
inline constexpr uint8_t kCardmodARffeSpeeds[10] = {0, 0, 6, 6, 6, 6, 6, 6, 6, 6};
inline constexpr uint32_t kCardmodALogicalDevices[4] = {0x447, 2, 0, 0};

struct SignalFacts {
  const char* name;
  uint32_t id;
};
inline constexpr SignalFacts kCardmodASignals[] = {
    {"rffe2_clk", 0x8E}, {"rffe2_data", 0x8F}, {"rffe0_clk", 0x8A}, {"rffe0_data", 0x8B}};

struct GnssGpioFacts {
  uint32_t signal;
  int8_t key;
};
inline constexpr GnssGpioFacts kCardmodAGnssGpio[kGnssGpioRows] = {{0x96, 1}, {0x97, 5}};

inline constexpr uint8_t kCardmodATechBitmask[kTechBitmaskSize] = {0, 1, 1, 1, 0, 1,
                                                                   0, 1, 1, 1, 0, 0};

// LTE band split rows {low, high, split, bandwidth}: split 0 ends at the
// quoted bound of each bandwidth index, split 1 takes the rest of the band.
struct SplitRowFacts {
  int32_t low;
  int32_t high;
  int32_t split;
  int32_t bandwidth;
};

inline constexpr SplitRowFacts kRxLteB28Split[] = {
    {9210, 9374, 0, 0}, {9210, 9374, 0, 1}, {9210, 9384, 0, 2}, {9210, 9409, 0, 3},
    {9210, 9434, 0, 4}, {9210, 9459, 0, 5}, {9375, 9659, 1, 0}, {9375, 9659, 1, 1},
    {9385, 9659, 1, 2}, {9410, 9659, 1, 3}, {9435, 9659, 1, 4}, {9460, 9659, 1, 5},
};
inline constexpr SplitRowFacts kTxLteB28Split[] = {
    {27210, 27374, 0, 0}, {27210, 27374, 0, 1}, {27210, 27384, 0, 2}, {27210, 27409, 0, 3},
    {27210, 27434, 0, 4}, {27210, 27459, 0, 5}, {27375, 27659, 1, 0}, {27375, 27659, 1, 1},
    {27385, 27659, 1, 2}, {27410, 27659, 1, 3}, {27435, 27659, 1, 4}, {27460, 27659, 1, 5},
};
inline constexpr SplitRowFacts kTxLteB41Split[] = {
    {39650, 40290, 0, 0}, {39650, 40290, 0, 1}, {39650, 40290, 0, 2}, {39650, 40290, 0, 3},
    {39650, 40290, 0, 4}, {39650, 40290, 0, 5}, {39650, 40290, 0, 6}, {40291, 41589, 1, 0},
    {40291, 41589, 1, 1}, {40291, 41589, 1, 2}, {40291, 41589, 1, 3}, {40291, 41589, 1, 4},
    {40291, 41589, 1, 5}, {40291, 41589, 1, 6},
};

// NR5G n28 sub-bands {index, low kHz, high kHz}.
struct SubBandFacts {
  uint32_t index;
  uint32_t low_khz;
  uint32_t high_khz;
};
inline constexpr SubBandFacts kRxNr5gN28Split[] = {{0, 758000, 782900}, {1, 782900, 803000}};
inline constexpr SubBandFacts kTxNr5gN28Split[] = {{0, 703000, 727900}, {1, 727900, 748000}};
