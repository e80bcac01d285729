// Path tables: the antenna-switch, signal and FBRX path tables with their
// records, from the technology, band and paths records (card_design.h).
// Rows come out sorted by path number; a number given twice is an error.
// The record contents beyond the path identity are synthetic: derived from
// the path number, its band and its direction, and linked to the
// antenna-switch and FBRX paths of the same card.
#include "rfgen/card_design.h"
#include "rfgen/families.h"

namespace rfgen {
namespace {

// Reserved bytes of the device entries and signal-path records.
constexpr const char* kFill9 = "{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}";
constexpr const char* kFill12 =
    "{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}";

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
        << "const rfc_ant_switch_path_info_type asp_" << n << " = {" << n << ", "
        << ant_switch_antenna(n) << ", " << ant_switch_device(n) << ", " << ant_switch_port(n)
        << ", asp_" << n << "_settings, 2};\n";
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

// A receive path drives the transceiver and a low-noise amplifier; a
// transmit path the transceiver, a power amplifier and a coupler.
void emit_sig_record(std::ostringstream& src, const SigPathDesign& p) {
  const uint32_t technology = p.band->technology->id;
  const uint32_t band = p.band->number;
  const uint32_t devices = p.direction == 0 ? 2 : 3;
  const uint32_t rfm_device = p.rfm_device;
  const std::string name = "sig_" + std::to_string(p.number);
  src << "const uint32_t " << name << "_settings[] = {";
  for (uint32_t d = 0; d < devices; ++d)
    src << hex((d << 24) | (p.index << 16) | p.number) << ", " << hex(0x5A000000 | band) << ", ";
  src << "};\nconst rfc_device_entry_type " << name << "_devices[] = {\n";
  for (uint32_t d = 0; d < devices; ++d) {
    src << "    {" << technology << ", " << band << ", " << rfm_device << ", " << d << ", 0, "
        << (p.number + d) % 16 << ", " << p.direction << ", " << kFill9 << ", {2, 2, " << name
        << "_settings + " << 2 * d << "}, {0, 0, empty_words}},\n";
  }
  src << "};\nconst uint32_t " << name << "_config[] = {" << hex(0x00A00000 | p.number) << ", "
      << hex((technology << 16) | band) << ", " << p.direction << ", " << hex(0xC0DE0000 | p.index)
      << "};\n";
  src << "const rfc_sig_path_ag_data_type " << name << " = {" << p.number << ", " << technology
      << ", " << band << ", " << rfm_device << ", " << p.direction << ", " << p.ant_switch_path
      << ", {0xFF, 0xFF}, " << hex(p.fbrx_path) << ", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "
      << kFill12 << ", {" << devices << ", " << devices << ", " << name << "_devices}, {4, 4, "
      << name << "_config}};\n";
}

}  // namespace

void emit_path_tables(const Design& design, Emitter& out) {
  const CardDesign card = read_card_design(design);
  emit_ant_switch_records(out, card.ant_switch_paths);
  emit_path_table(out, "ant_switch_path_table", "asp", card.ant_switch_paths);
  emit_fbrx_records(out, card.fbrx_paths);
  emit_path_table(out, "fbrx_path_table", "fbrx", card.fbrx_paths);

  std::ostringstream& src = out.source();
  src << "// Signal paths.\nnamespace {\nconst uint32_t empty_words[1] = {0};\n";
  std::vector<uint32_t> sig_numbers;
  for (const SigPathDesign& path : card.sig_paths) {
    emit_sig_record(src, path);
    sig_numbers.push_back(path.number);
  }
  src << "}  // namespace\n";
  emit_path_table(out, "sig_path_table", "sig", sig_numbers);
}

}  // namespace rfgen
