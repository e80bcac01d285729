// Antenna tables.  Description records:
//   asp_combination <name> asps=<antenna-switch paths> [band=<tech>:<band>]
//       one row of the physical antenna-switch-path combination table; a
//       combination that serves a band the card lacks is left out, and every
//       path it names must be one of the card's antenna-switch paths
//   pc_1pt5 allowed bands=<tech>:<band>,...
//       bands whose transmit paths may run at power class 1.5
// Tables:
//   {card}_rfc_phy_asp_unique_combination_tbl_idx_{n}  the paths of combination n
//   {card}_phy_asp_unique_combination_tbl              {count, count, list} per combination
//   {card}_asp_conflict_matrix (+ _with_num)           paths on the same port of
//                                                      different switches
//   {card}_antenna_exception_allowed_list,
//   {card}_antenna_exception_disallowed_list           conflicting pairs a combination
//                                                      uses together, and the others
//   {card}_antenna_path_pc_1pt5_allowed_list           transmit paths of the pc_1pt5 bands
//   {card}_ant_path_sel_table, {card}_ant_sel_tbl_list,
//   {card}_ant_sel_tbl_idx_mapping_table (+ _list)     antenna path selection of the LTE
//                                                      and NR5G paths
//   {card}_detune_paths_info_type, {card}_ant_detune_info_with_num
//                                                      the first transmit path of each
//                                                      LTE and NR5G band
#include <algorithm>
#include <set>

#include "rfgen/card_design.h"
#include "rfgen/families.h"

namespace rfgen {
namespace {

// The order here fixes the table indexes that emit_selection writes: lte fills table 0 and nr5g
// table 1.
constexpr const char* kSelectionTechnologies[] = {"lte", "nr5g"};
// The failure text in emit_combinations repeats this limit as 65535, so change both together.
constexpr uint32_t kMaxAspsPerCombination = 0xFFFF;

using AspPair = std::pair<uint32_t, uint32_t>;

// Writes one path list per kept combination plus the table of all of them, and returns the kept
// lists for emit_conflicts. Lists are numbered by their place among the kept records, so a skipped
// record leaves no gap: of three records with the second skipped, the others become idx_0 and
// idx_1.
std::vector<std::vector<uint32_t>> emit_combinations(const Design& design, const CardDesign& card,
                                                     Emitter& out) {
  std::vector<std::vector<uint32_t>> combinations;
  std::vector<std::string> rows;
  for (const Record* record : design.records("asp_combination")) {
    if (record->has("band") && card.find_band(record->text("band")) == nullptr) {
      const std::string& band = record->text("band");
      // An absent band is either a normal skip or a typing error. With technology lte on the card,
      // an unlisted lte band is skipped, while a prefix matching no technology fails. The colon
      // belongs to the comparison, so a technology name that is merely the start of a longer one
      // does not match.
      const bool known_technology =
          std::any_of(card.technologies.begin(), card.technologies.end(),
                      [&](const TechnologyDesign& t) { return band.starts_with(t.name + ":"); });
      if (!known_technology) record->fail("band " + band + " names no technology of the card");
      continue;
    }
    // Paths are read after the band test, so a skipped record may name paths this card lacks.
    const std::vector<uint32_t> asps = record->numbers("asps");
    if (asps.empty() || asps.size() > kMaxAspsPerCombination)
      record->fail("a combination names 1 to 65535 paths");
    for (uint32_t asp : asps) {
      if (!card.has_ant_switch_path(asp))
        record->fail("antenna-switch path " + std::to_string(asp) + " is not on this card");
    }
    // The index is taken before the push_back below, so it equals the position the combination
    // will have in both the table and the returned vector.
    const std::string list =
        "rfc_phy_asp_unique_combination_tbl_idx_" + std::to_string(combinations.size());
    std::vector<std::string> items;
    for (uint32_t asp : asps) items.push_back(std::to_string(asp));
    out.define_array("uint16_t", list, items);
    rows.push_back(list_header(asps.size(), out.exported(list)));
    combinations.push_back(asps);
  }
  // This also triggers when records exist but every one was skipped for its band.
  if (rows.empty()) throw DescriptionError("the card has no antenna-switch path combination");
  out.define_array("rfc_phy_asp_unique_combination_tbl_type", "phy_asp_unique_combination_tbl",
                   rows);
  out.alias_array("const rfc_phy_asp_unique_combination_tbl_type*",
                  "phy_asp_unique_combination_tbl", "phy_asp_unique_combination_tbl");
  out.constant("uint16_t", "kAspCombinationRows", static_cast<uint32_t>(rows.size()));
  return combinations;
}

// Compares every path with every other. Requiring a < b drops a path paired with itself and keeps
// just one order of each pair, so if paths 3 and 7 share a port number on two switches, the result
// holds (3, 7) and not (7, 3). emit_conflicts relies on that order for its lookups.
std::vector<AspPair> conflicting_pairs(const CardDesign& card) {
  std::vector<AspPair> pairs;
  for (uint32_t a : card.ant_switch_paths) {
    for (uint32_t b : card.ant_switch_paths) {
      if (a < b && ant_switch_port(a) == ant_switch_port(b) &&
          ant_switch_device(a) != ant_switch_device(b)) {
        pairs.emplace_back(a, b);
      }
    }
  }
  return pairs;
}

// Keeps the order of the pairs; an empty input gives no rows.
std::vector<std::string> pair_rows(const std::vector<AspPair>& pairs) {
  std::vector<std::string> rows;
  for (const auto& [a, b] : pairs) rows.push_back(braced(a, b));
  return rows;
}

// Writes the full conflict matrix, then splits the same pairs into two lists. Each conflict lands
// in exactly one of them, in matrix order.
void emit_conflicts(const CardDesign& card, const std::vector<std::vector<uint32_t>>& combinations,
                    Emitter& out) {
  const std::vector<AspPair> conflicts = conflicting_pairs(card);
  out.define_array("rfc_asp_pair_type", "asp_conflict_matrix", pair_rows(conflicts));
  out.define("rfc_asp_conflict_matrix_type", "asp_conflict_matrix_with_num",
             braced(conflicts.size(), out.exported("asp_conflict_matrix")));
  out.alias("const rfc_asp_conflict_matrix_type*", "asp_conflict_matrix_with_num",
            "asp_conflict_matrix_with_num");

  // Holds both orders of every two paths used together, so the order inside a combination does not
  // matter: {7, 3} adds (7, 7), (7, 3), (3, 7) and (3, 3), and the conflict (3, 7) is found. The
  // self pairs are harmless because no conflict has equal members.
  std::set<AspPair> together;
  for (const std::vector<uint32_t>& asps : combinations) {
    for (uint32_t a : asps) {
      for (uint32_t b : asps) together.emplace(a, b);
    }
  }
  std::vector<AspPair> allowed;
  std::vector<AspPair> disallowed;
  for (const AspPair& pair : conflicts)
    (together.count(pair) ? allowed : disallowed).push_back(pair);
  // The vectors are copied into these pairs, so both must be completely filled before this loop.
  for (const auto& [table, pairs] : {std::pair{"antenna_exception_allowed_list", allowed},
                                     std::pair{"antenna_exception_disallowed_list", disallowed}}) {
    const std::string rows =
        out.hidden_array("rfc_asp_pair_type", std::string(table) + "_rows", pair_rows(pairs));
    out.define("rfc_list16<rfc_asp_pair_type>", table, list_header(pairs.size(), rows));
  }
}

// Collects paths in the order of the bands attribute, then in each band's transmit order. A
// receive-only band adds nothing, and a band named twice adds its paths twice.
void emit_power_class(const Design& design, const CardDesign& card, Emitter& out) {
  const Record* record = design.find("pc_1pt5", "allowed");
  if (record == nullptr) throw DescriptionError("pc_1pt5 allowed is missing");
  std::vector<std::string> paths;
  std::string_view text = record->text("bands");
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view key = text.substr(0, comma);
    const BandDesign* band = card.find_band(key);
    // Unlike a combination, which is skipped when its band is absent, a band listed here must
    // exist on the card.
    if (band == nullptr) record->fail("band " + std::string(key) + " is not on this card");
    for (uint32_t path : band->tx) paths.push_back(std::to_string(path));
    // Without a further comma the rest becomes empty and the loop ends. One trailing comma also
    // leaves an empty rest, so it is accepted.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  const std::string rows = out.hidden_array("uint16_t", "pc_1pt5_paths", paths);
  out.define("rfc_list16<uint16_t>", "antenna_path_pc_1pt5_allowed_list",
             list_header(paths.size(), rows));
}

// Puts the rows of both technologies into one array and describes each technology as a slice of
// it. The mapping rows then locate each band inside its technology's slice.
void emit_selection(const CardDesign& card, Emitter& out) {
  std::vector<std::string> rows;
  std::vector<std::string> tables;
  std::vector<std::string> mapping;
  std::vector<std::string> detune;
  for (const char* tech : kSelectionTechnologies) {
    // Start of this technology's slice in the shared array.
    const size_t first = rows.size();
    for (const BandDesign* band : card.bands_of(tech)) {
      // Must come before the band's own rows are added, since the current size gives its first
      // row. Offsets restart per technology: a first band with two receive paths and one transmit
      // path has offset 0, and the next band has offset 3. The technology's table is pushed after
      // this loop, so tables.size() is already its index.
      mapping.push_back(
          braced(band->technology->id, band->number, tables.size(), rows.size() - first));
      // Counts on from receive to transmit paths, so two receive paths and one transmit path get
      // 0, 1 and 2.
      uint32_t priority = 0;
      for (const std::vector<uint32_t>* paths : {&band->rx, &band->tx}) {
        for (uint32_t number : *paths) {
          const SigPathDesign& path = *card.find_sig_path(number);
          rows.push_back(braced(number, path.ant_switch_path,
                                ant_switch_antenna(path.ant_switch_path), priority++, 0));
        }
      }
      // Receive-only bands have no first transmit path and so get no detune row.
      if (!band->tx.empty()) {
        const SigPathDesign& path = *card.find_sig_path(band->tx.front());
        detune.push_back(
            braced(path.number, ant_switch_antenna(path.ant_switch_path), band->number % 8));
      }
    }
    const std::vector<const BandDesign*> bands = card.bands_of(tech);
    // A technology without bands still gets a table with zero rows, because dropping it would
    // shift the index of the next one. Its id is then 0, as there is no band to read it from.
    const uint32_t id = bands.empty() ? 0 : bands.front()->technology->id;
    tables.push_back(braced(id, rows.size() - first, rows.size() - first,
                            out.exported("ant_path_sel_table") + " + " + std::to_string(first)));
  }
  // Written before the tables below, whose rows contain pointer expressions into this array.
  out.define_array("rfc_ant_path_sel_type", "ant_path_sel_table", rows);
  const std::string table_rows = out.hidden_array("rfc_ant_sel_tbl_type", "ant_sel_tbls", tables);
  out.define("rfc_list16<rfc_ant_sel_tbl_type>", "ant_sel_tbl_list",
             list_header(tables.size(), table_rows));
  out.define_array("rfc_ant_sel_tbl_idx_mapping_type", "ant_sel_tbl_idx_mapping_table", mapping);
  out.define("rfc_list16<rfc_ant_sel_tbl_idx_mapping_type>", "ant_sel_tbl_idx_mapping_list",
             list_header(mapping.size(), out.exported("ant_sel_tbl_idx_mapping_table")));

  out.define_array("rfc_detune_path_type", "detune_paths_info_type", detune);
  out.define("rfc_ant_detune_info_type", "ant_detune_info_with_num",
             braced(detune.size(), out.exported("detune_paths_info_type")));
  out.alias("const rfc_ant_detune_info_type*", "ant_detune_info_with_num",
            "ant_detune_info_with_num");
}

}  // namespace

// The combinations come first because emit_conflicts needs the kept lists to sort the conflicting
// pairs.
void emit_antenna_tables(const Design& design, Emitter& out) {
  const CardDesign card = read_card_design(design);
  out.source() << "// Antenna tables.\n";
  const std::vector<std::vector<uint32_t>> combinations = emit_combinations(design, card, out);
  emit_conflicts(card, combinations, out);
  emit_power_class(design, card, out);
  emit_selection(card, out);
}

}  // namespace rfgen
