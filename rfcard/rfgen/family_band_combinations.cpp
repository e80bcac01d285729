// Band-combination and band tables, derived from the LTE and NR5G bands:
//   {card}_{kind}_info_per_band_sub_cap_high, {card}_{kind}_combos_info_table_sub_cap_high
//       for kind lte, nr5g, lte_nr5g, nr5g_nr5g; the three kinds with NR5G
//       point at the host's rf_endc_band_combo_antenna_table
//   {card}_env_bmap_tbl_sub_cap_high, {card}_sim_rxtx_bmap_tbl_sub_cap_high
//   {card}_nr5g_dsda_info_sub_cap_high, {card}_nr5g_lte_dsda_info_sub_cap_high
//   {card}_bg_infos_sub_cap_high (+ _num), {card}_bg_info_tbl_sub_cap_high,
//   {card}_NR_band_group_table_high            band groups of four bands
//   {card}_nr5g_bands_info_high, {card}_nr5g_bands_info_tbl_high, {card}_bands_info_tbl_high
//   {card}_nr_bands_bitmask_in_endc_sub_cap_high (every NR5G band),
//   {card}_nr_bands_bitmask_in_sa_sub_cap_high (NR5G bands that transmit)
//   {card}_ibw_dlp_map_idx_tbl_info_cap_high (+ _num), {card}_ibw_dlp_map_idx_tbl_cap_high
//   {card}_final_rfm_band_bw_class_combo_info_table_sub_cap_high and its
//   _internal_ form                             band pairs and triples of LTE
// Capabilities, bitmaps and groupings beyond the band lists are synthetic.
#include <algorithm>

#include "rfcard/host/rfc_ca_records.h"
#include "rfgen/card_design.h"
#include "rfgen/families.h"

namespace rfgen {
namespace {

// Also the number of member slots written per group, so a short group is padded up to it.
constexpr uint32_t kBandsPerGroup = 4;
// Length of both bitmap tables in emit_combos.
constexpr uint32_t kBitmaps = 8;
constexpr uint32_t kMaxNrBand = 255;  // the bitmasks hold bands 0..255

struct ComboKind {
  // Prefix of both table names, so it must be unique among the kinds.
  const char* kind;
  std::vector<const char*> technologies;
  bool endc;  // points at the host's antenna table
};

// Joins the lists in the order the technologies are given, keeping the card's order within each.
// The pointers come from the card, which must outlive the result.
std::vector<const BandDesign*> bands_of(const CardDesign& card,
                                        const std::vector<const char*>& technologies) {
  std::vector<const BandDesign*> bands;
  for (const char* tech : technologies) {
    for (const BandDesign* band : card.bands_of(tech)) bands.push_back(band);
  }
  return bands;
}

// Writes the two bitmap tables once, then a per-band table and an info record for each kind. All
// info records share the same bitmaps.
void emit_combos(const CardDesign& card, Emitter& out) {
  std::vector<std::string> env;
  std::vector<std::string> sim;
  for (uint32_t i = 0; i < kBitmaps; ++i) {
    // Sets bits i and i + 4, so i = 3 gives 0x88.
    env.push_back(hex(0x11u << i));
    // The low bit cycles through four positions while the high bit moves after every four entries:
    // i = 5 gives 0x2 | 0x200 = 0x202.
    sim.push_back(hex((1u << (i % 4)) | (0x100u << (i / 4))));
  }
  out.define_array("uint32_t", "env_bmap_tbl_sub_cap_high", env);
  out.define_array("uint32_t", "sim_rxtx_bmap_tbl_sub_cap_high", sim);

  // nr5g and nr5g_nr5g select the same bands and so get equal rows under different names.
  const ComboKind kinds[] = {{"lte", {"lte"}, false},
                             {"nr5g", {"nr5g"}, true},
                             {"lte_nr5g", {"lte", "nr5g"}, true},
                             {"nr5g_nr5g", {"nr5g"}, true}};
  for (const ComboKind& kind : kinds) {
    const std::string per_band = std::string(kind.kind) + "_info_per_band_sub_cap_high";
    std::vector<std::string> rows;
    for (const BandDesign* band : bands_of(card, kind.technologies)) {
      // Four or more receive paths give 4 and mask 0x7; fewer give 2 and mask 0x3. A band with
      // three paths therefore counts as 2.
      const uint32_t max_carriers = band->rx.size() >= 4 ? 4 : 2;
      rows.push_back(braced(band->technology->id, band->number, max_carriers,
                            hex(max_carriers == 4 ? 0x7 : 0x3), band->position));
    }
    out.define_array("rfc_band_ca_info_type", per_band, rows);
    // Refers to the per-band array by name, so that array is written first.
    out.define(
        "rfc_combos_info_type", std::string(kind.kind) + "_combos_info_table_sub_cap_high",
        braced(out.exported(per_band), rows.size(), out.exported("env_bmap_tbl_sub_cap_high"),
               out.exported("sim_rxtx_bmap_tbl_sub_cap_high"), hex(kRfcComboTableWord),
               kind.endc ? "&rf_endc_band_combo_antenna_table" : "nullptr"));
  }
}

// Neighbouring band pairs of |first| with |second|.
void emit_dsda(std::string_view table, const std::vector<const BandDesign*>& first,
               const std::vector<const BandDesign*>& second, Emitter& out) {
  std::vector<std::string> pairs;
  // The test for an empty second list also protects the modulo below from a zero divisor.
  for (size_t i = 0; i < first.size() && !second.empty(); ++i) {
    // Takes the entry one place further on, wrapping at the end. Three bands paired with their own
    // list give (0, 1), (1, 2) and (2, 0); a single band in the second list is paired with every
    // band of the first.
    const BandDesign* other = second[(i + 1) % second.size()];
    // Happens when one band is paired with its own one-entry list, which then yields no pairs. The
    // test compares addresses, so both lists must come from the same card object.
    if (other == first[i]) continue;
    pairs.push_back(
        braced(first[i]->technology->id, first[i]->number, other->technology->id, other->number));
  }
  const std::string rows =
      out.hidden_array("rfc_band_pair_type", std::string(table) + "_pairs", pairs);
  out.define("rfc_list16<rfc_band_pair_type>", table, list_header(pairs.size(), rows));
}

// Cuts each technology's bands into runs of four with one group numbering across both, never
// mixing technologies in a group. Six LTE bands and five NR5G bands give groups 0 and 1 for LTE,
// with four and two members, and groups 2 and 3 for NR5G, with four and one.
void emit_band_groups(const CardDesign& card, Emitter& out) {
  std::vector<std::string> groups;
  std::vector<std::string> nr_groups;
  for (const char* tech : {"lte", "nr5g"}) {
    const std::vector<const BandDesign*> bands = card.bands_of(tech);
    for (size_t first = 0; first < bands.size(); first += kBandsPerGroup) {
      // Slots beyond the real members keep kRfcNoBand; the count in the row tells how many are
      // used.
      std::vector<uint32_t> members(kBandsPerGroup, kRfcNoBand);
      const size_t count = std::min<size_t>(kBandsPerGroup, bands.size() - first);
      for (size_t i = 0; i < count; ++i) {
        members[i] = bands[first + i]->number;
        // The group itself is pushed after this loop, so groups.size() is already the index it
        // will get.
        if (std::string_view(tech) == "nr5g")
          nr_groups.push_back(braced(members[i], groups.size()));
      }
      groups.push_back(
          braced(groups.size(), bands[first]->technology->id, count, braced_list(members), 0));
    }
  }
  out.define_array("rfc_band_group_type", "bg_infos_sub_cap_high", groups);
  out.define("uint32_t", "bg_infos_sub_cap_high_num", std::to_string(groups.size()));
  out.define("rfc_bg_info_tbl_type", "bg_info_tbl_sub_cap_high",
             braced(groups.size(), out.exported("bg_infos_sub_cap_high")));
  out.define_array("rfc_nr_band_group_type", "NR_band_group_table_high", nr_groups);

  std::vector<std::string> nr_bands;
  for (const BandDesign* band : card.bands_of("nr5g")) {
    // Whole megahertz, rounded down and capped at 100 in the row. The other choice looks at the
    // lower edge alone: a band from 2496000 to 2690000 kHz gets 1, with its 194 MHz written as
    // 100.
    const uint32_t mhz = (band->high_khz - band->low_khz) / 1000;
    nr_bands.push_back(braced(band->number, band->low_khz > 2500000 ? 2 : 1,
                              band->tx.empty() ? 1 : 0, std::min<uint32_t>(mhz, 100)));
  }
  out.define_array("rfc_nr5g_band_info_type", "nr5g_bands_info_high", nr_bands);
  out.define("rfc_list16<rfc_nr5g_band_info_type>", "nr5g_bands_info_tbl_high",
             list_header(nr_bands.size(), out.exported("nr5g_bands_info_high")));
  // Ties together the tables written above, so it has to follow them. Arrays are passed by name,
  // single objects by address.
  out.define("rfc_bands_info_table_type", "bands_info_tbl_high",
             braced(out.address_of("nr5g_bands_info_tbl_high"),
                    out.exported("NR_band_group_table_high"), nr_groups.size(),
                    out.address_of("bg_info_tbl_sub_cap_high")));
  out.alias("const rfc_bands_info_table_type*", "bands_info_tbl", "bands_info_tbl_high");
}

// Runs twice over the same bands: first for the endc mask, then for the sa mask, which leaves out
// bands without transmit paths.
void emit_nr_bitmasks(const CardDesign& card, Emitter& out) {
  for (const bool sa : {false, true}) {
    // Eight words of 32 bits cover bands 0 to 255, matching kMaxNrBand. Band 78 goes to word 2,
    // bit 14, which is 0x4000.
    std::vector<uint32_t> words(8, 0);
    for (const BandDesign* band : card.bands_of("nr5g")) {
      // Has to precede the indexing below, which would otherwise run past the eighth word.
      if (band->number > kMaxNrBand) band->record->fail("NR bands above 255 have no bitmask bit");
      if (!sa || !band->tx.empty()) words[band->number / 32] |= 1u << (band->number % 32);
    }
    std::vector<std::string> hex_words;
    for (uint32_t word : words) hex_words.push_back(hex(word));
    const std::string table =
        std::string("nr_bands_bitmask_in_") + (sa ? "sa" : "endc") + "_sub_cap_high";
    // The inner braces initialise the word array, the outer ones the record that holds it.
    out.define("rfc_nr_bands_bitmask_type", table, braced(braced_list(hex_words)));
    out.alias("const rfc_nr_bands_bitmask_type*", sa ? "nr_bands_in_sa" : "nr_bands_in_endc",
              table);
  }
}

void emit_ibw_and_rrc(const CardDesign& card, Emitter& out) {
  std::vector<std::string> ibw;
  // The second value is the row's index modulo 4. It runs on from the LTE bands into the NR5G
  // bands without restarting.
  for (const BandDesign* band : bands_of(card, {"lte", "nr5g"}))
    ibw.push_back(braced(band->number, ibw.size() % 4));
  out.define_array("rfc_ibw_dlp_map_idx_type", "ibw_dlp_map_idx_tbl_info_cap_high", ibw);
  // A separate object because the table below stores the address of the count, not its value.
  out.define("uint32_t", "ibw_dlp_map_idx_tbl_info_cap_high_num", std::to_string(ibw.size()));
  out.define("rfc_ibw_dlp_map_idx_table_type", "ibw_dlp_map_idx_tbl_cap_high",
             braced(out.exported("ibw_dlp_map_idx_tbl_info_cap_high"),
                    out.address_of("ibw_dlp_map_idx_tbl_info_cap_high_num")));
  out.alias("const rfc_ibw_dlp_map_idx_table_type*", "ibw_dlp_map_idx_tbl",
            "ibw_dlp_map_idx_tbl_cap_high");

  const std::vector<const BandDesign*> lte = card.bands_of("lte");
  // The plain table holds runs of two neighbouring LTE bands, the internal one runs of three.
  for (const bool internal : {false, true}) {
    const size_t width = internal ? 3 : 2;
    std::vector<std::string> combos;
    // Adding the width on the left avoids an unsigned wrap when there are fewer bands than the
    // width. Five bands give four pairs or three triples; one band gives an empty table.
    for (size_t i = 0; i + width <= lte.size(); ++i) {
      // Rows have four slots whatever the width. A pair fills the first two with its band numbers
      // and 'A', and the rest stay at kRfcNoBand and 0.
      std::vector<uint32_t> bands(4, kRfcNoBand);
      std::vector<std::string> classes(4, "0");
      for (size_t k = 0; k < width; ++k) {
        bands[k] = lte[i + k]->number;
        classes[k] = "'A'";
      }
      combos.push_back(braced(braced_list(bands), braced_list(classes)));
    }
    const std::string table = std::string("final_rfm_band_bw_class_") +
                              (internal ? "internal_" : "") + "combo_info_table_sub_cap_high";
    const std::string rows =
        out.hidden_array("rfc_band_bw_class_combo_type", table + "_rows", combos);
    out.define("rfc_rrc_ca_table_type", table, list_header(combos.size(), rows));
    out.alias("const rfc_rrc_ca_table_type*", internal ? "rrc_ca_internal_table" : "rrc_ca_table",
              table);
  }
}

}  // namespace

// The card must live through all the calls, since the band lists hold pointers into it. The first
// pairing passes NR5G for both sides, the second pairs NR5G with LTE.
void emit_band_combination_tables(const Design& design, Emitter& out) {
  const CardDesign card = read_card_design(design);
  out.source() << "// Band combinations.\n";
  emit_combos(card, out);
  emit_dsda("nr5g_dsda_info_sub_cap_high", card.bands_of("nr5g"), card.bands_of("nr5g"), out);
  emit_dsda("nr5g_lte_dsda_info_sub_cap_high", card.bands_of("nr5g"), card.bands_of("lte"), out);
  emit_band_groups(card, out);
  emit_nr_bitmasks(card, out);
  emit_ibw_and_rrc(card, out);
}

}  // namespace rfgen
