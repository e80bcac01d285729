// Record types shared by the host stand-in, the card modules and their
// generated tables: the host's request records, the path tables and their
// records, band splits, sub-band lists and the technology property records.
//
// Records that hold pointers take their natural layout on the build's data
// model; the ILP32 sizes of the target are asserted where pointers are 4 bytes.
// Pointer-free records keep their exact bytes on every data model.
//
// The constants of these headers are plain constexpr (internal linkage), not
// inline: an inline variable a module uses becomes one symbol unique across
// every module loaded, which pins the first module in the process.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr bool kRfcIlp32 = sizeof(void*) == 4;

// ---- Host request records ------------------------------------------------
// Only the fields the modules read are named; the rest of each record is the
// host's and stays opaque.  Only integers lie before the named fields, so the
// offsets hold on every data model.

// Path kind that path, timing and band-split requests carry.
constexpr uint8_t kRfcPathKindSignal = 9;

struct rfc_cfg_params_type {
  uint8_t host_header[4];
  uint8_t direction;  // 0 receive, 1 transmit
  uint8_t host_pad0[3];
  int32_t band;  // the technology's band enumeration (0-based)
  uint8_t path_kind;
  uint8_t host_words[23];
  uint8_t ant_switch_path;
  uint8_t host_tail[27];
};
static_assert(offsetof(rfc_cfg_params_type, direction) == 4);
static_assert(offsetof(rfc_cfg_params_type, band) == 8);
static_assert(offsetof(rfc_cfg_params_type, path_kind) == 12);
static_assert(offsetof(rfc_cfg_params_type, ant_switch_path) == 36);

struct rfc_data_request_type {
  uint8_t host_header[8];
  uint16_t sig_path;
  uint8_t host_words[12];
  uint8_t path_kind;
  uint8_t host_tail[9];
};
static_assert(offsetof(rfc_data_request_type, sig_path) == 8);
static_assert(offsetof(rfc_data_request_type, path_kind) == 22);

// ---- Lists -----------------------------------------------------------------
// A list header names its element count twice; the generated tables always
// write the same value in both.

template <typename Element>
struct rfc_list16 {
  uint16_t count;
  uint16_t count_again;
  const Element* items;
};

template <typename Element>
struct rfc_list32 {
  uint32_t count;
  uint32_t count_again;
  const Element* items;
};

// ---- Path tables -------------------------------------------------------------

// Returned by the path lookup when a path number is absent.
constexpr uint16_t kRfcPathIndexNone = 0xDEAD;

struct rfc_path_row_type {
  uint16_t path;  // strictly ascending within a table
  uint16_t zero;
  const void* record;  // the table's record type
};

struct rfc_path_table_info_type {
  uint16_t count;
  uint16_t count_again;
  const rfc_path_row_type* rows;
};

struct rfc_ant_switch_path_info_type {
  uint8_t asp;  // the path number the row is keyed by
  uint8_t antenna;
  uint8_t switch_device;
  uint8_t switch_port;
  const uint16_t* entries;  // switch settings, |entry_count| of them
  uint32_t entry_count;
};

// One transceiver, front-end or antenna device that a signal path drives.
struct rfc_device_entry_type {
  uint32_t technology;
  uint16_t band;
  uint8_t rfm_device;
  uint8_t physical_device;
  uint8_t instance;
  uint8_t port;
  uint8_t direction;
  uint8_t reserved[9];  // 0xFF
  rfc_list32<uint32_t> settings;
  rfc_list32<uint32_t> timings;
};

struct rfc_sig_path_ag_data_type {
  uint32_t sig_path;  // the path number the row is keyed by
  uint32_t technology;
  uint32_t band;
  uint32_t rfm_device;
  uint8_t direction;
  uint8_t ant_switch_path;
  uint8_t fill8[2];      // 0xFF
  uint16_t fbrx_path;    // 0xFFFF for receive paths
  uint16_t fill16[5];    // 0xFFFF
  uint8_t reserved[12];  // 0xFF
  rfc_list32<rfc_device_entry_type> devices;
  rfc_list32<uint32_t> config_words;
};

struct rfc_fbrx_entry_type {
  uint8_t rfm_device;
  uint8_t physical_device;
  uint8_t port;
  uint8_t gain_state;
};

struct rfc_fbrx_path_ag_data_type {
  uint32_t count;
  uint32_t count_again;
  const rfc_fbrx_entry_type* entries;
};

// ---- Band split and sub-band lists --------------------------------------------

struct rfc_band_split_row_type {
  int32_t low_channel;
  int32_t high_channel;
  int32_t split_index;
  int32_t unused;  // -1
  int32_t bandwidth_index;
  int32_t end_marker;  // 255
};

using rfc_band_split_info_type = rfc_list32<rfc_band_split_row_type>;

struct rfc_sub_band_info_type {
  uint32_t sub_band;
  uint32_t low_khz;
  uint32_t high_khz;
};

using rfc_sub_band_info_list_type = rfc_list16<rfc_sub_band_info_type>;

// ---- Technology property records (zero-filled in every module) ----------------

struct rfc_wcdma_properties_type {
  uint32_t words[2];
};

struct rfc_gsm_properties_type {
  uint32_t words[3];
};

// ---- Chip timing records (the host's, handed out by address) -------------------

struct rfc_timing_info_type {
  int32_t tx_advance_ns;
  int32_t rx_settle_ns;
};

struct rfc_nr5g_timing_info_type {
  int32_t tx_advance_ns;
  int32_t rx_settle_ns;
  int32_t srs_guard_ns;
};

// ---- The host's band-combination antenna table (its address only) ---------------

struct rf_endc_band_combo_antenna_type {
  uint32_t rows;
  uint32_t antennas[8];
};

// ---- Exact sizes ----------------------------------------------------------------
static_assert(sizeof(rfc_cfg_params_type) == 64);
static_assert(sizeof(rfc_data_request_type) == 32);
static_assert(sizeof(rfc_band_split_row_type) == 24);
static_assert(sizeof(rfc_sub_band_info_type) == 12);
static_assert(sizeof(rfc_wcdma_properties_type) == 8);
static_assert(sizeof(rfc_gsm_properties_type) == 12);
static_assert(!kRfcIlp32 || sizeof(rfc_path_table_info_type) == 8);
static_assert(!kRfcIlp32 || sizeof(rfc_path_row_type) == 8);
static_assert(!kRfcIlp32 || sizeof(rfc_ant_switch_path_info_type) == 12);
static_assert(!kRfcIlp32 || sizeof(rfc_sig_path_ag_data_type) == 68);
static_assert(!kRfcIlp32 || sizeof(rfc_device_entry_type) == 44);
static_assert(!kRfcIlp32 || sizeof(rfc_fbrx_path_ag_data_type) == 12);
static_assert(!kRfcIlp32 || sizeof(rfc_band_split_info_type) == 12);
static_assert(!kRfcIlp32 || sizeof(rfc_sub_band_info_list_type) == 8);
static_assert(offsetof(rfc_sig_path_ag_data_type, devices) == 44 + (kRfcIlp32 ? 0 : 4));
