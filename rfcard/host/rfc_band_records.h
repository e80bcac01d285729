// Band records: the technology list behind get_rfm_path_info_tbl, the band
// records of each technology, and what a band record links to (receive and
// transmit path rows, the seven calibration entry lists, the LNA gain-state
// chain).
//
// Records that hold pointers take their natural layout on the build's data
// model; the ILP32 sizes of the target are asserted where pointers are 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rfcard/host/rfc_records.h"

// Technology slots of the technology list, in list order.
constexpr size_t kRfcTechSlotCount = 9;
constexpr const char* kRfcTechSlots[kRfcTechSlotCount] = {
    "cdma", "gsm", "lte", "tdscdma", "wcdma", "wlan", "nr5g", "gnss", "bt"};

// Calibration entry kinds, in the order of a band record's lists.
enum rfc_idc_cal_kind : uint32_t {
  RFC_IDC_CAL_TX_FD_RSB,
  RFC_IDC_CAL_RX_FD_RSB,
  RFC_IDC_CAL_JRF,
  RFC_IDC_CAL_IP2,
  RFC_IDC_CAL_ZIF_FD_RSB,
  RFC_IDC_CAL_CA,
  RFC_IDC_CAL_LOFT,
  RFC_IDC_CAL_KIND_COUNT
};
constexpr const char* kRfcIdcCalKindNames[RFC_IDC_CAL_KIND_COUNT] = {
    "tx_fd_rsb", "rx_fd_rsb", "jrf", "ip2", "zif_fd_rsb", "ca", "loft"};

// One receive or transmit path of a band.
struct rfc_band_path_row_type {
  uint32_t sig_path;
  uint32_t rfm_device;
  uint32_t carrier;  // component-carrier index the path serves
  uint32_t ant_switch_path;
  uint32_t fbrx_path;  // 0xFFFF for receive paths
  const rfc_sig_path_ag_data_type* path;
  uint32_t alternate_paths[8];    // 0xFFFFFFFF: none
  int32_t gain_offsets_db10[12];  // per LNA gain state, tenths of a dB
};

// One calibration entry.  Frequency-planned technologies (NR5G) carry
// frequency and sub-band arrays; the others name a channel.
struct rfc_idc_cal_entry_type {
  uint32_t technology;
  uint32_t band;
  uint32_t kind;  // rfc_idc_cal_kind
  uint32_t sig_path;
  uint32_t rfm_device;
  uint16_t freq_count;
  uint16_t sub_band_count;
  const uint32_t* freqs_khz;      // |freq_count| frequencies, or null
  const uint32_t* sub_bands;      // |sub_band_count| receive sub-band indices, or null
  const uint32_t* trx_sub_bands;  // the transceiver's sub-band indices, or null
  uint32_t channel;               // 0 where frequencies are given
  uint32_t reserved[2];
};

// LNA gain states of a band: one byte per state.
struct rfc_lna_gain_states_type {
  uint8_t zero;
  uint8_t count;
  uint8_t count_again;
  uint8_t zero_again;
  const uint8_t* states;
};

using rfc_lna_gain_state_info_type = rfc_list16<rfc_lna_gain_states_type>;

struct rfc_band_info_type {
  uint32_t technology;  // the card's technology number (8 LTE, 19 NR5G)
  uint32_t band_id;     // 0x400 plus the band's position in its technology's list
  uint32_t zero;
  rfc_list16<rfc_band_path_row_type> rx_paths;
  rfc_list16<rfc_band_path_row_type> rx_alternate_paths;  // empty
  rfc_list16<rfc_band_path_row_type> tx_paths;
  rfc_list16<rfc_band_path_row_type> tx_alternate_paths;  // empty
  rfc_list16<rfc_idc_cal_entry_type> idc_cal[RFC_IDC_CAL_KIND_COUNT];
  const rfc_lna_gain_state_info_type* lna_gain_states;
};

constexpr uint32_t kRfcBandIdBase = 0x400;

using rfc_tech_band_list_type = rfc_list16<rfc_band_info_type>;

struct rfc_rfm_path_info_tbl_type {
  uint32_t version;  // 1
  const rfc_tech_band_list_type* techs[kRfcTechSlotCount];
};

static_assert(!kRfcIlp32 || sizeof(rfc_band_path_row_type) == 104);
static_assert(!kRfcIlp32 || sizeof(rfc_idc_cal_entry_type) == 48);
static_assert(!kRfcIlp32 || sizeof(rfc_lna_gain_states_type) == 8);
static_assert(!kRfcIlp32 || sizeof(rfc_lna_gain_state_info_type) == 8);
static_assert(!kRfcIlp32 || sizeof(rfc_band_info_type) == 104);
static_assert(!kRfcIlp32 || offsetof(rfc_band_info_type, rx_paths) == 12);
static_assert(!kRfcIlp32 || offsetof(rfc_band_info_type, tx_paths) == 28);
static_assert(!kRfcIlp32 || offsetof(rfc_band_info_type, idc_cal) == 44);
static_assert(!kRfcIlp32 || offsetof(rfc_band_info_type, lna_gain_states) == 100);
static_assert(!kRfcIlp32 || sizeof(rfc_tech_band_list_type) == 8);
static_assert(!kRfcIlp32 || sizeof(rfc_rfm_path_info_tbl_type) == 40);
