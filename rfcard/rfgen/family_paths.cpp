// Path tables.  Description records:
//   technology <name> id=<number>               technology numbering of the card
//   band <tech>:<band> rx=<paths> [tx=<paths>]  a band and its signal-path numbers
//   paths ant_switch numbers=<paths>            antenna-switch path numbers
//   paths fbrx numbers=<paths>                  feedback-receive path numbers
// Rows come out sorted by path number; a number given twice is an error.
// The record contents beyond the path identity are synthetic: derived from
// the path number, its band and its direction, and linked to the
// antenna-switch and FBRX paths of the same card.
#include <algorithm>
#include <map>

#include "rfgen/families.h"

namespace rfgen {
namespace {

constexpr uint32_t kMaxPath = 0xFFFF;         // path numbers are 16-bit
constexpr uint32_t kMaxAntSwitchPath = 0xFF;  // the request carries one byte
constexpr uint32_t kMaxRows = 0xFFFF;         // row counts are 16-bit

// Reserved bytes of the device entries and signal-path records.
constexpr const char* kFill9 = "{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}";
constexpr const char* kFill12 =
    "{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}";

struct SigPath {
  uint32_t number;
  uint32_t technology;
  uint32_t band;
  uint32_t direction;  // 0 receive, 1 transmit
  uint32_t index;      // position among the band's paths of that direction
};

std::vector<uint32_t> ascending_paths(const Record& record, uint32_t limit) {
  std::vector<uint32_t> numbers = record.numbers("numbers");
  if (numbers.size() > kMaxRows) record.fail("more than 65535 paths");
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] > limit) record.fail("path " + std::to_string(numbers[i]) + " is out of range");
    if (i > 0 && numbers[i] <= numbers[i - 1])
      record.fail("paths must be given in strictly ascending order");
  }
  return numbers;
}

std::vector<uint32_t> path_list(const Design& design, std::string_view key, uint32_t limit) {
  const Record* record = design.find("paths", key);
  if (record == nullptr) return {};
  return ascending_paths(*record, limit);
}

// The header of a path table over rows that point at records named
// "<record_prefix>_<number>".
void emit_path_table(Emitter& out, std::string_view table, std::string_view record_prefix,
                     const std::vector<uint32_t>& numbers) {
  out.aliases() << "extern const rfc_path_table_info_type " << table << ";\n";
  std::ostringstream& src = out.source();
  const std::string rows = std::string(table) + "_rows";
  if (!numbers.empty()) {
    src << "namespace {\nconst rfc_path_row_type " << rows << "[] = {\n";
    for (uint32_t n : numbers)
      src << "    {" << n << ", 0, &" << record_prefix << "_" << n << "},\n";
    src << "};\n}  // namespace\n";
  }
  src << "namespace card_tables {\nconst rfc_path_table_info_type " << table << " = {"
      << numbers.size() << ", " << numbers.size() << ", " << (numbers.empty() ? "nullptr" : rows)
      << "};\n}  // namespace card_tables\n\n";
}

void emit_ant_switch_records(Emitter& out, const std::vector<uint32_t>& numbers) {
  std::ostringstream& src = out.source();
  src << "// Antenna-switch paths.\nnamespace {\n";
  for (uint32_t n : numbers) {
    src << "const uint16_t asp_" << n << "_settings[] = {" << hex(0x0100 | n) << ", "
        << hex(0x0200 | (n % 4)) << "};\n"
        << "const rfc_ant_switch_path_info_type asp_" << n << " = {" << n << ", " << n % 4 << ", "
        << 1 + n / 16 << ", " << n % 16 << ", asp_" << n << "_settings, 2};\n";
  }
  src << "}  // namespace\n";
}

void emit_fbrx_records(Emitter& out, const std::vector<uint32_t>& numbers) {
  std::ostringstream& src = out.source();
  src << "// Feedback-receive paths.\nnamespace {\n";
  for (uint32_t n : numbers) {
    const uint32_t entries = 1 + n % 2;
    src << "const rfc_fbrx_entry_type fbrx_" << n << "_entries[] = {";
    for (uint32_t k = 0; k < entries; ++k)
      src << "{" << n % 4 << ", 0, " << n % 8 << ", " << k << "}, ";
    src << "};\nconst rfc_fbrx_path_ag_data_type fbrx_" << n << " = {" << entries << ", " << entries
        << ", fbrx_" << n << "_entries};\n";
  }
  src << "}  // namespace\n";
}

std::vector<SigPath> collect_sig_paths(const Design& design) {
  std::map<std::string, uint32_t> technology_ids;
  for (const Record* tech : design.records("technology"))
    technology_ids[tech->key] = tech->number("id");

  std::vector<SigPath> paths;
  for (const Record* band : design.records("band")) {
    const size_t colon = band->key.find(':');
    if (colon == std::string::npos) band->fail("key must be <technology>:<band>");
    const auto tech = technology_ids.find(band->key.substr(0, colon));
    if (tech == technology_ids.end()) band->fail("unknown technology");
    uint32_t band_number = 0;
    try {
      band_number = parse_number(band->key.substr(colon + 1));
    } catch (const std::invalid_argument& e) {
      band->fail(std::string("band: ") + e.what());
    }
    for (uint32_t direction = 0; direction < 2; ++direction) {
      const char* attribute = direction == 0 ? "rx" : "tx";
      if (!band->has(attribute)) continue;
      const std::vector<uint32_t> numbers = band->numbers(attribute);
      for (uint32_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] > kMaxPath)
          band->fail("path " + std::to_string(numbers[i]) + " is out of range");
        paths.push_back({numbers[i], tech->second, band_number, direction, i});
      }
    }
  }
  std::sort(paths.begin(), paths.end(),
            [](const SigPath& a, const SigPath& b) { return a.number < b.number; });
  for (size_t i = 1; i < paths.size(); ++i) {
    if (paths[i].number == paths[i - 1].number) {
      throw DescriptionError("signal path " + std::to_string(paths[i].number) +
                             " belongs to two bands");
    }
  }
  if (paths.size() > kMaxRows) throw DescriptionError("more than 65535 signal paths");
  return paths;
}

// A receive path drives the transceiver and a low-noise amplifier; a
// transmit path the transceiver, a power amplifier and a coupler.
void emit_sig_record(std::ostringstream& src, const SigPath& p, uint32_t asp, uint32_t fbrx) {
  const uint32_t devices = p.direction == 0 ? 2 : 3;
  const uint32_t rfm_device = p.direction == 0 ? p.index % 4 : p.index % 2;
  const std::string name = "sig_" + std::to_string(p.number);
  src << "const uint32_t " << name << "_settings[] = {";
  for (uint32_t d = 0; d < devices; ++d)
    src << hex((d << 24) | (p.index << 16) | p.number) << ", " << hex(0x5A000000 | p.band) << ", ";
  src << "};\nconst rfc_device_entry_type " << name << "_devices[] = {\n";
  for (uint32_t d = 0; d < devices; ++d) {
    src << "    {" << p.technology << ", " << p.band << ", " << rfm_device << ", " << d << ", 0, "
        << (p.number + d) % 16 << ", " << p.direction << ", " << kFill9 << ", {2, 2, " << name
        << "_settings + " << 2 * d << "}, {0, 0, empty_words}},\n";
  }
  src << "};\nconst uint32_t " << name << "_config[] = {" << hex(0x00A00000 | p.number) << ", "
      << hex((p.technology << 16) | p.band) << ", " << p.direction << ", "
      << hex(0xC0DE0000 | p.index) << "};\n";
  src << "const rfc_sig_path_ag_data_type " << name << " = {" << p.number << ", " << p.technology
      << ", " << p.band << ", " << rfm_device << ", " << p.direction << ", " << asp
      << ", {0xFF, 0xFF}, " << hex(fbrx) << ", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "
      << kFill12 << ", {" << devices << ", " << devices << ", " << name << "_devices}, {4, 4, "
      << name << "_config}};\n";
}

}  // namespace

void emit_path_tables(const Design& design, Emitter& out) {
  const std::vector<uint32_t> asp = path_list(design, "ant_switch", kMaxAntSwitchPath);
  const std::vector<uint32_t> fbrx = path_list(design, "fbrx", kMaxPath);
  const std::vector<SigPath> sig = collect_sig_paths(design);

  emit_ant_switch_records(out, asp);
  emit_path_table(out, "ant_switch_path_table", "asp", asp);
  emit_fbrx_records(out, fbrx);
  emit_path_table(out, "fbrx_path_table", "fbrx", fbrx);

  std::ostringstream& src = out.source();
  src << "// Signal paths.\nnamespace {\nconst uint32_t empty_words[1] = {0};\n";
  uint32_t transmit_paths = 0;
  for (size_t i = 0; i < sig.size(); ++i) {
    const uint32_t linked_asp = asp.empty() ? 0xFF : asp[i % asp.size()];
    uint32_t linked_fbrx = 0xFFFF;
    if (sig[i].direction == 1 && !fbrx.empty()) linked_fbrx = fbrx[transmit_paths++ % fbrx.size()];
    emit_sig_record(src, sig[i], linked_asp, linked_fbrx);
  }
  src << "}  // namespace\n";
  std::vector<uint32_t> sig_numbers;
  for (const SigPath& p : sig) sig_numbers.push_back(p.number);
  emit_path_table(out, "sig_path_table", "sig", sig_numbers);
}

}  // namespace rfgen
