// The host image's RF interface, as the card modules see it: the module
// manager, the RF allocator, the five card base classes with their static
// instance pointers, chip identity, the message trace and the host tables.
//
// A module resolves every one of these names from the executable that loads
// it; the stand-in in this folder defines them (rfc_host.cpp) for rfhost and
// the RF tests.  The base classes declare their virtual operations in the
// slot order of the card interface: the destructor first (slots 0 and 1),
// then one slot per declaration, so overrides in the card classes keep these
// positions.  Operations left to the base answer 0 or null.
//
// Context: the modules take no locks; the host serialises its calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rfcard/host/rfc_band_records.h"
#include "rfcard/host/rfc_ca_records.h"
#include "rfcard/host/rfc_card_records.h"
#include "rfcard/host/rfc_records.h"

// ---- Module manager -------------------------------------------------------------

using rfc_lifecycle_fn = int (*)(unsigned long);

// The four lifecycle entries of a module, in this order.
struct dm_iface_type {
  rfc_lifecycle_fn init;
  rfc_lifecycle_fn deinit;
  rfc_lifecycle_fn resume;
  rfc_lifecycle_fn suspend;
};

class rfc_common_data;
using rfc_card_instance_fn = rfc_common_data* (*)();

// A module's card interface: its one entry hands out the common card object.
struct dm_card_iface_type {
  rfc_card_instance_fn rfc_card_instance_get;
};

struct dm_module_descriptor_type {
  const dm_iface_type* iface;
  const dm_card_iface_type* card_iface;
};

// Message-trace handle record: the low 4 bits of byte 3 and the word at
// offset 4 go into each trace call.
struct rf_msg_handle_type {
  uint8_t bytes[4];
  uint32_t word;
};
static_assert(offsetof(rf_msg_handle_type, word) == 4);

extern "C" {

// Registers |descriptor| with the module manager; |kind| is 0 for RF cards.
// Returns the manager's result, which the module passes back unchanged.
int dmm_register_dm(int kind, const dm_module_descriptor_type* descriptor);

// The chip family number: 138 corvo, 148 vantoro.
uint32_t ChipInfo_GetChipFamily(void);

// The calling thread's id (traced as "%03x").  The stand-in answers the id
// set through rfhost_sim::set_thread_id, so that trace lines are reproducible.
uint32_t velo_thread_get_id(void);

// One-word and two-word trace calls: |flags| is 0x14 or 0x15 ORed with the
// handle's byte-3 nibble shifted left by 8, |handle_word| the handle's word.
void mtrace_type1_var_wb_ind_lowmem_2(const char* format, uint32_t thread_id, uint32_t flags,
                                      uint32_t handle_word);
void mtrace_type1_var_wb_ind_lowmem_3(const char* format, uint32_t thread_id, uint32_t argument,
                                      uint32_t flags, uint32_t handle_word);

// Nonzero while the host initialises RF; selects the initialisation handle.
extern uint8_t rf_initialization_api_status;
extern rf_msg_handle_type* rfdevice_rfc_init_message_handle;
extern rf_msg_handle_type* rfdevice_rfc_message_handle;

// Chip timing tables, handed out by address.
extern rfc_timing_info_type rfc_zel_timing_info_corvo;
extern rfc_timing_info_type rfc_zel_timing_info_vantoro;
extern rfc_nr5g_timing_info_type rfc_zel_nr5g_timing_info_corvo;
extern rfc_nr5g_timing_info_type rfc_zel_nr5g_timing_info_vantoro;

// The band-combination antenna table the NR5G combination tables point at.
extern const rf_endc_band_combo_antenna_type rf_endc_band_combo_antenna_table;

// Copies min(|dst_size|, |src_size|) bytes and returns that count.
size_t memscpy(void* dst, size_t dst_size, const void* src, size_t src_size);

}  // extern "C"

constexpr uint32_t kRfcChipFamilyCorvo = 138;
constexpr uint32_t kRfcChipFamilyVantoro = 148;

// ---- Request types of the common getters ----------------------------------------------

// Opaque to the cards: the remapping getter answers without reading it.
struct rfc_cal_device_remap_info_type;

union rfcom_band_type_u {
  int32_t lte_band;
  int32_t nr5g_band;
  int32_t gnss_band;
};
enum sys_band_class_e_type : int32_t {};
enum rflm_rfc_enum_t : int32_t {};
enum rfc_ver_type : int32_t {};

// ---- RF allocator ---------------------------------------------------------------

// Root of the card base classes: every card object is allocated and freed
// through the host's RF heap.  operator new returns null when the heap is
// exhausted (it never throws), so a failed allocation constructs nothing.
class rfa {
 public:
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* object) noexcept;
};

// ---- Card base classes ------------------------------------------------------------

class rfc_common_data : public rfa {
 public:
  static rfc_common_data* rfc_common_data_ptr;

  rfc_common_data();
  virtual ~rfc_common_data();
  virtual int get_signals_info(rfc_signal_info_wrapper_type* wrapper);  // 2
  virtual int get_gnss_gpio_info(rfcom_band_type_u band, const rfc_gnss_gpio_info_type** out);
  virtual int get_coex_gpio_info(sys_band_class_e_type band, const rfc_coex_gpio_info_type** out);
  virtual int sdr_rffe_sig_info_table_get(const rfc_sdr_rffe_info_type** out,
                                          rflm_rfc_enum_t selector);
  virtual int sdr_grfc_sig_info_table_get(const rfc_sdr_grfc_info_type** out,
                                          rflm_rfc_enum_t selector);
  virtual int blank_grfc_sig_info_table_get(const rfc_sdr_grfc_info_type** out);  // 7
  virtual const rfc_logical_device_info_type* get_logical_device_cfg();
  virtual const rfc_phy_device_info_type* get_phy_device_cfg();
  virtual const rfc_sig_path_info_type* get_sig_path_info_config();  // 10
  virtual const rfc_ant_path_info_type* get_ant_path_info_config();
  virtual const void* get_rfcard_data();
  virtual int get_logical_path_config(rfm_devices_configuration_type* out);
  virtual int get_cmn_properties(rfc_cmn_properties_type** out);
  virtual const void* get_alt_path_selection_tbl();  // 15
  virtual const void* get_irat_alt_path_selection_tbl();
  virtual const void* get_asd_device_info();
  virtual int get_ant_switch_path_info(rfc_cfg_params_type* request,
                                       const rfc_ant_switch_path_info_type** out);
  virtual const void* unique_path_table_get();
  virtual int path_cfg_data_get(rfc_data_request_type* request,  // 20
                                const rfc_sig_path_ag_data_type** out);
  virtual int fbrx_cfg_data_get(unsigned long path, const rfc_fbrx_path_ag_data_type** out);
  virtual const void* rx_il_data_get();
  virtual int rfc_cmw_data_get_rfcard_type();
  virtual const void* get_aggressor_device_associations();
  virtual int get_phy_asp_list(unsigned short index, unsigned short** list,  // 25
                               unsigned short* count);
  virtual int get_rfc_phy_asp_unique_combination_tbl(rfc_phy_asp_unique_combination_tbl_type** out);
  virtual int rfc_get_remapped_device_info(rfc_cal_device_remap_info_type* from,
                                           rfc_cal_device_remap_info_type* to);
  virtual const rfc_path_table_info_type* get_sig_path_table_cfg();
  virtual const rfc_path_table_info_type* get_fbrx_path_table_cfg();
  virtual const rfc_path_table_info_type* get_antenna_path_table_cfg();  // 30
  virtual const rfc_trx_info_list_type* get_trx_info_list();
  virtual const void* get_cv2x_init_path_cfg();
  virtual int init_res_alloc_tbl();
  virtual const rfc_ca_pll_sel_info_type* get_res_alloc_tbl(unsigned char index);
  virtual const rfc_rrc_ca_table_type* get_rrc_ca_table(unsigned char index,  // 35
                                                        unsigned char internal);
  virtual const rfc_bands_info_table_type* get_band_info_rrc_table(unsigned char index);
  virtual const rfc_ibw_dlp_map_idx_table_type* get_ibw_dlp_map_idx_tbl(unsigned char index);
  virtual const rfc_rfm_device_tbl_info_type* get_rfm_device_tbl();
  virtual const rfc_rfm_path_info_tbl_type* get_rfm_path_info_tbl();
  virtual int get_cal_db_info(unsigned int& length, const char** id, unsigned char* a,  // 40
                              unsigned char* b);
  virtual const uint8_t* get_tech_brisk_bitmask();
  virtual const uint8_t* get_tech_trx_bitmask();
  virtual int is_fbrx_override_enabled();
  virtual const rfc_nr_bands_bitmask_type* get_nr_bands_bitmask_in_endc(unsigned char index);
  virtual const rfc_nr_bands_bitmask_type* get_nr_bands_bitmask_in_sa(unsigned char index);  // 45
  virtual int get_ver_info(unsigned char index, rfc_ver_type type, unsigned int& length,
                           const char** text);
  virtual const rfc_asp_conflict_matrix_type* get_asp_conflict_matrix();
  virtual const rfc_ant_detune_info_type* get_ant_detune_info();
  virtual const rfc_mitigation_list_info_type* get_mitigation_list_info();
  virtual const rfc_tx_hopping_info_type* get_sc_tx_hopping_tbl();  // 50

 protected:
  uint32_t base_word_;
};

class rfc_lte_data : public rfa {
 public:
  static rfc_lte_data* rfc_lte_data_ptr;

  rfc_lte_data();
  virtual ~rfc_lte_data();
  virtual const void* sig_cfg_data_get(rfc_cfg_params_type* request);  // 2
  virtual const void* devices_cfg_data_get(rfc_cfg_params_type* request);
  virtual int timing_cfg_data_get(rfc_cfg_params_type* request, rfc_timing_info_type** out);
  virtual int band_split_cfg_data_get(rfc_cfg_params_type* request,  // 5
                                      const rfc_band_split_info_type** out);
  virtual const void* ca_scell_log_path_swap_data_get(rfc_cfg_params_type* request);
  virtual const void* get_rfcard_data();
  virtual const void* get_lte_properties();
  virtual const void* get_lte_srs_grouping_properties();
  virtual const void* unique_path_table_get();  // 10
};

class rfc_nr5g_data : public rfa {
 public:
  static rfc_nr5g_data* rfc_nr5g_data_ptr;

  rfc_nr5g_data();
  virtual ~rfc_nr5g_data();
  virtual int band_split_cfg_data_get(rfc_cfg_params_type* request,  // 2
                                      const rfc_sub_band_info_list_type** out);
  virtual int timing_cfg_data_get(rfc_cfg_params_type* request, rfc_nr5g_timing_info_type** out);
};

class rfc_wcdma_data : public rfa {
 public:
  static rfc_wcdma_data* rfc_wcdma_data_ptr;

  rfc_wcdma_data();
  virtual ~rfc_wcdma_data();
  virtual const void* sig_cfg_data_get(rfc_cfg_params_type* request);  // 2
  virtual const void* devices_cfg_data_get(rfc_cfg_params_type* request);
  virtual int band_split_cfg_data_get(rfc_cfg_params_type* request,
                                      const rfc_band_split_info_type** out);
  virtual int get_wcdma_properties(rfc_wcdma_properties_type** out);  // 5
  virtual const void* get_rfcard_data();
  virtual const void* unique_path_table_get();
};

class rfc_gsm_data : public rfa {
 public:
  static rfc_gsm_data* rfc_gsm_data_ptr;

  rfc_gsm_data();
  virtual ~rfc_gsm_data();
  virtual const void* sig_cfg_data_get(rfc_cfg_params_type* request);  // 2
  virtual const void* devices_cfg_data_get(rfc_cfg_params_type* request);
  virtual int band_split_cfg_data_get(rfc_cfg_params_type* request,
                                      const rfc_band_split_info_type** out);
  virtual int get_gsm_properties(rfc_gsm_properties_type** out);  // 5
  virtual const void* get_rfcard_data();
  virtual const void* unique_path_table_get();
};
