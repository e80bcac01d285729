// The common card object's table getters: each hands out one generated
// table, the indexed ones only for index 0 (a card has one table set).
#include "module/card_template.h"

namespace {

// Table is deduced from the argument, so one helper serves the differently typed tables while each
// getter keeps its exact return type.
template <typename Table>
const Table* only_index_zero(unsigned char index, const Table* table) {
  // Any index other than 0 yields null, so callers of the indexed getters must check the result
  // before using it.
  return index == 0 ? table : nullptr;
}

}  // namespace

// The getters without an index cannot refuse: they return the address of the module's own table,
// which the caller borrows and must not free.
const rfc_logical_device_info_type* RFC_CMN_AG::get_logical_device_cfg() {
  return card_tables::logical_device_cfg;
}

const rfc_phy_device_info_type* RFC_CMN_AG::get_phy_device_cfg() {
  return card_tables::phy_device_cfg;
}

const rfc_sig_path_info_type* RFC_CMN_AG::get_sig_path_info_config() {
  return card_tables::sig_path_info;
}

const rfc_ant_path_info_type* RFC_CMN_AG::get_ant_path_info_config() {
  return card_tables::ant_path_info;
}

const rfc_trx_info_list_type* RFC_CMN_AG::get_trx_info_list() {
  return card_tables::trx_info_list;
}

const rfc_ca_pll_sel_info_type* RFC_CMN_AG::get_res_alloc_tbl(unsigned char index) {
  return only_index_zero(index, card_tables::res_alloc_tbl);
}

// Any nonzero |internal| selects the internal table, but the index still decides whether anything
// is returned: (0, 0) gives rrc_ca_table, (0, 5) gives rrc_ca_internal_table and (1, 5) gives
// null.
const rfc_rrc_ca_table_type* RFC_CMN_AG::get_rrc_ca_table(unsigned char index,
                                                          unsigned char internal) {
  return only_index_zero(
      index, internal != 0 ? card_tables::rrc_ca_internal_table : card_tables::rrc_ca_table);
}

const rfc_bands_info_table_type* RFC_CMN_AG::get_band_info_rrc_table(unsigned char index) {
  return only_index_zero(index, card_tables::bands_info_tbl);
}

const rfc_ibw_dlp_map_idx_table_type* RFC_CMN_AG::get_ibw_dlp_map_idx_tbl(unsigned char index) {
  return only_index_zero(index, card_tables::ibw_dlp_map_idx_tbl);
}

const rfc_rfm_device_tbl_info_type* RFC_CMN_AG::get_rfm_device_tbl() {
  return card_tables::rfm_device_tbl_info;
}

const rfc_rfm_path_info_tbl_type* RFC_CMN_AG::get_rfm_path_info_tbl() {
  return card_tables::rfm_path_info_tbl;
}

// Returned as a bare byte pointer with no length, so the caller has to know the size of the mask
// by other means. The same holds for the next getter.
const uint8_t* RFC_CMN_AG::get_tech_brisk_bitmask() {
  return card_tables::tech_brisk_bitmask;
}

const uint8_t* RFC_CMN_AG::get_tech_trx_bitmask() {
  return card_tables::tech_trx_bitmask;
}

// This getter and the next share a return type, so the compiler would not notice if their two
// tables were swapped.
const rfc_nr_bands_bitmask_type* RFC_CMN_AG::get_nr_bands_bitmask_in_endc(unsigned char index) {
  return only_index_zero(index, card_tables::nr_bands_in_endc);
}

const rfc_nr_bands_bitmask_type* RFC_CMN_AG::get_nr_bands_bitmask_in_sa(unsigned char index) {
  return only_index_zero(index, card_tables::nr_bands_in_sa);
}

const rfc_asp_conflict_matrix_type* RFC_CMN_AG::get_asp_conflict_matrix() {
  return card_tables::asp_conflict_matrix_with_num;
}

const rfc_ant_detune_info_type* RFC_CMN_AG::get_ant_detune_info() {
  return card_tables::ant_detune_info_with_num;
}

const rfc_mitigation_list_info_type* RFC_CMN_AG::get_mitigation_list_info() {
  return card_tables::mitigation_list_info_struct;
}

const rfc_tx_hopping_info_type* RFC_CMN_AG::get_sc_tx_hopping_tbl() {
  return card_tables::tx_hopping_2rx_2tx_info_tbl;
}
