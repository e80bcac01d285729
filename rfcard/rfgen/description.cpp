/*
 * Turns description text into an ordered list of records and answers lookups on it. Design::apply
 * cuts the text into lines, strips comments and hands the words of each remaining line to
 * apply_statement, which adds, replaces or drops one record; a second apply on the same Design
 * lays a delta over the base. Values stay text until a Record accessor converts them, so a
 * malformed number shows up when it is read, not when the text is applied. The parsers throw
 * std::invalid_argument, and the accessors turn that into a DescriptionError that names the
 * record.
 */
#include "rfgen/description.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace rfgen {
namespace {

// Keeps empty pieces: "a,,b" gives three parts and empty text gives one empty part, which is how a
// stray comma in a number list reaches parse_number and is refused. For the last piece end is
// npos, and substr clamps the oversized length to the rest of the text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

// The 0x prefix is removed by hand because std::from_chars does not accept one. A bare "0x" is too
// short for that branch, is read as decimal and fails at the 'x'.
uint32_t parse_number(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars reports success after reading just the leading digits, so the end check is what
  // refuses "12x". The error code covers values above 32 bits.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    throw std::invalid_argument("bad number '" + std::string(text) + "'");
  }
  return value;
}

// Numbers come out as written, neither sorted nor stripped of duplicates: "0-2,7" gives 0, 1, 2,
// 7.
std::vector<uint32_t> parse_number_list(std::string_view text) {
  std::vector<uint32_t> numbers;
  for (std::string_view item : split(text, ',')) {
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      numbers.push_back(parse_number(item));
      continue;
    }
    const uint32_t first = parse_number(item.substr(0, dash));
    const uint32_t last = parse_number(item.substr(dash + 1));
    if (last < first)
      throw std::invalid_argument("range '" + std::string(item) + "' runs backwards");
    for (uint32_t n = first; n <= last; ++n) numbers.push_back(n);
  }
  return numbers;
}

bool Record::has(std::string_view name) const {
  return std::any_of(attributes.begin(), attributes.end(),
                     [&](const auto& a) { return a.first == name; });
}

const std::string& Record::text(std::string_view name) const {
  for (const auto& [attribute, value] : attributes) {
    if (attribute == name) return value;
  }
  fail("lacks attribute '" + std::string(name) + "'");
}

// A DescriptionError from text() for an absent attribute is no std::invalid_argument, so it passes
// through without a second prefix.
uint32_t Record::number(std::string_view name) const {
  try {
    return parse_number(text(name));
  } catch (const std::invalid_argument& e) {
    fail("attribute '" + std::string(name) + "': " + e.what());
  }
}

std::vector<uint32_t> Record::numbers(std::string_view name) const {
  try {
    return parse_number_list(text(name));
  } catch (const std::invalid_argument& e) {
    fail("attribute '" + std::string(name) + "': " + e.what());
  }
}

void Record::fail(const std::string& message) const {
  throw DescriptionError(origin + ": " + kind + " " + key + ": " + message);
}

void Design::apply(std::string_view text, const std::string& source) {
  size_t line_number = 0;
  for (std::string_view line : split(text, '\n')) {
    ++line_number;
    // Without a '#', find gives npos and the whole line is kept.
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> words = words_of(line);
    if (!words.empty())
      apply_statement(std::move(words), source + ":" + std::to_string(line_number));
  }
}

void Design::apply_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw DescriptionError(path + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  apply(text.str(), path);
}

void Design::apply_statement(std::vector<std::string_view> words, const std::string& origin) {
  if (words.size() < 2) throw DescriptionError(origin + ": a statement needs a kind and a key");
  const bool drop = words[0] == "drop";
  if (drop && words.size() != 3) throw DescriptionError(origin + ": drop takes a kind and a key");
  const std::string_view kind = drop ? words[1] : words[0];
  const std::string_view key = drop ? words[2] : words[1];
  auto existing = std::find_if(records_.begin(), records_.end(),
                               [&](const Record& r) { return r.kind == kind && r.key == key; });
  if (drop) {
    if (existing == records_.end()) {
      throw DescriptionError(origin + ": drop " + std::string(kind) + " " + std::string(key) +
                             ": no such record");
    }
    // Later records move up and keep their order. A record defined again after its drop goes to
    // the end, not to its old place.
    records_.erase(existing);
    return;
  }
  // The record is built completely before records_ changes, so a bad attribute leaves the earlier
  // definition intact.
  Record record{std::string(kind), std::string(key), origin, {}};
  for (size_t i = 2; i < words.size(); ++i) {
    const size_t equals = words[i].find('=');
    if (equals == std::string_view::npos || equals == 0) {
      throw DescriptionError(origin + ": '" + std::string(words[i]) + "' is not attribute=value");
    }
    const std::string name(words[i].substr(0, equals));
    if (record.has(name)) throw DescriptionError(origin + ": attribute '" + name + "' given twice");
    record.attributes.emplace_back(name, std::string(words[i].substr(equals + 1)));
  }
  // Replacement is total: attributes of the old definition that the new one does not repeat are
  // gone.
  if (existing != records_.end()) {
    *existing = std::move(record);
  } else {
    records_.push_back(std::move(record));
  }
}

// The pointers lead into records_, so a later apply can invalidate them; apply the deltas first.
std::vector<const Record*> Design::records(std::string_view kind) const {
  std::vector<const Record*> found;
  for (const Record& r : records_) {
    if (r.kind == kind) found.push_back(&r);
  }
  return found;
}

const Record* Design::find(std::string_view kind, std::string_view key) const {
  for (const Record& r : records_) {
    if (r.kind == kind && r.key == key) return &r;
  }
  return nullptr;
}

ModuleEntry find_module(const Design& module_list, const std::string& module) {
  const Record* row = module_list.find("module", module);
  if (row == nullptr) throw DescriptionError("module list: no module " + module);
  // The variant is taken as text so that its leading zero survives: "09" and "eur" give
  // rfc_v09_eur.
  ModuleEntry entry{module, "rfc_v" + row->text("variant") + "_" + row->text("region"), {}};
  if (row->has("apply")) {
    for (std::string_view delta : split(row->text("apply"), ',')) entry.deltas.emplace_back(delta);
  }
  return entry;
}

}  // namespace rfgen
