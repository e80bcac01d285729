// The common card object's getters that check arguments or select: versions,
// the calibration database, properties, signals, GPIOs, the transceiver
// signal tables and the antenna-switch-path combinations.
//
// Out-pointers the host leaves null are refused with 0 where the getter would
// otherwise write through them; a valid request is answered unchanged.
#include <algorithm>
#include <iterator>

#include "module/card_template.h"
#include "module/card_trace.h"

namespace {

struct VersionText {
  const char* text;
  // get_ver_info passes this on as it is, so a caller wanting the string length subtracts one.
  unsigned int length;  // with the terminating NUL
};

// Indexed by version type.
constexpr VersionText kVersionTexts[] = {
    {card_tables::version_text, sizeof card_tables::version_text},
    {card_tables::version_empty_text, sizeof card_tables::version_empty_text},
    {card_tables::version_revision_text, sizeof card_tables::version_revision_text},
    {card_tables::version_hash, sizeof card_tables::version_hash},
};
// Both sizes include the NUL: 4 + 1 = 5 and 40 + 1 = 41. Generated tables with other text lengths
// stop the build here.
static_assert(sizeof card_tables::version_text == 5 && sizeof card_tables::version_hash == 41,
              "a 4-character version text and a 40-digit hash");

// The two flag bytes the host reads beside the calibration database id.
constexpr unsigned char kCalDbFlagA = 1;
constexpr unsigned char kCalDbFlagB = 0;

// Shared by the RFFE and GRFC getters. The result is the number of rows behind |out|, not a plain
// success flag, and 0 means that |out| was not written.
template <typename Row>
int select_sdr_table(const Row** out, rflm_rfc_enum_t selector, const Row* main_table,
                     int main_rows, const Row* end_only) {
  if (out == nullptr) return 0;
  if (selector == kRfcSdrTableMain) {
    *out = main_table;
    return main_rows;
  }
  // The end-only table is handed out as a single row, hence the fixed count of 1.
  if (selector == kRfcSdrTableEndOnly) {
    *out = end_only;
    return 1;
  }
  return 0;
}

}  // namespace

int RFC_CMN_AG::get_ver_info(unsigned char index, rfc_ver_type type, unsigned int& length,
                             const char** text) {
  // Cleared before any check, so every refusal reports length 0.
  length = 0;
  if (index != 0) return 0;
  const auto selected = static_cast<uint32_t>(type);
  // The type is compared as unsigned, so a negative value becomes large and is refused too. With
  // four texts, types 0 to 3 pass and 4 is traced and refused.
  if (selected >= std::size(kVersionTexts)) {
    card_trace::write(card_trace::kUnsupportedVersionType, selected);
    card_trace::write(card_trace::kVersionTruncated);
    return 0;
  }
  if (text == nullptr) return 0;
  *text = kVersionTexts[selected].text;
  length = kVersionTexts[selected].length;
  return 1;
}

int RFC_CMN_AG::get_cal_db_info(unsigned int& length, const char** id, unsigned char* a,
                                unsigned char* b) {
  // All three pointers are checked before the first write, so a refusal leaves every output,
  // |length| included, as the caller had it.
  if (id == nullptr || a == nullptr || b == nullptr) return 0;
  *id = card_tables::cal_db_id;
  length = sizeof card_tables::cal_db_id;
  *a = kCalDbFlagA;
  *b = kCalDbFlagB;
  return 1;
}

int RFC_CMN_AG::get_rffe_speeds_info(unsigned int bus, rfc_rffe_bus_clock_type** out) {
  if (out == nullptr) return 0;
  // The position of the bus in kRfcRffeClockBuses, not the bus number, indexes rffe_clocks. The
  // numbers have a gap between 1 and 32, so the list and the clock records must keep the same
  // order.
  const auto* found = std::find(std::begin(kRfcRffeClockBuses), std::end(kRfcRffeClockBuses), bus);
  if (found == std::end(kRfcRffeClockBuses)) return 0;
  *out = const_cast<rfc_rffe_bus_clock_type*>(
      &card_tables::cmn_properties->rffe_clocks[found - std::begin(kRfcRffeClockBuses)]);
  return 1;
}

int RFC_CMN_AG::get_cmn_properties(rfc_cmn_properties_type** out) {
  if (out == nullptr) return 0;
  *out = const_cast<rfc_cmn_properties_type*>(card_tables::cmn_properties);
  return 1;
}

int RFC_CMN_AG::get_logical_path_config(rfm_devices_configuration_type* out) {
  if (out == nullptr) {
    card_trace::write(card_trace::kInvalidDevicesContainer);
    return 0;
  }
  // Unlike the getters that hand out pointers, this one fills the caller's own object. memscpy
  // copies no more than the smaller of the two sizes, so neither side is overrun; if the source is
  // smaller, the tail of |out| keeps its old content.
  memscpy(out, sizeof *out, card_tables::logical_device_properties,
          sizeof *card_tables::logical_device_properties);
  return 1;
}

int RFC_CMN_AG::get_signals_info(rfc_signal_info_wrapper_type* wrapper) {
  // A null wrapper returns before the chip family is read and before the technology objects below
  // are requested.
  if (wrapper == nullptr) return 0;
  int result = 0;
  // Only this family has a signal table here. On any other, |rows| stays as the caller passed it
  // and the result is 0, but the instance requests below still run.
  if (ChipInfo_GetChipFamily() == kRfcChipFamilyCorvo) {
    wrapper->rows = card_tables::sig_info_corvo;
    wrapper->count = card_tables::kSignalCount;
    result = 1;
  }
  // The host takes this call as the moment the technology objects come
  // into being, on every chip family, in this order.
  rfc_lte_data* lte = RFC_LTE_AG::get_instance();
  rfc_nr5g_data* nr5g = RFC_NR5G_AG::get_instance();
  rfc_wcdma_data* wcdma = RFC_WCDMA_AG::get_instance();
  rfc_gsm_data* gsm = RFC_GSM_AG::get_instance();
  if (lte == nullptr || nr5g == nullptr || wcdma == nullptr || gsm == nullptr) wrapper->count = 0;
  return result;
}

int RFC_CMN_AG::get_gnss_gpio_info(rfcom_band_type_u band, const rfc_gnss_gpio_info_type** out) {
  // The family is the left operand, so it is read even when |out| is null.
  if (ChipInfo_GetChipFamily() != kRfcChipFamilyCorvo || out == nullptr) return 0;
  // Row keys are signed bytes, so the band is cut to 8 bits and reinterpreted before comparing:
  // 255 becomes -1. Without the cast, such a band could not equal a negative key.
  const auto key = static_cast<int8_t>(static_cast<uint8_t>(band.gnss_band));
  for (size_t i = 0; i < card_tables::kGnssGpioRows; ++i) {
    // The first row with a matching key wins; when none matches, |out| is left unwritten.
    if (card_tables::gnss_gpio_info[i].key == key) {
      *out = &card_tables::gnss_gpio_info[i];
      return 1;
    }
  }
  return 0;
}

int RFC_CMN_AG::get_coex_gpio_info(sys_band_class_e_type, const rfc_coex_gpio_info_type**) {
  // Read like every GPIO request's family, but no card has coexistence GPIOs.
  static_cast<void>(ChipInfo_GetChipFamily());
  return 0;
}

int RFC_CMN_AG::sdr_rffe_sig_info_table_get(const rfc_sdr_rffe_info_type** out,
                                            rflm_rfc_enum_t selector) {
  return select_sdr_table(out, selector, card_tables::sdr_rffe_sig_info, card_tables::kSdrRffeRows,
                          card_tables::sdr_rffe_end_sig_info);
}

int RFC_CMN_AG::sdr_grfc_sig_info_table_get(const rfc_sdr_grfc_info_type** out,
                                            rflm_rfc_enum_t selector) {
  return select_sdr_table(out, selector, card_tables::sdr_grfc_sig_info, card_tables::kSdrGrfcRows,
                          card_tables::sdr_grfc_end_sig_info);
}

int RFC_CMN_AG::get_phy_asp_list(unsigned short index, unsigned short** list,
                                 unsigned short* count) {
  // Valid indexes run from 0 to kAspCombinationRows - 1. The list handed out points into the table
  // row itself, so the caller must not free it, and only the first |count| entries belong to the
  // combination.
  if (index >= card_tables::kAspCombinationRows || list == nullptr || count == nullptr) return 0;
  const rfc_phy_asp_unique_combination_tbl_type& row =
      card_tables::phy_asp_unique_combination_tbl[index];
  *count = row.count;
  *list = const_cast<unsigned short*>(row.asps);
  return 1;
}

int RFC_CMN_AG::get_rfc_phy_asp_unique_combination_tbl(
    rfc_phy_asp_unique_combination_tbl_type** out) {
  if (out == nullptr) return 0;
  *out = const_cast<rfc_phy_asp_unique_combination_tbl_type*>(
      card_tables::phy_asp_unique_combination_tbl);
  // The row count doubles as the success value, so callers should take it as the table's length
  // rather than compare it with 1.
  return card_tables::kAspCombinationRows;
}

// Reports success without reading or writing either record, so whatever the caller put in them
// stands.
int RFC_CMN_AG::rfc_get_remapped_device_info(rfc_cal_device_remap_info_type*,
                                             rfc_cal_device_remap_info_type*) {
  return 1;
}

int RFC_CMN_AG::is_fbrx_override_enabled() {
  return 1;
}
