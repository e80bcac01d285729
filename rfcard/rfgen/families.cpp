/*
 * Keeps the ordered list of table families and runs it over a design. emit_all first compares the
 * kind of each record with the kinds the families declare, and then lets the families write one
 * after another into the same Emitter. A refused kind therefore stops the run before anything is
 * written.
 */
#include "rfgen/families.h"

namespace rfgen {
namespace {

constexpr std::string_view kPathKinds[] = {"technology", "band", "paths"};
constexpr std::string_view kSplitKinds[] = {"lte_split", "nr5g_split"};
// Shared by two families, and both kinds also stand in kPathKinds: a kind may be read by several
// families.
constexpr std::string_view kBandKinds[] = {"technology", "band"};
constexpr std::string_view kSignalKinds[] = {"signal", "gnss_gpio", "sdr_rffe", "grfc"};
constexpr std::string_view kCardInfoKinds[] = {
    "version", "common_properties", "logical_devices", "rfm_devices", "phy_device", "tech_bitmask"};
constexpr std::string_view kAntennaKinds[] = {"asp_combination", "pc_1pt5"};
constexpr std::string_view kConcurrencyKinds[] = {"concurrency", "tx_hopping"};
constexpr std::string_view kPllKinds[] = {"pll_keys"};

// Path tables come first: the band records point at their (unexported)
// signal-path records.
constexpr Family kFamilies[] = {
    {"path tables", kPathKinds, emit_path_tables},
    {"band splits", kSplitKinds, emit_band_splits},
    {"properties", {}, emit_properties},
    {"calibration", kBandKinds, emit_calibration},
    {"band records", kBandKinds, emit_band_records},
    {"signals", kSignalKinds, emit_signal_tables},
    {"card info", kCardInfoKinds, emit_card_info},
    {"antenna", kAntennaKinds, emit_antenna_tables},
    {"concurrency", kConcurrencyKinds, emit_concurrency_tables},
    {"PLL selection", kPllKinds, emit_pll_tables},
    {"resources", {}, emit_resource_tables},
    {"band combinations", {}, emit_band_combination_tables},
};

}  // namespace

std::span<const Family> families() {
  return kFamilies;
}

void emit_all(const Design& design, Emitter& out) {
  for (const Record& record : design.all()) {
    bool read = false;
    for (const Family& family : kFamilies) {
      // A family with an empty kinds span matches nothing here, yet its emitter still runs below.
      for (std::string_view kind : family.kinds) read = read || kind == record.kind;
    }
    if (!read) record.fail("no table family reads records of this kind");
  }
  for (const Family& family : kFamilies) family.emit(design, out);
}

}  // namespace rfgen
