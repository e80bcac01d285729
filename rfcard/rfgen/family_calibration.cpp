// Calibration entry lists, from the band records' "idc" and "sub_bands"
// counts (card_design.h).  For each band and each of the seven kinds:
//   {card}_idc_cal_entries_{TECH}_{b}_{kind}     the entries; zero-filled when
//                                                the band has none of the kind
// and, for each entry of a band planned in kHz (a "khz" range):
//   {card}_freq_array_{TECH}_{b}_{kind}_{n}      its frequencies
//   {card}_sub_band_array_{TECH}_{b}_{kind}_{n},
//   {card}_trx_sub_band_array_{TECH}_{b}_{kind}_{n}
//                                                its sub-bands, for the first
//                                                "sub_bands" entries of the kind
// Bands planned by channel name a channel in each entry instead.  Transmit
// calibrations (tx_fd_rsb, loft) need a transmit path.  The frequencies are
// spread over the band's range on the 5 kHz raster; the rest is synthetic.
#include "rfgen/card_design.h"
#include "rfgen/families.h"

namespace rfgen {
namespace {

// Frequencies an entry of each kind is calibrated at, in kind order.
constexpr uint32_t kFrequenciesPerEntry[RFC_IDC_CAL_KIND_COUNT] = {2, 4, 2, 2, 2, 2, 1};
constexpr uint32_t kRasterKhz = 5;

bool transmit_kind(size_t kind) {
  return kind == RFC_IDC_CAL_TX_FD_RSB || kind == RFC_IDC_CAL_LOFT;
}

// A LOFT sub-band list names one sub-band, the others three.
uint32_t sub_bands_per_entry(size_t kind) {
  return kind == RFC_IDC_CAL_LOFT ? 1 : 3;
}

// Frequency j of entry |entry|: the band's range cut into |entries| slices
// of |per_entry| points, each point in the middle of its share.
uint32_t frequency_khz(const BandDesign& band, uint32_t entry, uint32_t entries, uint32_t j,
                       uint32_t per_entry) {
  const uint64_t span = band.high_khz - band.low_khz;
  const uint64_t points = static_cast<uint64_t>(entries) * per_entry;
  const uint64_t offset =
      span * (2 * (static_cast<uint64_t>(entry) * per_entry + j) + 1) / (2 * points);
  return static_cast<uint32_t>((band.low_khz + offset) / kRasterKhz * kRasterKhz);
}

// The arrays of entry |n|; returns its pointer fields {freqs, sub-bands, trx sub-bands}.
std::string emit_entry_arrays(const BandDesign& band, size_t kind, uint32_t n, Emitter& out) {
  const std::string suffix =
      band.cal_stem() + "_" + kRfcIdcCalKindNames[kind] + "_" + std::to_string(n);
  const uint32_t per_entry = kFrequenciesPerEntry[kind];
  std::vector<std::string> freqs;
  for (uint32_t j = 0; j < per_entry; ++j)
    freqs.push_back(std::to_string(frequency_khz(band, n, band.idc[kind], j, per_entry)));
  out.define_array("uint32_t", "freq_array_" + suffix, freqs);
  std::string pointers = out.exported("freq_array_" + suffix);
  if (n >= band.idc_sub_bands[kind]) return pointers + ", nullptr, nullptr";

  std::vector<std::string> sub_bands;
  std::vector<std::string> trx_sub_bands;
  const uint32_t count = sub_bands_per_entry(kind);
  for (uint32_t i = 0; i < count; ++i) {
    sub_bands.push_back(std::to_string(n * count + i));
    trx_sub_bands.push_back(std::to_string(16 + n * count + i));
  }
  out.define_array("uint32_t", "sub_band_array_" + suffix, sub_bands);
  out.define_array("uint32_t", "trx_sub_band_array_" + suffix, trx_sub_bands);
  return pointers + ", " + out.exported("sub_band_array_" + suffix) + ", " +
         out.exported("trx_sub_band_array_" + suffix);
}

std::string entry(const CardDesign& card, const BandDesign& band, size_t kind, uint32_t n,
                  Emitter& out) {
  const std::vector<uint32_t>& paths = transmit_kind(kind) ? band.tx : band.rx;
  if (paths.empty()) {
    band.record->fail(std::string(kRfcIdcCalKindNames[kind]) +
                      " calibration needs a path of its direction");
  }
  const SigPathDesign& path = *card.find_sig_path(paths[n % paths.size()]);
  const bool planned = band.high_khz != 0;
  const uint32_t freq_count = planned ? kFrequenciesPerEntry[kind] : 0;
  const uint32_t sub_band_count = n < band.idc_sub_bands[kind] ? sub_bands_per_entry(kind) : 0;
  if (!planned && sub_band_count != 0)
    band.record->fail("sub-band arrays need the band's khz range");
  const std::string arrays =
      planned ? emit_entry_arrays(band, kind, n, out) : "nullptr, nullptr, nullptr";
  const uint32_t channel = planned ? 0 : band.number * 100 + n * 10;
  return braced(band.technology->id, band.number, kind, path.number, path.rfm_device, freq_count,
                sub_band_count, arrays, channel, "{0, 0}");
}

}  // namespace

void emit_calibration(const Design& design, Emitter& out) {
  const CardDesign card = read_card_design(design);
  out.source() << "// Calibration entries.\n";
  for (const BandDesign& band : card.bands) {
    for (size_t kind = 0; kind < RFC_IDC_CAL_KIND_COUNT; ++kind) {
      if (band.idc[kind] > 0xFFFF) band.record->fail("more than 65535 calibration entries");
      std::vector<std::string> entries;
      for (uint32_t n = 0; n < band.idc[kind]; ++n)
        entries.push_back(entry(card, band, kind, n, out));
      out.define_array("rfc_idc_cal_entry_type", band.idc_table(kind), entries);
    }
  }
}

}  // namespace rfgen
