// Concurrency rules.  Description records (a record without its attribute
// stands for an empty list; every path named must be a signal path of the card):
//   concurrency <list> [pairs=<path>:<path>,...]
//       <list> is one of allowed, disallowed, ant_sharing_sig_path_allowed,
//       msim_allowed, msim_disallowed; each must be given
//   tx_hopping card [rows=<tx>:<tx>:<rx>:<rx>,...]
// Tables:
//   {card}_concurrency_exception_allowed_list, _disallowed_list
//   {card}_concurrency_exception_ant_sharing_sig_path_allowed (+ _list)
//   {card}_msim_concurrency_exception_allowed_list
//   {card}_msim_concurrency_exception_disallowed (+ _list)
//   {card}_tx_hopping_2rx_2tx_info (+ _tbl)
//   {card}_mitigation_list, _mitigation_list_info, _mitigation_list_info_struct
//       one mitigation per disallowed pair
#include <algorithm>

#include "rfgen/card_design.h"
#include "rfgen/families.h"

namespace rfgen {
namespace {

constexpr uint32_t kMitigationListVersion = 1;
// The largest count that fits in 16 bits; path_groups applies it to pairs and hopping rows alike.
constexpr uint32_t kMaxRows = 0xFFFF;

struct ConcurrencyList {
  // Record key in the description. For lists without an exported row table it also begins the name
  // of the hidden one.
  const char* key;
  const char* rows;  // exported row table, or null when only the list is named
  const char* list;
};

// Works in both directions: a record whose key is not here is rejected, and an entry here without
// a record is an error. Adding an entry therefore makes its record mandatory in every design.
constexpr ConcurrencyList kLists[] = {
    {"allowed", nullptr, "concurrency_exception_allowed_list"},
    {"disallowed", nullptr, "concurrency_exception_disallowed_list"},
    {"ant_sharing_sig_path_allowed", "concurrency_exception_ant_sharing_sig_path_allowed",
     "concurrency_exception_ant_sharing_sig_path_allowed_list"},
    {"msim_allowed", nullptr, "msim_concurrency_exception_allowed_list"},
    {"msim_disallowed", "msim_concurrency_exception_disallowed",
     "msim_concurrency_exception_disallowed_list"},
};

// Reads "<a>:<b>:...,<a>:<b>:..." of |attribute|: groups of |width| signal paths.
std::vector<std::vector<uint32_t>> path_groups(const Record& record, std::string_view attribute,
                                               size_t width, const CardDesign& card) {
  std::vector<std::vector<uint32_t>> groups;
  // An absent attribute and an empty one both give no groups, which is how a record states an
  // empty list.
  if (!record.has(attribute)) return groups;
  std::string_view text = record.text(attribute);
  // Each round takes the text up to the next comma. With width 2, "12:40,13:41" gives {12, 40} and
  // then {13, 41}. A trailing comma leaves an empty rest and ends the loop without adding a group.
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    std::vector<uint32_t> group;
    while (true) {
      const size_t colon = item.find(':');
      // Converts a parse error into a failure of this record, so that the message also names the
      // attribute.
      try {
        group.push_back(parse_number(item.substr(0, colon)));
      } catch (const std::invalid_argument& e) {
        record.fail(std::string(attribute) + ": " + e.what());
      }
      if (card.find_sig_path(group.back()) == nullptr)
        record.fail("signal path " + std::to_string(group.back()) + " is not on this card");
      // Without a further colon, the substr above has already taken the whole rest of the item as
      // the last number.
      if (colon == std::string_view::npos) break;
      item.remove_prefix(colon + 1);
    }
    // Checked once the whole item is read, so groups that are too short and too long both fail.
    // The fixed indexes in rows_of and emit_mitigation rely on this.
    if (group.size() != width)
      record.fail(std::string(attribute) + " groups hold " + std::to_string(width) + " paths");
    groups.push_back(std::move(group));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  if (groups.size() > kMaxRows) record.fail("more than 65535 rows");
  return groups;
}

std::vector<std::string> rows_of(const std::vector<std::vector<uint32_t>>& groups) {
  std::vector<std::string> rows;
  for (const std::vector<uint32_t>& group : groups) {
    // Pairs become {a, b}. The other branch takes groups of four, as tx_hopping has them, and
    // nests them as {{a, b}, {c, d}}.
    if (group.size() == 2) {
      rows.push_back(braced(group[0], group[1]));
    } else {
      rows.push_back(braced(braced(group[0], group[1]), braced(group[2], group[3])));
    }
  }
  return rows;
}

void emit_mitigation(const std::vector<std::vector<uint32_t>>& disallowed, Emitter& out) {
  std::vector<std::string> rows;
  // The third field cycles through 1, 2, 3 by position, so the fourth pair gets 1 again. Inserting
  // a pair early in the disallowed list shifts the values of those after it.
  for (size_t i = 0; i < disallowed.size(); ++i)
    rows.push_back(braced(disallowed[i][0], disallowed[i][1], 1 + i % 3));
  out.define_array("rfc_mitigation_type", "mitigation_list", rows);
  out.define("rfc_list16<rfc_mitigation_type>", "mitigation_list_info",
             list_header(rows.size(), out.exported("mitigation_list")));
  // Last link of a chain: the struct points at the list info, which points at the rows.
  out.define("rfc_mitigation_list_info_type", "mitigation_list_info_struct",
             braced(kMitigationListVersion, out.address_of("mitigation_list_info")));
  out.alias("const rfc_mitigation_list_info_type*", "mitigation_list_info_struct",
            "mitigation_list_info_struct");
}

}  // namespace

void emit_concurrency_tables(const Design& design, Emitter& out) {
  const CardDesign card = read_card_design(design);
  out.source() << "// Concurrency rules.\n";
  // Catches misspelled keys before a table is written; the loop over kLists below finds only the
  // missing ones.
  for (const Record* record : design.records("concurrency")) {
    if (std::none_of(std::begin(kLists), std::end(kLists),
                     [&](const ConcurrencyList& l) { return record->key == l.key; })) {
      record->fail("no such concurrency list");
    }
  }
  std::vector<std::vector<uint32_t>> disallowed;
  for (const ConcurrencyList& list : kLists) {
    const Record* record = design.find("concurrency", list.key);
    if (record == nullptr)
      throw DescriptionError(std::string("concurrency ") + list.key + " is missing");
    const std::vector<std::vector<uint32_t>> pairs = path_groups(*record, "pairs", 2, card);
    // Kept for emit_mitigation after the loop. The string_view makes this compare characters; two
    // plain char pointers would compare addresses.
    if (std::string_view(list.key) == "disallowed") disallowed = pairs;
    std::string rows;
    // Both branches write the same kind of rows. They differ in whether the row table gets an
    // exported name or stays hidden behind its list.
    if (list.rows != nullptr) {
      out.define_array("rfc_sig_path_pair_type", list.rows, rows_of(pairs));
      rows = out.exported(list.rows);
    } else {
      rows = out.hidden_array("rfc_sig_path_pair_type", std::string(list.key) + "_pairs",
                              rows_of(pairs));
    }
    out.define("rfc_list16<rfc_sig_path_pair_type>", list.list, list_header(pairs.size(), rows));
  }

  const Record* hopping = design.find("tx_hopping", "card");
  if (hopping == nullptr) throw DescriptionError("tx_hopping card is missing");
  // Four paths to a row, two transmit and then two receive, which rows_of splits into two inner
  // pairs.
  const std::vector<std::vector<uint32_t>> rows = path_groups(*hopping, "rows", 4, card);
  out.define_array("rfc_tx_hopping_row_type", "tx_hopping_2rx_2tx_info", rows_of(rows));
  out.define("rfc_tx_hopping_info_type", "tx_hopping_2rx_2tx_info_tbl",
             list_header(rows.size(), out.exported("tx_hopping_2rx_2tx_info")));
  out.alias("const rfc_tx_hopping_info_type*", "tx_hopping_2rx_2tx_info_tbl",
            "tx_hopping_2rx_2tx_info_tbl");

  // Has to follow the loop that fills disallowed. With no disallowed pairs the mitigation tables
  // are still written, with a count of 0.
  emit_mitigation(disallowed, out);
}

}  // namespace rfgen
