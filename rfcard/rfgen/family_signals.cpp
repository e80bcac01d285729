// Signal and GPIO tables.  Description records:
//   signal <name> id=<signal> number=<n>          a row of {card}_sig_info_corvo
//   gnss_gpio <name> signal=<signal> key=<band>   a row of {card}_gnss_gpio_info,
//                                                 found by the band's low byte
//   sdr_rffe main indices=<list> kind=<n> value=<n>
//                                                 the rows of {card}_sdr_rffe_sig_info
//   grfc <name> signal=<signal> words=<a>,<b>,<c>,<d>
//                                                 a row of {card}_sdr_grfc_sig_info
// The two transceiver tables end with their end row; {card}_sdr_rffe_end_sig_info
// and {card}_sdr_grfc_end_sig_info hold the end row alone.  The row counts
// the getters answer are compiled in from these tables.
#include "rfcard/host/rfc_card_records.h"
#include "rfgen/families.h"

namespace rfgen {
namespace {

constexpr uint32_t kMaxSignals = 0xFF;  // the host's signal count is one byte
constexpr uint32_t kMaxGnssKey = 0x7F;  // keys are signed bytes
constexpr uint32_t kNoSignalNumber = 0xFFFF;
constexpr const char* kSignalWords = "{2, 0, 3, 1, 0, 0}";

void emit_signals(const Design& design, Emitter& out) {
  std::vector<std::string> rows;
  for (const Record* record : design.records("signal")) {
    const uint32_t number = record->number("number");
    if (number > 0xFFFF) record->fail("signal number above 65535");
    rows.push_back(braced(hex(record->number("id")), "\"" + record->key + "\"", number,
                          hex(kNoSignalNumber), kSignalWords));
  }
  if (rows.empty() || rows.size() > kMaxSignals)
    throw DescriptionError("a card has 1 to 255 signal records");
  out.define_array("rfc_signal_info_type", "sig_info_corvo", rows);
  out.alias_array("const rfc_signal_info_type*", "sig_info_corvo", "sig_info_corvo");
  out.constant("uint8_t", "kSignalCount", static_cast<uint32_t>(rows.size()));
}

void emit_gnss_gpio(const Design& design, Emitter& out) {
  std::vector<std::string> rows;
  uint32_t gpio = 0;
  for (const Record* record : design.records("gnss_gpio")) {
    const uint32_t key = record->number("key");
    if (key > kMaxGnssKey) record->fail("key above 127");
    // Words: enabled, GPIO number, active level, drive strength, then unused.
    rows.push_back(braced(hex(record->number("signal")), braced(1, 80 + gpio++, 1, 2, 0, 0, 0), key,
                          "{0, 0, 0}"));
  }
  if (rows.empty()) throw DescriptionError("a card has at least one gnss_gpio record");
  out.define_array("rfc_gnss_gpio_info_type", "gnss_gpio_info", rows);
  out.alias_array("const rfc_gnss_gpio_info_type*", "gnss_gpio_info", "gnss_gpio_info");
  out.constant("size_t", "kGnssGpioRows", static_cast<uint32_t>(rows.size()));
}

// A transceiver table of |rows| plus its end row, and the end row alone.
void emit_sdr_tables(std::string_view type, std::string_view name, std::string_view end_row,
                     std::vector<std::string> rows, std::string_view count_constant, Emitter& out) {
  rows.emplace_back(end_row);
  const std::string main_table = "sdr_" + std::string(name) + "_sig_info";
  const std::string end_table = "sdr_" + std::string(name) + "_end_sig_info";
  out.define_array(type, main_table, rows);
  out.define_array(type, end_table, {std::string(end_row)});
  const std::string pointer = "const " + std::string(type) + "*";
  out.alias_array(pointer, main_table, main_table);
  out.alias_array(pointer, end_table, end_table);
  out.constant("int", count_constant, static_cast<uint32_t>(rows.size()));
}

void emit_sdr_rffe(const Design& design, Emitter& out) {
  const std::vector<const Record*> records = design.records("sdr_rffe");
  if (records.size() != 1 || records[0]->key != "main")
    throw DescriptionError("a card has one sdr_rffe record, named main");
  const Record* record = records[0];
  std::vector<std::string> rows;
  for (uint32_t index : record->numbers("indices"))
    rows.push_back(braced(index, record->number("kind"), record->number("value")));
  emit_sdr_tables("rfc_sdr_rffe_info_type", "rffe", "kRfcSdrRffeEndRow", rows, "kSdrRffeRows", out);
}

void emit_sdr_grfc(const Design& design, Emitter& out) {
  std::vector<std::string> rows;
  for (const Record* record : design.records("grfc")) {
    const std::vector<uint32_t> words = record->numbers("words");
    if (words.size() != 4) record->fail("a GRFC row has four words");
    rows.push_back(braced(hex(record->number("signal")), braced_list(words)));
  }
  emit_sdr_tables("rfc_sdr_grfc_info_type", "grfc", "kRfcSdrGrfcEndRow", rows, "kSdrGrfcRows", out);
}

}  // namespace

void emit_signal_tables(const Design& design, Emitter& out) {
  out.source() << "// Signals and GPIOs.\n";
  emit_signals(design, out);
  emit_gnss_gpio(design, out);
  emit_sdr_rffe(design, out);
  emit_sdr_grfc(design, out);
}

}  // namespace rfgen
