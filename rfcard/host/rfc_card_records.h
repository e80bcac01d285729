// Records the common card object hands out besides paths and bands: common
// and logical-device properties, signals and GPIOs, the transceiver RFFE and
// GRFC signal tables, the physical antenna-switch-path combinations, the
// transceiver list and the device tables.
//
// Pointer-free records keep their exact bytes on every data model; records
// that hold pointers take their natural layout, their ILP32 sizes asserted
// where pointers are 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rfcard/host/rfc_records.h"

// ---- Common properties -------------------------------------------------------------

// Clock setting of one RFFE bus.
struct rfc_rffe_bus_clock_type {
  uint8_t bus;
  uint8_t speed;
};

// The buses with a clock record, in record order.
constexpr size_t kRfcRffeClockCount = 10;
constexpr uint8_t kRfcRffeClockBuses[kRfcRffeClockCount] = {0, 1, 32, 33, 34, 35, 36, 37, 38, 39};

struct rfc_cmn_properties_type {
  uint32_t revision;
  uint32_t words[2];
  uint16_t flags;
  rfc_rffe_bus_clock_type rffe_clocks[kRfcRffeClockCount];
  uint8_t reserved[30];
  uint32_t last_word;
};
static_assert(sizeof(rfc_cmn_properties_type) == 68);
static_assert(offsetof(rfc_cmn_properties_type, rffe_clocks) == 14);
static_assert(offsetof(rfc_cmn_properties_type, last_word) == 64);

// The logical device configuration, copied out whole.
struct rfc_logical_device_properties_type {
  uint32_t rfm_device_mask;
  uint32_t max_concurrent;
  uint32_t reserved[2];
};
static_assert(sizeof(rfc_logical_device_properties_type) == 16);

// The host's container for the logical device configuration; the card
// fills its first 16 bytes, the rest is the host's.
struct rfm_devices_configuration_type {
  rfc_logical_device_properties_type card;
  uint32_t host_words[4];
};

// ---- Signals and GPIOs ---------------------------------------------------------------

struct rfc_signal_info_type {
  uint32_t signal;
  const char* name;
  uint16_t number;
  uint16_t unused;    // 0xFFFF
  uint32_t words[6];  // 2, 0, 3, 1, 0, 0
};
static_assert(!kRfcIlp32 || sizeof(rfc_signal_info_type) == 36);

// The host's signal request: the card sets the row count and the rows.
struct rfc_signal_info_wrapper_type {
  uint32_t host_word;
  uint8_t count;
  uint8_t host_pad[3];
  const rfc_signal_info_type* rows;
};
static_assert(offsetof(rfc_signal_info_wrapper_type, count) == 4);
static_assert(offsetof(rfc_signal_info_wrapper_type, rows) == 8);

struct rfc_gnss_gpio_info_type {
  uint32_t signal;
  uint32_t words[7];
  int8_t key;  // matched against the low byte of the requested band
  uint8_t pad[3];
};
static_assert(sizeof(rfc_gnss_gpio_info_type) == 36);
static_assert(offsetof(rfc_gnss_gpio_info_type, key) == 32);

// No card answers coexistence GPIO requests; the record stays the host's.
struct rfc_coex_gpio_info_type;

// ---- Transceiver RFFE and GRFC signal tables ---------------------------------------------

struct rfc_sdr_rffe_info_type {
  uint32_t index;
  uint32_t kind;
  uint32_t value;
};
static_assert(sizeof(rfc_sdr_rffe_info_type) == 12);
constexpr rfc_sdr_rffe_info_type kRfcSdrRffeEndRow = {0xFFFF, 0xFFFFFFFF, 0};

struct rfc_sdr_grfc_info_type {
  uint32_t signal;
  uint32_t words[4];
};
static_assert(sizeof(rfc_sdr_grfc_info_type) == 20);
constexpr rfc_sdr_grfc_info_type kRfcSdrGrfcEndRow = {0xFFFF, {0x52465357, 0, 0xFFFFFFFF, 0}};

// Table selectors of the transceiver signal getters.
constexpr int32_t kRfcSdrTableMain = 1;
constexpr int32_t kRfcSdrTableEndOnly = 2;

// ---- Physical antenna-switch-path combinations -----------------------------------------

struct rfc_phy_asp_unique_combination_tbl_type {
  uint16_t count;
  uint16_t count_again;
  const uint16_t* asps;  // antenna-switch path numbers
};
static_assert(!kRfcIlp32 || sizeof(rfc_phy_asp_unique_combination_tbl_type) == 8);

// ---- Devices ----------------------------------------------------------------------------

enum rfc_phy_device_kind : uint8_t {
  RFC_PHY_DEVICE_TRANSCEIVER,
  RFC_PHY_DEVICE_PA,
  RFC_PHY_DEVICE_LNA,
  RFC_PHY_DEVICE_SWITCH,
  RFC_PHY_DEVICE_TUNER
};

struct rfc_phy_device_type {
  uint32_t id;
  uint8_t kind;  // rfc_phy_device_kind
  uint8_t bus;
  uint8_t usid;
  uint8_t instance;
};

struct rfc_phy_device_info_type {
  uint16_t count;
  uint16_t count_again;
  const rfc_phy_device_type* devices;
};

// Capability bits of an RFM device.
constexpr uint32_t kRfcRfmDeviceReceive = 0x1;
constexpr uint32_t kRfcRfmDeviceTransmit = 0x2;
constexpr uint32_t kRfcRfmDeviceFeedback = 0x4;

struct rfc_rfm_device_row_type {
  uint32_t rfm_device;
  uint32_t capability;
  uint32_t antenna;
};
static_assert(sizeof(rfc_rfm_device_row_type) == 12);

struct rfc_rfm_device_tbl_info_type {
  uint32_t count;
  const rfc_rfm_device_row_type* rows;
};

// An RFM device and the physical device behind it.
struct rfc_logical_device_type {
  uint32_t rfm_device;
  uint32_t phy_device;
  uint32_t capability;
};

struct rfc_logical_device_info_type {
  uint16_t count;
  uint16_t count_again;
  const rfc_logical_device_type* devices;
};

struct rfc_trx_info_type {
  uint32_t phy_device;
  uint32_t chip_id;
  uint8_t bus;
  uint8_t usid;
  uint16_t revision;
};

struct rfc_trx_info_list_type {
  uint32_t count;  // 1
  const rfc_trx_info_type* trx;
};

// ---- Path-table summaries -------------------------------------------------------------------

struct rfc_sig_path_info_type {
  const rfc_path_table_info_type* sig_paths;
  const rfc_path_table_info_type* fbrx_paths;
  uint32_t bands;
};

struct rfc_ant_path_info_type {
  const rfc_path_table_info_type* ant_switch_paths;
  uint32_t antennas;
  uint32_t switches;
};

// Technologies in the order of the technology bitmasks.
constexpr size_t kRfcTechBitmaskSize = 12;
