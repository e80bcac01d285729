// Band records, from the technology and band records (card_design.h):
//   {card}_{tech}_band{b}_rx_path_info, _tx_path_info   path rows of the band
//   {card}_{tech}_band{b}_lna_gain_state_info -> _lna_gain_states
//       -> _lna_gain_state_array_0                      the LNA gain-state chain
//   {card}_{tech}_path_info                            the technology's band records
//   {card}_{tech}_tbl                                  list header over them, for
//                                                      each of the nine technology slots
//   {card}_rfm_path_info_tbl                           {1, the nine lists}
// A band record's calibration lists point at the band's calibration tables
// (family_calibration.cpp), or, where a list is empty, at one empty array
// all bands share.  Technologies without LNA gain states (GNSS) get an empty
// LNA list.  Path-row contents beyond the links are synthetic.
#include <algorithm>

#include "rfgen/card_design.h"
#include "rfgen/families.h"

namespace rfgen {
namespace {

constexpr uint32_t kPathInfoTableVersion = 1;
constexpr const char* kSharedEmptyIdcList = "idc_empty_entries";
constexpr uint32_t kGainOffsets = 12;  // one per possible LNA gain state

std::string path_row(const SigPathDesign& path) {
  const std::vector<std::string> alternates(8, "0xFFFFFFFF");
  std::vector<int32_t> offsets;
  for (uint32_t state = 0; state < kGainOffsets; ++state)
    offsets.push_back(-static_cast<int32_t>(state * 30 + path.number % 7));
  return braced(path.number, path.rfm_device, path.index / 2, path.ant_switch_path,
                hex(path.fbrx_path), "&sig_" + std::to_string(path.number), braced_list(alternates),
                braced_list(offsets));
}

// The band's rx or tx path rows; returns the list header over them.
std::string emit_path_rows(const CardDesign& card, const BandDesign& band, uint32_t direction,
                           Emitter& out) {
  const std::vector<uint32_t>& numbers = direction == 0 ? band.rx : band.tx;
  const std::string table = band.stem() + (direction == 0 ? "_rx_path_info" : "_tx_path_info");
  std::vector<std::string> rows;
  for (uint32_t n : numbers) rows.push_back(path_row(*card.find_sig_path(n)));
  out.define_array("rfc_band_path_row_type", table, rows);
  return list_header(rows.size(), out.exported(table));
}

// The LNA chain; returns the table the band record points at.
std::string emit_lna_chain(const BandDesign& band, Emitter& out) {
  const std::string info = band.stem() + "_lna_gain_state_info";
  const std::vector<uint32_t>& states = band.technology->lna_states;
  if (states.empty()) {
    out.define_zero_filled("rfc_lna_gain_state_info_type", info);
    return out.exported(info);
  }
  const std::string array = band.stem() + "_lna_gain_state_array_0";
  const std::string chain = band.stem() + "_lna_gain_states";
  std::vector<std::string> bytes;
  for (uint32_t state : states) bytes.push_back(std::to_string(state));
  out.define_array("uint8_t", array, bytes);
  out.define("rfc_lna_gain_states_type", chain,
             braced(0, states.size(), states.size(), 0, out.exported(array)));
  out.define("rfc_lna_gain_state_info_type", info, list_header(1, out.address_of(chain)));
  return out.exported(info);
}

std::string band_record(const CardDesign& card, const BandDesign& band, Emitter& out) {
  const std::string rx = emit_path_rows(card, band, 0, out);
  const std::string tx = emit_path_rows(card, band, 1, out);
  const std::string lna = emit_lna_chain(band, out);
  std::vector<std::string> idc;
  for (size_t kind = 0; kind < RFC_IDC_CAL_KIND_COUNT; ++kind) {
    idc.push_back(list_header(band.idc[kind], band.idc[kind] == 0
                                                  ? kSharedEmptyIdcList
                                                  : out.exported(band.idc_table(kind))));
  }
  const std::string empty = list_header(0, "nullptr");
  return braced(band.technology->id, hex(kRfcBandIdBase + band.position), 0, rx, empty, tx, empty,
                braced_list(idc), "&" + lna);
}

}  // namespace

void emit_band_records(const Design& design, Emitter& out) {
  const CardDesign card = read_card_design(design);
  for (const TechnologyDesign& tech : card.technologies) {
    if (std::find(std::begin(kRfcTechSlots), std::end(kRfcTechSlots), tech.name) ==
        std::end(kRfcTechSlots)) {
      tech.record->fail("the technology list has no slot for this technology");
    }
  }
  out.source() << "// Band records.\nnamespace {\nconst rfc_idc_cal_entry_type "
               << kSharedEmptyIdcList << "[1] = {};\n}  // namespace\n";

  std::vector<std::string> tech_lists;
  for (const char* slot : kRfcTechSlots) {
    const std::string list = std::string(slot) + "_tbl";
    tech_lists.push_back(out.address_of(list));
    const auto tech = std::find_if(card.technologies.begin(), card.technologies.end(),
                                   [&](const TechnologyDesign& t) { return t.name == slot; });
    if (tech == card.technologies.end()) {
      out.define_zero_filled("rfc_tech_band_list_type", list);
      continue;
    }
    std::vector<std::string> records;
    for (const BandDesign* band : card.bands_of(slot))
      records.push_back(band_record(card, *band, out));
    const std::string path_info = std::string(slot) + "_path_info";
    out.define_array("rfc_band_info_type", path_info, records);
    out.define("rfc_tech_band_list_type", list,
               list_header(records.size(), out.exported(path_info)));
  }
  out.define("rfc_rfm_path_info_tbl_type", "rfm_path_info_tbl",
             braced(kPathInfoTableVersion, braced_list(tech_lists)));
  out.alias("const rfc_rfm_path_info_tbl_type*", "rfm_path_info_tbl", "rfm_path_info_tbl");
}

}  // namespace rfgen
