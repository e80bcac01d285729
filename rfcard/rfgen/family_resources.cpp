// Radio resource tables, derived from the LTE, NR5G and WCDMA bands:
//   {card}_{tech}_sr_rsrc_sub_cap_high            simultaneous resources per band
//                                                (LTE and NR5G with _num)
//   {card}_{tech}_sr_rsrc_tbl_sub_cap_high        list header over them
//   {card}_sr_rsrc_tbl_sub_cap_high               the three lists
//   {card}_{tech}_rsrc_indices_tbl_sub_cap_high   resource indices per band
//   {card}_nr5g_rsrc_indices_maps_{2,3}radio_sub_cap_high (+ _arr)
//                                                NR5G index maps for two and
//                                                three radios
//   {card}_{tech}_rsrc_indices_maps_info_sub_cap_high
//   {card}_rsrc_indices_map_tbl_sub_cap_high      the three maps
// A band's receive chains are its receive paths, its transmit chains its
// transmit paths; the PLL and index choices are synthetic.
#include "rfgen/card_design.h"
#include "rfgen/families.h"

namespace rfgen {
namespace {

struct ResourceTechnology {
  const char* tech;
  bool with_count;  // the resource rows have a "_num"
};

constexpr ResourceTechnology kTechnologies[] = {{"lte", true}, {"nr5g", true}, {"wcdma", false}};
constexpr uint32_t kPlls = 4;
constexpr uint32_t kMaxIndex = 0xFF;  // indices are bytes

void emit_sr_resources(const CardDesign& card, Emitter& out) {
  std::vector<std::string> lists;
  for (const ResourceTechnology& t : kTechnologies) {
    const std::string rows_name = std::string(t.tech) + "_sr_rsrc_sub_cap_high";
    std::vector<std::string> rows;
    for (const BandDesign* band : card.bands_of(t.tech)) {
      rows.push_back(
          braced(band->number, band->rx.size(), band->tx.size(), band->position % kPlls, 0, 0));
    }
    out.define_array("rfc_sr_rsrc_type", rows_name, rows);
    if (t.with_count) out.define("uint32_t", rows_name + "_num", std::to_string(rows.size()));
    const std::string list = std::string(t.tech) + "_sr_rsrc_tbl_sub_cap_high";
    out.define("rfc_sr_rsrc_tbl_type", list, list_header(rows.size(), out.exported(rows_name)));
    lists.push_back(out.address_of(list));
  }
  out.define("rfc_sr_rsrc_tbls_type", "sr_rsrc_tbl_sub_cap_high", braced_list(lists));
}

// An NR5G index map for |radios| radios: list header "<name>" over "<name>_arr".
std::string emit_radio_map(uint32_t radios, uint32_t indices, Emitter& out) {
  const std::string name =
      "nr5g_rsrc_indices_maps_" + std::to_string(radios) + "radio_sub_cap_high";
  std::vector<std::string> map;
  for (uint32_t i = 0; i < indices; ++i) map.push_back(std::to_string((i * radios) % indices));
  out.define_array("uint8_t", name + "_arr", map);
  out.define("rfc_list16<uint8_t>", name, list_header(map.size(), out.exported(name + "_arr")));
  return out.address_of(name);
}

void emit_resource_indices(const CardDesign& card, Emitter& out) {
  std::vector<std::string> maps;
  for (const ResourceTechnology& t : kTechnologies) {
    const std::string indices = std::string(t.tech) + "_rsrc_indices_tbl_sub_cap_high";
    std::vector<std::string> rows;
    uint32_t next = 0;
    for (const BandDesign* band : card.bands_of(t.tech)) {
      const uint32_t count = static_cast<uint32_t>(band->rx.size());
      if (next + count > kMaxIndex + 1)
        throw DescriptionError(std::string(t.tech) + ": more than 256 resource indices");
      rows.push_back(braced(band->number, next, count));
      next += count;
    }
    out.define_array("rfc_rsrc_indices_type", indices, rows);
    const bool nr5g = std::string_view(t.tech) == "nr5g";
    const std::string map_2radio = nr5g ? emit_radio_map(2, next, out) : "nullptr";
    const std::string map_3radio = nr5g ? emit_radio_map(3, next, out) : "nullptr";
    const std::string info = std::string(t.tech) + "_rsrc_indices_maps_info_sub_cap_high";
    out.define("rfc_rsrc_indices_maps_info_type", info,
               braced(out.exported(indices), rows.size(), map_2radio, map_3radio));
    maps.push_back(out.address_of(info));
  }
  out.define("rfc_rsrc_indices_map_tbl_type", "rsrc_indices_map_tbl_sub_cap_high",
             braced_list(maps));
}

}  // namespace

void emit_resource_tables(const Design& design, Emitter& out) {
  const CardDesign card = read_card_design(design);
  out.source() << "// Radio resources.\n";
  emit_sr_resources(card, out);
  emit_resource_indices(card, out);
}

}  // namespace rfgen
