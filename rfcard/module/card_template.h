// The card template every RF card module is built from: the five card
// classes, the registration exports and the names that carry the card name.
//
// Each module compiles these sources with its own generated card_tables.h,
// which defines RFC_CARD (e.g. rfc_v09_eur) and the module's tables.  Class
// and export names are formed from RFC_CARD because the host, the trace texts
// and the type records name them that way (rfc_v09_eur_cmn_ag, ...).
#pragma once

#include "card_tables.h"
#include "rfcard/host/rfc_host.h"

#define RFC_PASTE_INNER(a, b) a##b
#define RFC_PASTE(a, b) RFC_PASTE_INNER(a, b)
#define RFC_NAME(suffix) RFC_PASTE(RFC_CARD, suffix)
#define RFC_TEXT_INNER(x) #x
#define RFC_TEXT(x) RFC_TEXT_INNER(x)
#define RFC_CARD_TEXT RFC_TEXT(RFC_CARD)

#define RFC_CMN_AG RFC_NAME(_cmn_ag)
#define RFC_LTE_AG RFC_NAME(_lte_ag)
#define RFC_NR5G_AG RFC_NAME(_nr5g_ag)
#define RFC_WCDMA_AG RFC_NAME(_wcdma_ag)
#define RFC_GSM_AG RFC_NAME(_gsm_ag)

// ---- Registration exports -----------------------------------------------------------
extern "C" {
int dm_register_so(void);
rfc_common_data* rfc_card_instance_get(void);
rfc_common_data* RFC_NAME(_cmn_ag_get_instance)(void);
int RFC_NAME(_init)(unsigned long);
int RFC_NAME(_deinit)(unsigned long);
int RFC_NAME(_resume)(unsigned long);
int RFC_NAME(_suspend)(unsigned long);
extern const dm_iface_type RFC_PASTE(idyn_iface_0_, RFC_CARD);
extern const dm_card_iface_type RFC_NAME(_card_iface_names);
extern const dm_module_descriptor_type RFC_PASTE(idyn_, RFC_CARD);

// Index of |path| in |table|'s rows, or 0xDEAD when the table lacks it.
uint16_t rfc_common_get_path_idx(const rfc_path_table_info_type* table, uint16_t path);
}

// ---- Card classes ------------------------------------------------------------------
// Each is a singleton kept in its base class's host instance pointer.
// get_instance returns that pointer when it is set (whatever class the
// object is), else creates the object through rfa::operator new and stores
// it; when the host's allocator refuses, nothing is stored and the result is
// null.  No lock: the host asks from one thread at a time.

//
// The common getters hand out pointers into the module's constant tables.
// Where the host's signature takes a non-const pointer (properties, the
// antenna-switch-path combinations) the host only reads through it.
class RFC_CMN_AG : public rfc_common_data {
 public:
  static rfc_common_data* get_instance();
  ~RFC_CMN_AG() override;

  // Path lookups (card_common.cpp).
  int get_ant_switch_path_info(rfc_cfg_params_type* request,
                               const rfc_ant_switch_path_info_type** out) override;
  int path_cfg_data_get(rfc_data_request_type* request,
                        const rfc_sig_path_ag_data_type** out) override;
  int fbrx_cfg_data_get(unsigned long path, const rfc_fbrx_path_ag_data_type** out) override;
  const rfc_path_table_info_type* get_sig_path_table_cfg() override;
  const rfc_path_table_info_type* get_fbrx_path_table_cfg() override;
  const rfc_path_table_info_type* get_antenna_path_table_cfg() override;

  // Versions, calibration, properties, signals and GPIOs (card_common_getters.cpp).
  int get_ver_info(unsigned char index, rfc_ver_type type, unsigned int& length,
                   const char** text) override;
  int get_cal_db_info(unsigned int& length, const char** id, unsigned char* a,
                      unsigned char* b) override;
  // The clock record of RFFE bus |bus| (0, 1 or 32 to 39) in the common
  // properties.  Not in the operation table: the host calls it by name.
  int get_rffe_speeds_info(unsigned int bus, rfc_rffe_bus_clock_type** out);
  int get_cmn_properties(rfc_cmn_properties_type** out) override;
  int get_logical_path_config(rfm_devices_configuration_type* out) override;
  int get_signals_info(rfc_signal_info_wrapper_type* wrapper) override;
  int get_gnss_gpio_info(rfcom_band_type_u band, const rfc_gnss_gpio_info_type** out) override;
  int get_coex_gpio_info(sys_band_class_e_type band, const rfc_coex_gpio_info_type** out) override;
  int sdr_rffe_sig_info_table_get(const rfc_sdr_rffe_info_type** out,
                                  rflm_rfc_enum_t selector) override;
  int sdr_grfc_sig_info_table_get(const rfc_sdr_grfc_info_type** out,
                                  rflm_rfc_enum_t selector) override;
  int get_phy_asp_list(unsigned short index, unsigned short** list, unsigned short* count) override;
  int get_rfc_phy_asp_unique_combination_tbl(
      rfc_phy_asp_unique_combination_tbl_type** out) override;
  int rfc_get_remapped_device_info(rfc_cal_device_remap_info_type* from,
                                   rfc_cal_device_remap_info_type* to) override;
  int is_fbrx_override_enabled() override;

  // Table getters (card_common_tables.cpp).
  const rfc_logical_device_info_type* get_logical_device_cfg() override;
  const rfc_phy_device_info_type* get_phy_device_cfg() override;
  const rfc_sig_path_info_type* get_sig_path_info_config() override;
  const rfc_ant_path_info_type* get_ant_path_info_config() override;
  const rfc_trx_info_list_type* get_trx_info_list() override;
  const rfc_ca_pll_sel_info_type* get_res_alloc_tbl(unsigned char index) override;
  const rfc_rrc_ca_table_type* get_rrc_ca_table(unsigned char index,
                                                unsigned char internal) override;
  const rfc_bands_info_table_type* get_band_info_rrc_table(unsigned char index) override;
  const rfc_ibw_dlp_map_idx_table_type* get_ibw_dlp_map_idx_tbl(unsigned char index) override;
  const rfc_rfm_device_tbl_info_type* get_rfm_device_tbl() override;
  const rfc_rfm_path_info_tbl_type* get_rfm_path_info_tbl() override;
  const uint8_t* get_tech_brisk_bitmask() override;
  const uint8_t* get_tech_trx_bitmask() override;
  const rfc_nr_bands_bitmask_type* get_nr_bands_bitmask_in_endc(unsigned char index) override;
  const rfc_nr_bands_bitmask_type* get_nr_bands_bitmask_in_sa(unsigned char index) override;
  const rfc_asp_conflict_matrix_type* get_asp_conflict_matrix() override;
  const rfc_ant_detune_info_type* get_ant_detune_info() override;
  const rfc_mitigation_list_info_type* get_mitigation_list_info() override;
  const rfc_tx_hopping_info_type* get_sc_tx_hopping_tbl() override;
};

class RFC_LTE_AG : public rfc_lte_data {
 public:
  static rfc_lte_data* get_instance();
  ~RFC_LTE_AG() override;

  int timing_cfg_data_get(rfc_cfg_params_type* request, rfc_timing_info_type** out) override;
  int band_split_cfg_data_get(rfc_cfg_params_type* request,
                              const rfc_band_split_info_type** out) override;
};

class RFC_NR5G_AG : public rfc_nr5g_data {
 public:
  static rfc_nr5g_data* get_instance();
  ~RFC_NR5G_AG() override;

  int band_split_cfg_data_get(rfc_cfg_params_type* request,
                              const rfc_sub_band_info_list_type** out) override;
  int timing_cfg_data_get(rfc_cfg_params_type* request, rfc_nr5g_timing_info_type** out) override;
};

class RFC_WCDMA_AG : public rfc_wcdma_data {
 public:
  static rfc_wcdma_data* get_instance();
  ~RFC_WCDMA_AG() override;

  int band_split_cfg_data_get(rfc_cfg_params_type* request,
                              const rfc_band_split_info_type** out) override;
  int get_wcdma_properties(rfc_wcdma_properties_type** out) override;
};

class RFC_GSM_AG : public rfc_gsm_data {
 public:
  static rfc_gsm_data* get_instance();
  ~RFC_GSM_AG() override;

  int band_split_cfg_data_get(rfc_cfg_params_type* request,
                              const rfc_band_split_info_type** out) override;
  int get_gsm_properties(rfc_gsm_properties_type** out) override;
};

namespace card_template {

// The singleton rule shared by every card class.
template <typename Card, typename Base>
Base* get_or_create(Base*& instance) {
  if (instance == nullptr) instance = new Card();  // null when rfa::operator new refuses
  return instance;
}

}  // namespace card_template
