// PLL selection.  Description records:
//   pll_keys <kind> cc=<component-carrier counts>
//       search keys of one combination kind (one of kRfcPllSelKinds) for each
//       number of component carriers (1 to 6)
// Tables:
//   {card}_{kind}_{n}cc_pll_sel_search_key_entries_sub_cap_high (+ _num)
//                                              the keys of n carriers
//   {card}_ca_pll_sel_tbls_{kind}_info_sub_cap_high
//                                              the kind's key tables; zero-filled
//                                              for a kind without keys
//   {card}_ca_pll_sel_tbls_info_ca_cap_high    the ten kinds' lists
//   {card}_pll_sel_{lte,lte_nr5g,nr5g}_entries_tbl_sub_cap_high
//                                              the PLL entries the keys select
//   {card}_ca_pll_sel_entry_and_unified_tbls_info_ca_cap_high
//                                              all of it, for get_res_alloc_tbl
// The keys combine the card's bands of the kind's technologies; their band
// choice and the PLL entries are synthetic.
#include <algorithm>

#include "rfcard/host/rfc_ca_records.h"
#include "rfgen/card_design.h"
#include "rfgen/families.h"

namespace rfgen {
namespace {

// Builds the PLL selection tables of one card as generated source text, from the leaves up to one
// root structure. For a kind that has a record, the card's band numbers are pooled, one key table
// is written per carrier count, and a list gathers those tables. The three entry tables depend
// only on the constants here, not on the card. The root joins the kinds' lists with the entry
// tables, and the alias at the end names that root.
constexpr const char* kEntryTables[] = {"lte", "lte_nr5g", "nr5g"};
// Also the modulus for the entry index stored in a key, so that index stays within the rows of an
// entry table.
constexpr uint32_t kEntriesPerTable = 8;
constexpr uint32_t kPlls = 4;

// The bands a kind's keys combine.
std::vector<uint32_t> band_pool(const CardDesign& card, std::string_view kind) {
  std::vector<uint32_t> pool;
  // Only the band's number goes into the pool, not its technology, so a number present in both
  // technologies of a mixed kind is entered twice.
  const auto add = [&](std::string_view tech, bool transmit_only) {
    for (const BandDesign* band : card.bands_of(tech)) {
      if (!transmit_only || !band->tx.empty()) pool.push_back(band->number);
    }
  };
  if (kind == "wcdma") {
    add("wcdma", false);
  } else if (kind == "lte") {
    add("lte", false);
  } else if (kind == "lte_nr5g" || kind == "nr5g_lte_dsda") {
    // LTE goes in first. Keys pick bands by their position in the pool, so swapping these two
    // calls would change the emitted keys.
    add("lte", false);
    add("nr5g", false);
  } else {
    // Any kind not named above lands here and gets NR5G bands only, so a new kind that uses other
    // technologies needs its own branch.
    add("nr5g", kind == "srs_cs_nr5g");  // SRS carrier switching needs a transmitter
  }
  return pool;
}

std::string emit_key_table(std::string_view kind, uint32_t carriers,
                           const std::vector<uint32_t>& pool, Emitter& out) {
  const std::string table = std::string(kind) + "_" + std::to_string(carriers) +
                            "cc_pll_sel_search_key_entries_sub_cap_high";
  // Gives two to four keys: 1 carrier makes 3, 2 carriers make 4, 3 carriers make 2, and the
  // pattern repeats for 4 to 6.
  const uint32_t keys = 2 + carriers % 3;
  std::vector<std::string> rows;
  for (uint32_t k = 0; k < keys; ++k) {
    // Rows have the same width for every carrier count; positions past the last carrier keep
    // kRfcNoBand.
    std::vector<uint32_t> bands(kRfcMaxComponentCarriers, kRfcNoBand);
    // Each key starts two places further on and each carrier steps three, wrapping at the end of
    // the pool. With five bands and three carriers, key 1 takes positions 2, 0 and 3. A small pool
    // repeats bands within a key. The pool must not be empty, as its size is the divisor.
    for (uint32_t c = 0; c < carriers; ++c) bands[c] = pool[(k * 2 + c * 3) % pool.size()];
    // The middle value is the entry index; for key 3 of five carriers it wraps to 8 % 8 = 0.
    rows.push_back(braced(braced_list(bands), (k + carriers) % kEntriesPerTable, carriers));
  }
  out.define_array("rfc_pll_sel_search_key_type", table, rows);
  out.define("uint32_t", table + "_num", std::to_string(rows.size()));
  return braced(carriers, out.address_of(table + "_num"), out.exported(table));
}

void emit_entry_tables(Emitter& out) {
  for (std::string_view table : kEntryTables) {
    std::vector<std::string> rows;
    for (uint32_t i = 0; i < kEntriesPerTable; ++i) {
      std::vector<uint32_t> plls;
      // Row 5 reads 1, 2, 3, 0, 1, 2: there are fewer PLLs than carriers, so the last two carriers
      // reuse the PLLs of the first two.
      for (uint32_t c = 0; c < kRfcMaxComponentCarriers; ++c) plls.push_back((i + c) % kPlls);
      rows.push_back(braced(braced_list(plls), i, 1 + i % 2));
    }
    out.define_array("rfc_pll_sel_entry_type",
                     "pll_sel_" + std::string(table) + "_entries_tbl_sub_cap_high", rows);
  }
}

}  // namespace

void emit_pll_tables(const Design& design, Emitter& out) {
  const CardDesign card = read_card_design(design);
  out.source() << "// PLL selection.\n";
  // The main loop looks records up by known kind and would silently pass over a misspelled one, so
  // unknown kinds are rejected first.
  for (const Record* record : design.records("pll_keys")) {
    if (std::find(std::begin(kRfcPllSelKinds), std::end(kRfcPllSelKinds), record->key) ==
        std::end(kRfcPllSelKinds)) {
      record->fail("no such PLL selection kind");
    }
  }
  std::vector<std::string> kind_lists;
  for (const char* kind : kRfcPllSelKinds) {
    const std::string list = std::string("ca_pll_sel_tbls_") + kind + "_info_sub_cap_high";
    // Added before the record lookup, so every kind has a pointer here, in kRfcPllSelKinds order,
    // whether or not it has keys.
    kind_lists.push_back(out.address_of(list));
    const Record* record = design.find("pll_keys", kind);
    if (record == nullptr) {
      out.define_zero_filled("rfc_pll_sel_tbls_info_type", list);
      continue;
    }
    const std::vector<uint32_t> pool = band_pool(card, kind);
    // Must come before emit_key_table, which divides by the pool size.
    if (pool.empty()) record->fail("the card has no band for these keys");
    std::vector<std::string> key_sets;
    for (uint32_t carriers : record->numbers("cc")) {
      // A larger count would make emit_key_table write past the end of its fixed-width band row.
      if (carriers == 0 || carriers > kRfcMaxComponentCarriers)
        record->fail("component carriers are 1 to 6");
      key_sets.push_back(emit_key_table(kind, carriers, pool, out));
    }
    const std::string sets =
        out.hidden_array("rfc_pll_sel_key_set_type", std::string(kind) + "_key_sets", key_sets);
    out.define("rfc_pll_sel_tbls_info_type", list, list_header(key_sets.size(), sets));
  }
  out.define("rfc_ca_pll_sel_tbls_info_type", "ca_pll_sel_tbls_info_ca_cap_high",
             braced(braced_list(kind_lists)));

  emit_entry_tables(out);
  std::vector<std::string> entry_lists;
  for (std::string_view table : kEntryTables) {
    // The count is the constant, not a measured size; it holds because emit_entry_tables writes
    // exactly that many rows per table.
    entry_lists.push_back(
        list_header(kEntriesPerTable,
                    out.exported("pll_sel_" + std::string(table) + "_entries_tbl_sub_cap_high")));
  }
  // The lists are passed by position, so the order of kEntryTables has to match the order of the
  // structure's fields.
  out.define("rfc_ca_pll_sel_info_type", "ca_pll_sel_entry_and_unified_tbls_info_ca_cap_high",
             braced(out.address_of("ca_pll_sel_tbls_info_ca_cap_high"), entry_lists[0],
                    entry_lists[1], entry_lists[2]));
  out.alias("const rfc_ca_pll_sel_info_type*", "res_alloc_tbl",
            "ca_pll_sel_entry_and_unified_tbls_info_ca_cap_high");
}

}  // namespace rfgen
