// The LTE, NR5G, WCDMA and GSM card objects: chip timing selection, band
// splits and the technology property records.
#include "module/card_template.h"

namespace {

// The last band (0-based enumeration) each technology has timing for.
constexpr int32_t kLteLastTimedBand = 66;
constexpr int32_t kNr5gLastTimedBand = 62;

constexpr uint8_t kDirectionTransmit = 1;

// One body for LTE and NR5G timing, the technology given by its tables.
template <typename Timing>
int select_timing(const rfc_cfg_params_type* request, Timing** out, int32_t last_band,
                  Timing* corvo, Timing* vantoro) {
  // The family is read before anything else, as the host expects of every timing request.
  const uint32_t family = ChipInfo_GetChipFamily();
  if (out == nullptr) return 0;
  *out = nullptr;
  if (request == nullptr || request->direction > kDirectionTransmit) return 0;
  if (request->path_kind != kRfcPathKindSignal && request->path_kind != 0) return 0;
  if (request->band > last_band) return 0;
  // An unknown family answers 1 with no table: the host reads that as "no
  // chip-specific timing".
  if (family == kRfcChipFamilyVantoro) *out = vantoro;
  if (family == kRfcChipFamilyCorvo) *out = corvo;
  return 1;
}

// The split tables a request band selects, per direction; null where the
// module has none (no receive split for LTE band 41; no transmit band-41
// split at all in hardware variants 11 and 12).
template <typename List>
struct BandSplit {
  int32_t band;
  const List* receive;
  const List* transmit;
};

// One body for LTE and NR5G band splits, the technology given by its rows.
template <typename List, size_t N>
int select_band_split(const rfc_cfg_params_type* request, const List** out,
                      const BandSplit<List> (&splits)[N]) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (request == nullptr || request->direction > kDirectionTransmit) return 0;
  for (const BandSplit<List>& split : splits) {
    if (split.band != request->band) continue;
    *out = request->direction == kDirectionTransmit ? split.transmit : split.receive;
    return *out != nullptr ? 1 : 0;
  }
  return 0;
}

// Band enumeration values of the split bands (0-based: B28 is 27).
constexpr BandSplit<rfc_band_split_info_type> kLteSplits[] = {
    {27, card_tables::rx_lte_b28_split, card_tables::tx_lte_b28_split},
    {40, nullptr, card_tables::tx_lte_b41_split},
};
constexpr BandSplit<rfc_sub_band_info_list_type> kNr5gSplits[] = {
    {13, card_tables::rx_nr5g_n28_split, card_tables::tx_nr5g_n28_split},
};

// WCDMA and GSM bands are never split.
int no_band_split(const rfc_band_split_info_type** out) {
  if (out != nullptr) *out = nullptr;
  return 0;
}

template <typename Record>
int hand_out(Record* record, Record** out) {
  if (out == nullptr) return 0;
  *out = record;
  return 1;
}

}  // namespace

// ---- LTE ---------------------------------------------------------------------------

rfc_lte_data* RFC_LTE_AG::get_instance() {
  return card_template::get_or_create<RFC_LTE_AG>(rfc_lte_data_ptr);
}

RFC_LTE_AG::~RFC_LTE_AG() = default;

int RFC_LTE_AG::timing_cfg_data_get(rfc_cfg_params_type* request, rfc_timing_info_type** out) {
  return select_timing(request, out, kLteLastTimedBand, &rfc_zel_timing_info_corvo,
                       &rfc_zel_timing_info_vantoro);
}

int RFC_LTE_AG::band_split_cfg_data_get(rfc_cfg_params_type* request,
                                        const rfc_band_split_info_type** out) {
  return select_band_split(request, out, kLteSplits);
}

// ---- NR5G --------------------------------------------------------------------------

rfc_nr5g_data* RFC_NR5G_AG::get_instance() {
  return card_template::get_or_create<RFC_NR5G_AG>(rfc_nr5g_data_ptr);
}

RFC_NR5G_AG::~RFC_NR5G_AG() = default;

int RFC_NR5G_AG::band_split_cfg_data_get(rfc_cfg_params_type* request,
                                         const rfc_sub_band_info_list_type** out) {
  return select_band_split(request, out, kNr5gSplits);
}

int RFC_NR5G_AG::timing_cfg_data_get(rfc_cfg_params_type* request,
                                     rfc_nr5g_timing_info_type** out) {
  return select_timing(request, out, kNr5gLastTimedBand, &rfc_zel_nr5g_timing_info_corvo,
                       &rfc_zel_nr5g_timing_info_vantoro);
}

// ---- WCDMA and GSM -----------------------------------------------------------------

rfc_wcdma_data* RFC_WCDMA_AG::get_instance() {
  return card_template::get_or_create<RFC_WCDMA_AG>(rfc_wcdma_data_ptr);
}

RFC_WCDMA_AG::~RFC_WCDMA_AG() = default;

int RFC_WCDMA_AG::band_split_cfg_data_get(rfc_cfg_params_type*,
                                          const rfc_band_split_info_type** out) {
  return no_band_split(out);
}

int RFC_WCDMA_AG::get_wcdma_properties(rfc_wcdma_properties_type** out) {
  return hand_out(card_tables::wcdma_properties, out);
}

rfc_gsm_data* RFC_GSM_AG::get_instance() {
  return card_template::get_or_create<RFC_GSM_AG>(rfc_gsm_data_ptr);
}

RFC_GSM_AG::~RFC_GSM_AG() = default;

int RFC_GSM_AG::band_split_cfg_data_get(rfc_cfg_params_type*,
                                        const rfc_band_split_info_type** out) {
  return no_band_split(out);
}

int RFC_GSM_AG::get_gsm_properties(rfc_gsm_properties_type** out) {
  return hand_out(card_tables::gsm_properties, out);
}
