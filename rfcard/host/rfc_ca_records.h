// Records of the band-combination side of a card: PLL selection, radio
// resources, band-combination and band-group tables, and the antenna and
// concurrency rules (selection tables, exception lists, conflicts, hopping,
// detune, mitigation).
//
// Naming in the generated tables: a name ending in "_list" or "_tbl" beside
// a row table is the list header over those rows; "_num" and "_with_num"
// hold or add the row count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rfcard/host/rfc_records.h"

// ---- PLL selection -------------------------------------------------------------------

constexpr size_t kRfcMaxComponentCarriers = 6;
constexpr uint16_t kRfcNoBand = 0xFFFF;

// A band combination (kRfcNoBand past its carriers) and the PLL selection
// entry it uses.
struct rfc_pll_sel_search_key_type {
  uint16_t bands[kRfcMaxComponentCarriers];
  uint16_t entry;
  uint16_t carriers;
};

// The PLL of each component carrier.
struct rfc_pll_sel_entry_type {
  uint8_t pll[kRfcMaxComponentCarriers];
  uint8_t vco;
  uint8_t divider;
};

// One technology's search keys for one number of component carriers.
struct rfc_pll_sel_key_set_type {
  uint32_t carriers;
  const uint32_t* count;  // the key table's "_num"
  const rfc_pll_sel_search_key_type* keys;
};

using rfc_pll_sel_tbls_info_type = rfc_list16<rfc_pll_sel_key_set_type>;

// The selection tables per combination kind, in this order.
constexpr size_t kRfcPllSelKindCount = 10;
constexpr const char* kRfcPllSelKinds[kRfcPllSelKindCount] = {"lte",
                                                              "lte_nr5g",
                                                              "nr5g",
                                                              "nr5g_nr5g",
                                                              "nr5g_dsda",
                                                              "nr5g_lte_dsda",
                                                              "nr5g_dual_uplink",
                                                              "nr5g_switched_uplink",
                                                              "srs_cs_nr5g",
                                                              "wcdma"};

struct rfc_ca_pll_sel_tbls_info_type {
  const rfc_pll_sel_tbls_info_type* kinds[kRfcPllSelKindCount];
};

struct rfc_ca_pll_sel_info_type {
  const rfc_ca_pll_sel_tbls_info_type* tables;
  rfc_list16<rfc_pll_sel_entry_type> lte_entries;
  rfc_list16<rfc_pll_sel_entry_type> lte_nr5g_entries;
  rfc_list16<rfc_pll_sel_entry_type> nr5g_entries;
};

// ---- Radio resources -----------------------------------------------------------------------

// Simultaneous radio resources of one band.
struct rfc_sr_rsrc_type {
  uint16_t band;
  uint8_t rx_chains;
  uint8_t tx_chains;
  uint8_t pll;
  uint8_t rfm_device;
  uint16_t flags;
};

using rfc_sr_rsrc_tbl_type = rfc_list16<rfc_sr_rsrc_type>;

struct rfc_sr_rsrc_tbls_type {
  const rfc_sr_rsrc_tbl_type* lte;
  const rfc_sr_rsrc_tbl_type* nr5g;
  const rfc_sr_rsrc_tbl_type* wcdma;
};

// The resource indices one band may use.
struct rfc_rsrc_indices_type {
  uint16_t band;
  uint8_t first;
  uint8_t count;
};

struct rfc_rsrc_indices_maps_info_type {
  const rfc_rsrc_indices_type* indices;
  uint32_t index_count;
  const rfc_list16<uint8_t>* maps_2radio;  // null where not used
  const rfc_list16<uint8_t>* maps_3radio;
};

struct rfc_rsrc_indices_map_tbl_type {
  const rfc_rsrc_indices_maps_info_type* lte;
  const rfc_rsrc_indices_maps_info_type* nr5g;
  const rfc_rsrc_indices_maps_info_type* wcdma;
};

// ---- Band combinations and band groups ------------------------------------------------------

// Carrier-aggregation capability of one band.
struct rfc_band_ca_info_type {
  uint16_t technology;
  uint16_t band;
  uint8_t max_carriers;
  uint8_t bw_classes;  // bit n: bandwidth class 'A' + n
  uint16_t rsrc_index;
};

// The word every combination table carries before the antenna table.
constexpr uint32_t kRfcComboTableWord = 0x56;

struct rfc_combos_info_type {
  const rfc_band_ca_info_type* bands;
  uint32_t band_count;
  const uint32_t* env_bmap;
  const uint32_t* sim_rxtx_bmap;
  uint32_t word;                                         // kRfcComboTableWord
  const rf_endc_band_combo_antenna_type* antenna_table;  // the host's; null for LTE alone
};

struct rfc_band_pair_type {
  uint16_t technology_first;
  uint16_t band_first;
  uint16_t technology_second;
  uint16_t band_second;
};

struct rfc_band_group_type {
  uint16_t group;
  uint16_t technology;
  uint16_t band_count;
  uint16_t bands[4];  // kRfcNoBand past band_count
  uint16_t reserved;
};

struct rfc_bg_info_tbl_type {
  uint32_t count;
  const rfc_band_group_type* groups;
};

struct rfc_nr_band_group_type {
  uint16_t band;
  uint16_t group;
};

struct rfc_nr5g_band_info_type {
  uint16_t band;
  uint8_t scs_khz_div15;  // subcarrier spacing / 15 kHz
  uint8_t downlink_only;
  uint32_t max_bandwidth_mhz;
};

struct rfc_bands_info_table_type {
  const rfc_list16<rfc_nr5g_band_info_type>* nr5g_bands;
  const rfc_nr_band_group_type* nr_band_groups;
  uint32_t nr_band_group_count;
  const rfc_bg_info_tbl_type* band_groups;
};

// One band/bandwidth-class combination, unused places kRfcNoBand and 0.
struct rfc_band_bw_class_combo_type {
  uint16_t bands[4];
  char bw_classes[4];
};

struct rfc_rrc_ca_table_type {
  uint16_t count;
  uint16_t count_again;
  const rfc_band_bw_class_combo_type* combos;
};

struct rfc_ibw_dlp_map_idx_type {
  uint16_t band;
  uint16_t dlp_index;
};

struct rfc_ibw_dlp_map_idx_table_type {
  const rfc_ibw_dlp_map_idx_type* rows;
  const uint32_t* count;  // the rows' "_num"
};

// Bit n of word n / 32: NR band n is supported.
struct rfc_nr_bands_bitmask_type {
  uint32_t words[8];
};

// ---- Antenna rules ------------------------------------------------------------------------

struct rfc_asp_pair_type {
  uint16_t first;
  uint16_t second;
};

struct rfc_asp_conflict_matrix_type {
  uint32_t count;
  const rfc_asp_pair_type* pairs;
};

struct rfc_ant_path_sel_type {
  uint16_t sig_path;
  uint16_t ant_switch_path;
  uint8_t antenna;
  uint8_t priority;
  uint16_t reserved;
};

// One technology's rows of the antenna path selection table.
struct rfc_ant_sel_tbl_type {
  uint32_t technology;
  uint16_t count;
  uint16_t count_again;
  const rfc_ant_path_sel_type* rows;
};

struct rfc_ant_sel_tbl_idx_mapping_type {
  uint16_t technology;
  uint16_t band;
  uint16_t table;      // index into the selection table list
  uint16_t first_row;  // within that table
};

struct rfc_detune_path_type {
  uint16_t sig_path;
  uint8_t antenna;
  uint8_t code;
};

struct rfc_ant_detune_info_type {
  uint32_t count;
  const rfc_detune_path_type* paths;
};

// ---- Concurrency rules -------------------------------------------------------------------------

struct rfc_sig_path_pair_type {
  uint16_t first;
  uint16_t second;
};

struct rfc_tx_hopping_row_type {
  uint16_t tx_paths[2];
  uint16_t rx_paths[2];
};

struct rfc_tx_hopping_info_type {
  uint16_t count;
  uint16_t count_again;
  const rfc_tx_hopping_row_type* rows;
};

struct rfc_mitigation_type {
  uint16_t aggressor;  // signal paths
  uint16_t victim;
  uint32_t action;
};

struct rfc_mitigation_list_info_type {
  uint32_t version;  // 1
  const rfc_list16<rfc_mitigation_type>* list;
};
