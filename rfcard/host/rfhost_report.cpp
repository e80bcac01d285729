/*
 * Prints what a loaded card module says about its design and dumps its exported tables in hex.
 * print_design_summary queries the card object section by section; the band pass runs first
 * because it fills the totals that the variant section reports. Some details are found by symbol
 * name instead, the card's name joined to the table's, and a missing symbol means the card lacks
 * them. dump_table takes an object's size from its dynamic symbol and uses the same kind of lookup
 * to name the objects its words point at.
 */
#include "rfcard/host/rfhost_report.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

const void* card_table(const CardModule& module, const std::string& table) {
  return module.symbol((module.card_name() + "_" + table).c_str());
}

struct BandTotals {
  size_t bands = 0;
  size_t rx_rows = 0;
  size_t tx_rows = 0;
  size_t cal_entries = 0;
  size_t lna_chains = 0;
  bool lte_32 = false;
  bool nr5g_75 = false;
};

void print_bands(rfc_common_data* card, BandTotals* totals) {
  const rfc_rfm_path_info_tbl_type* list = card->get_rfm_path_info_tbl();
  std::printf("bands\n");
  for (size_t slot = 0; slot < kRfcTechSlotCount; ++slot) {
    const rfc_tech_band_list_type* tech = list->techs[slot];
    if (tech->count == 0) continue;
    std::printf("  %-6s %2u bands:", kRfcTechSlots[slot], tech->count);
    for (size_t i = 0; i < tech->count; ++i) {
      const rfc_band_info_type& band = tech->items[i];
      // A band record is numbered by its first receive row, so one without receive rows is printed
      // as 0.
      const uint32_t number = band.rx_paths.count > 0 ? band.rx_paths.items[0].path->band : 0;
      std::printf(" %u", number);
      const std::string_view name = kRfcTechSlots[slot];
      totals->lte_32 |= name == "lte" && number == 32;
      totals->nr5g_75 |= name == "nr5g" && number == 75;
      ++totals->bands;
      totals->rx_rows += band.rx_paths.count;
      totals->tx_rows += band.tx_paths.count;
      for (const auto& cal : band.idc_cal) totals->cal_entries += cal.count;
      totals->lna_chains += band.lna_gain_states->count;
    }
    std::printf("\n");
  }
  std::printf(
      "  %zu band records: %zu receive and %zu transmit path rows, %zu calibration "
      "entries, %zu LNA gain-state chains\n",
      totals->bands, totals->rx_rows, totals->tx_rows, totals->cal_entries, totals->lna_chains);
}

void print_pll_keys(const rfc_ca_pll_sel_info_type* pll) {
  std::printf("  %-34s", "PLL search keys");
  for (size_t kind = 0; kind < kRfcPllSelKindCount; ++kind) {
    const rfc_pll_sel_tbls_info_type* sets = pll->tables->kinds[kind];
    if (sets->count == 0) continue;
    // The range is the carrier count of the first and last set, not a searched minimum and
    // maximum, so it relies on the sets standing in ascending order.
    std::printf(" %s %u-%ucc", kRfcPllSelKinds[kind], sets->items[0].carriers,
                sets->items[sets->count - 1].carriers);
  }
  std::printf("\n");
}

void print_variant(const CardModule& module, rfc_common_data* card, const BandTotals& totals) {
  std::printf("variant\n");
  rfc_phy_asp_unique_combination_tbl_type* combinations = nullptr;
  std::printf("  %-34s %d rows\n", "antenna-switch-path combinations",
              card->get_rfc_phy_asp_unique_combination_tbl(&combinations));
  const rfc_sdr_rffe_info_type* rffe = nullptr;
  const rfc_sdr_grfc_info_type* grfc = nullptr;
  std::printf("  %-34s %d rows\n", "transceiver RFFE signals",
              card->sdr_rffe_sig_info_table_get(&rffe, rflm_rfc_enum_t(kRfcSdrTableMain)));
  std::printf("  %-34s %d rows\n", "transceiver GRFC signals",
              card->sdr_grfc_sig_info_table_get(&grfc, rflm_rfc_enum_t(kRfcSdrTableMain)));
  rfc_signal_info_wrapper_type signals{};
  if (card->get_signals_info(&signals) == 1) {
    std::printf("  %-34s %u\n", "signals", signals.count);
  } else {
    std::printf("  %-34s none for this chip family\n", "signals");
  }
  std::printf("  %-34s %s, %s\n", "LTE band 32, NR5G band 75", totals.lte_32 ? "present" : "absent",
              totals.nr5g_75 ? "present" : "absent");
  std::printf("  %-34s %s\n", "LTE band-41 transmit split",
              card_table(module, "tx_lte_b41_split_cfg") != nullptr ? "present" : "absent");
  // A symbol lookup carries no type, so this cast has to match how the module defines the table.
  const auto* msim = static_cast<const rfc_list16<rfc_sig_path_pair_type>*>(
      card_table(module, "msim_concurrency_exception_disallowed_list"));
  if (msim != nullptr)
    std::printf("  %-34s %u pairs\n", "multi-SIM disallowed concurrency", msim->count);
  std::printf("  %-34s %u rows\n", "2rx/2tx transmit hopping",
              card->get_sc_tx_hopping_tbl()->count);
  print_pll_keys(card->get_res_alloc_tbl(0));
}

void print_versions(const CardModule& module, rfc_common_data* card) {
  const char* names[] = {"version", "empty", "revision", "hash"};
  std::printf("versions\n");
  for (int32_t type = 0; type < 4; ++type) {
    unsigned int length = 0;
    const char* text = nullptr;
    if (card->get_ver_info(0, rfc_ver_type(type), length, &text) == 1)
      std::printf("  %-9s \"%s\" (%u bytes)\n", names[type], text, length);
  }
  unsigned int length = 0;
  const char* id = nullptr;
  unsigned char a = 0;
  unsigned char b = 0;
  if (card->get_cal_db_info(length, &id, &a, &b) == 1)
    std::printf("  %-9s %s (flags %u, %u)\n", "cal db", id, a, b);
  // The symbol's address is the text itself, not the address of a pointer to it, so it is cast and
  // not dereferenced.
  const auto* tool = static_cast<const char*>(card_table(module, "design_tool_text"));
  if (tool != nullptr) std::printf("  %-9s %s\n", "designed", tool);
}

// The dynamic symbol nearest below |address| (its name and start in
// |info|), or null when no loaded image holds |address|.
const ElfW(Sym) * symbol_entry(const void* address, Dl_info* info) {
  void* entry = nullptr;
  // dladdr1 also succeeds when the address lies in an image but matches no symbol, and then
  // dli_sname is null. The flag asks for the symbol entry, whose st_size plain dladdr does not
  // report.
  if (dladdr1(address, info, &entry, RTLD_DL_SYMENT) == 0 || info->dli_sname == nullptr)
    return nullptr;
  return static_cast<const ElfW(Sym)*>(entry);
}

// "name+0xoff" of the exported object |address| falls in, or empty.
std::string symbol_of(uintptr_t address) {
  Dl_info info{};
  const ElfW(Sym)* symbol = symbol_entry(reinterpret_cast<const void*>(address), &info);
  if (symbol == nullptr) return {};
  const uintptr_t start = reinterpret_cast<uintptr_t>(info.dli_saddr);
  // The nearest symbol may end before |address|. With a start of 0x1000 and a size of 0x20, 0x1010
  // gives +0x10 and 0x1020 gives nothing. A size of 0 counts as 1, so the exact start still
  // matches. Testing address < start first keeps the subtraction from wrapping.
  if (address < start || address - start >= std::max<uintptr_t>(symbol->st_size, 1)) return {};
  char offset[24];
  std::snprintf(offset, sizeof offset, "+0x%" PRIxPTR, address - start);
  return info.dli_sname + std::string(offset);
}

}  // namespace

void print_design_summary(const CardModule& module, rfc_common_data* card) {
  BandTotals totals;
  print_bands(card, &totals);
  print_variant(module, card, totals);
  print_versions(module, card);
}

bool dump_table(const CardModule& module, const std::string& table) {
  const void* object = card_table(module, table);
  Dl_info info{};
  const ElfW(Sym)* symbol = object == nullptr ? nullptr : symbol_entry(object, &info);
  // An address inside another symbol's object would give the wrong size, so the entry is used only
  // if it starts exactly at |object|.
  if (symbol == nullptr || info.dli_saddr != object) return false;
  const auto* bytes = static_cast<const uint8_t*>(object);
  const size_t size = symbol->st_size;
  std::printf("%s_%s: %zu bytes\n", module.card_name().c_str(), table.c_str(), size);
  for (size_t line = 0; line < size; line += 16) {
    std::printf("  %04zx:", line);
    for (size_t i = line; i < line + 16 && i < size; ++i) std::printf(" %02x", bytes[i]);
    std::printf("\n");
    // Steps by pointer size and leaves out a tail shorter than a word. With 8-byte pointers, a
    // 36-byte object gets words at 0, 8, 16 and 24; its last 4 bytes appear in hex alone.
    for (size_t i = line; i < line + 16 && i + sizeof(uintptr_t) <= size; i += sizeof(uintptr_t)) {
      uintptr_t word = 0;
      std::memcpy(&word, bytes + i, sizeof word);
      // The loader has already relocated the table, so a stored pointer is a live address here.
      // Other non-zero words are tried as well and print nothing unless they fall inside an
      // exported object.
      const std::string target = word == 0 ? std::string() : symbol_of(word);
      if (!target.empty()) std::printf("        %04zx -> %s\n", i, target.c_str());
    }
  }
  return true;
}
