// Band splits.  Description records:
//   lte_split <name> low=<channel> high=<channel> bounds=<list>[/<list>...]
//       rows {low, high, split, -1, bandwidth, 255}, split by split; list s
//       holds the last channel of split s per bandwidth index, so split s+1
//       starts one channel above it and the last split ends at |high|
//   nr5g_split <name> subbands=<low>-<high>,...   sub-band rows in kHz
// Each becomes the exported list "{card}_<name>_split_cfg" over the rows
// "{card}_<name>_split_cfg_tbl".  The card template selects splits by name,
// so every split must have a slot there.
#include "rfgen/families.h"

namespace rfgen {
namespace {

// One split the card template can select, matched by kind and name together.
struct SplitSlot {
  std::string_view kind;
  std::string_view name;
  bool required;  // an optional split without a record becomes a null alias
};

// Serves both as the list of accepted records and as the list of aliases to write, so a new split
// needs an entry here before a description may use it.
constexpr SplitSlot kSplitSlots[] = {
    {"lte_split", "rx_lte_b28", true},   {"lte_split", "tx_lte_b28", true},
    {"lte_split", "tx_lte_b41", false},  {"nr5g_split", "rx_nr5g_n28", true},
    {"nr5g_split", "tx_nr5g_n28", true},
};

constexpr int32_t kUnusedWord = -1;
constexpr int32_t kRowEndMarker = 255;

// Returns one list per slash-separated part, all of equal length. There is always at least one,
// which lets the caller use front().
std::vector<std::vector<uint32_t>> split_bounds(const Record& record) {
  std::vector<std::vector<uint32_t>> splits;
  std::string_view text = record.text("bounds");
  while (true) {
    const size_t slash = text.find('/');
    try {
      splits.push_back(parse_number_list(text.substr(0, slash)));
    } catch (const std::invalid_argument& e) {
      // Turns the parser's exception into a failure that names the record and the attribute.
      record.fail(std::string("attribute 'bounds': ") + e.what());
    }
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  // The lists are indexed by the same bandwidth number later, so a shorter one would be read past
  // its end.
  for (const auto& bounds : splits) {
    if (bounds.size() != splits.front().size())
      record.fail("every split needs one bound per bandwidth");
  }
  return splits;
}

// Writes the rows as it computes them, then the info record and the extern declarations, which
// need the final row count.
void emit_lte_split(const Record& record, Emitter& out) {
  const std::string table = out.exported(record.key + "_split_cfg");
  const uint32_t low = record.number("low");
  const uint32_t high = record.number("high");
  const std::vector<std::vector<uint32_t>> bounds = split_bounds(record);
  const size_t bandwidths = bounds.front().size();

  std::ostringstream& src = out.source();
  src << "const rfc_band_split_row_type " << table << "_tbl[] = {\n";
  size_t rows = 0;
  // Runs one past the lists because n lists of bounds describe n + 1 splits. With low 100, high
  // 500 and bounds 200,210/300,320, bandwidth 0 gets 100-200, 201-300 and 301-500, and bandwidth 1
  // gets 100-210, 211-320 and 321-500: six rows.
  for (size_t split = 0; split <= bounds.size(); ++split) {
    for (size_t bw = 0; bw < bandwidths; ++bw) {
      const uint32_t first = split == 0 ? low : bounds[split - 1][bw] + 1;
      const uint32_t last = split == bounds.size() ? high : bounds[split][bw];
      // Both ends are inclusive, so a split of one channel passes. Bounds that fall from one split
      // to the next, or lie outside low and high, end up here.
      if (last < first)
        record.fail("split " + std::to_string(split) + " is empty at bandwidth " +
                    std::to_string(bw));
      src << "    {" << first << ", " << last << ", " << split << ", " << kUnusedWord << ", " << bw
          << ", " << kRowEndMarker << "},\n";
      ++rows;
    }
  }
  src << "};\nconst rfc_band_split_info_type " << table << " = {" << rows << ", " << rows << ", "
      << table << "_tbl};\n\n";
  out.exports() << "extern const rfc_band_split_row_type " << table << "_tbl[" << rows << "];\n"
                << "extern const rfc_band_split_info_type " << table << ";\n";
}

// Rows carry a running index and keep the order of the attribute; overlap and ordering of the
// ranges are not checked.
void emit_nr5g_split(const Record& record, Emitter& out) {
  const std::string table = out.exported(record.key + "_split_cfg");
  std::ostringstream& src = out.source();
  src << "const rfc_sub_band_info_type " << table << "_tbl[] = {\n";
  uint32_t rows = 0;
  std::string_view text = record.text("subbands");
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view range = text.substr(0, comma);
    const size_t dash = range.find('-');
    // The first dash separates the two numbers, and anything after it must parse as the upper one.
    if (dash == std::string_view::npos) record.fail("a sub-band is <low>-<high>");
    uint32_t low = 0;
    uint32_t high = 0;
    try {
      low = parse_number(range.substr(0, dash));
      high = parse_number(range.substr(dash + 1));
    } catch (const std::invalid_argument& e) {
      record.fail(std::string("attribute 'subbands': ") + e.what());
    }
    // The counter serves as the row's index here and as the row count after the loop.
    src << "    {" << rows++ << ", " << low << ", " << high << "},\n";
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  // Reached with no rows when the attribute is empty, since the loop body then never runs.
  if (rows == 0) record.fail("needs at least one sub-band");
  src << "};\nconst rfc_sub_band_info_list_type " << table << " = {" << rows << ", " << rows << ", "
      << table << "_tbl};\n\n";
  out.exports() << "extern const rfc_sub_band_info_type " << table << "_tbl[" << rows << "];\n"
                << "extern const rfc_sub_band_info_list_type " << table << ";\n";
}

// Both fields must match, so an lte_split named rx_nr5g_n28 is refused.
bool has_slot(const Record& record) {
  for (const SplitSlot& slot : kSplitSlots) {
    if (slot.kind == record.kind && slot.name == record.key) return true;
  }
  return false;
}

}  // namespace

// Writes the tables of all records first, then one alias per slot, so each alias refers to a table
// already declared.
void emit_band_splits(const Design& design, Emitter& out) {
  for (const Record* record : design.records("lte_split")) {
    if (!has_slot(*record)) record->fail("the card template selects no such split");
    emit_lte_split(*record, out);
  }
  for (const Record* record : design.records("nr5g_split")) {
    if (!has_slot(*record)) record->fail("the card template selects no such split");
    emit_nr5g_split(*record, out);
  }
  // Walks the slots rather than the records, so a slot without a record is noticed too.
  for (const SplitSlot& slot : kSplitSlots) {
    const char* type =
        slot.kind == "lte_split" ? "rfc_band_split_info_type" : "rfc_sub_band_info_list_type";
    const bool present = design.find(slot.kind, slot.name) != nullptr;
    if (!present && slot.required) {
      throw DescriptionError(std::string(slot.kind) + " " + std::string(slot.name) + " is missing");
    }
    // The alias has no card prefix while its target has one. The target name is built from the
    // slot name just as the emitters build it from the record key, so the suffix must stay the
    // same in all three places.
    out.aliases() << "inline constexpr const " << type << "* " << slot.name << "_split = ";
    if (present) {
      out.aliases() << "&" << out.exported(std::string(slot.name) + "_split_cfg") << ";\n";
    } else {
      // Code using an optional split has to expect a null pointer.
      out.aliases() << "nullptr;\n";
    }
  }
}

}  // namespace rfgen
