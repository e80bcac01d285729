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

class RFC_CMN_AG : public rfc_common_data {
 public:
  static rfc_common_data* get_instance();
  ~RFC_CMN_AG() override;

  int get_ant_switch_path_info(rfc_cfg_params_type* request,
                               const rfc_ant_switch_path_info_type** out) override;
  int path_cfg_data_get(rfc_data_request_type* request,
                        const rfc_sig_path_ag_data_type** out) override;
  int fbrx_cfg_data_get(unsigned long path, const rfc_fbrx_path_ag_data_type** out) override;
  const rfc_path_table_info_type* get_sig_path_table_cfg() override;
  const rfc_path_table_info_type* get_fbrx_path_table_cfg() override;
  const rfc_path_table_info_type* get_antenna_path_table_cfg() override;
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
