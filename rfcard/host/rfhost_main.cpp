// rfhost: loads one RF card module the way the modem's host image does and
// prints what the card answers.
//
// Its options and exit statuses are in kUsage and kHelp below, which
// `rfhost --help` prints.
#include <cxxabi.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "rfcard/host/card_module.h"
#include "rfcard/host/rfc_host_sim.h"
#include "rfcard/host/rfhost_report.h"

namespace {

// One path number asked for on the command line. Antenna-switch numbers are held to 0xFF by
// kNumberOptions, so print_lookup can narrow them to the request's 8-bit field without loss.
struct Lookup {
  enum Kind { kSignal, kAntennaSwitch, kFbrx } kind;
  uint16_t path;
};

struct Options {
  bool help = false;
  uint32_t chip_family = kRfcChipFamilyCorvo;
  bool rf_init = false;
  std::vector<Lookup> lookups;
  std::vector<std::string> dumps;
  std::string module;
};

constexpr const char* kUsage =
    "usage: rfhost [--chip-family N] [--rf-init] [--sig-path N] [--ant-switch-path N]"
    " [--fbrx-path N] [--dump TABLE] MODULE.so\n";
constexpr const char* kHelp =
    "  --chip-family N      family the host reports (138 corvo, the default; 148 vantoro)\n"
    "  --rf-init            run with the host's RF-initialisation byte set\n"
    "  --sig-path N, --ant-switch-path N, --fbrx-path N\n"
    "                       look a path number up (repeatable)\n"
    "  --dump TABLE         print the table {card}_TABLE in hex with its links (repeatable)\n"
    "  -h, --help           print this text\n"
    "Exits 0; 1 when the module cannot be loaded, registers no card or exports no table\n"
    "asked for; 2 on a usage error, which is named before the usage line.\n";

// The options that take a number: its largest value and where it goes (the
// chip family when |lookup| is empty).
struct NumberOption {
  const char* name;
  // Follows the width of the field the number ends up in: 0xFF for the 8-bit ant_switch_path,
  // 0xFFFF for the 16-bit sig_path.
  unsigned long limit;
  std::optional<Lookup::Kind> lookup;
};
constexpr NumberOption kNumberOptions[] = {
    {"--chip-family", UINT32_MAX, std::nullopt},
    {"--sig-path", 0xFFFF, Lookup::kSignal},
    {"--ant-switch-path", 0xFF, Lookup::kAntennaSwitch},
    {"--fbrx-path", 0xFFFF, Lookup::kFbrx},
};

// Values of the 0-based band enumeration in rfc_cfg_params_type, not band numbers. LTE band 28 is
// 27 and band 41 is 40, but NR5G n28 is 13, so band number minus one does not work for NR5G.
constexpr int32_t kLteB28 = 27;
constexpr int32_t kLteB41 = 40;
constexpr int32_t kNr5gN28 = 13;

// Decimal, or hex with 0x; no sign, no spaces.
bool parse_number(const char* text, unsigned long limit, unsigned long* value) {
  // strtoul would skip leading spaces and accept a sign, turning -1 into a huge value, so the
  // first character has to be a digit. This also refuses an empty string. The cast is needed
  // because isdigit is undefined for negative char values.
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  *value = std::strtoul(text, &end, 0);
  // Refuses overflow, trailing text such as the x in 12x, and a value above the limit. Where
  // unsigned long has 32 bits the errno test is essential, because an overflow then returns
  // UINT32_MAX, which --chip-family allows.
  return errno == 0 && *end == '\0' && *value <= limit;
}

const NumberOption* number_option(const std::string& name) {
  for (const NumberOption& option : kNumberOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// Stores the value of the option |name| (--dump or a number option) in
// |options|.  Returns the reason the value cannot be used, or an empty string.
std::string take_value(const std::string& name, const char* value, Options* options) {
  const NumberOption* option = number_option(name);
  // parse_options calls this for --dump and the number options alone, so a name missing from the
  // table is --dump. Its value is not checked here; main finds out whether the table exists.
  if (option == nullptr) {
    options->dumps.emplace_back(value);
    return {};
  }
  unsigned long number = 0;
  if (!parse_number(value, option->limit, &number))
    return name + " takes a number from 0 to " + std::to_string(option->limit) + ", not '" +
           value + "'";
  if (option->lookup.has_value()) {
    options->lookups.push_back({*option->lookup, static_cast<uint16_t>(number)});
  } else {
    options->chip_family = static_cast<uint32_t>(number);
  }
  return {};
}

// Reads the command line into |options|.  Returns what makes it unusable,
// or an empty string.
std::string parse_options(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Help ends parsing at once, so what follows it is not looked at. A bad argument before it
    // returns first, leaving |help| false, and main reports the error instead.
    if (arg == "-h" || arg == "--help") {
      options->help = true;
      return {};
    }
    if (arg == "--rf-init") {
      options->rf_init = true;
    } else if (arg == "--dump" || number_option(arg) != nullptr) {
      // The next argument is taken as the value even if it starts with a dash: --dump --rf-init
      // asks for a table named --rf-init, while --sig-path --rf-init is refused by parse_number.
      if (i + 1 == argc) return arg + " needs a value";
      std::string reason = take_value(arg, argv[++i], options);
      if (!reason.empty()) return reason;
    } else if (arg.starts_with("-")) {
      return "unknown option " + arg;
    } else if (options->module.empty()) {
      options->module = arg;
    } else {
      return "one module at a time, not " + options->module + " and " + arg;
    }
  }
  return options->module.empty() ? "no module given" : std::string();
}

std::string class_name(const char* type_name) {
  int status = 0;
  char* text = abi::__cxa_demangle(type_name, nullptr, nullptr, &status);
  // On failure __cxa_demangle returns null, so |text| is read only when status is 0. The copy is
  // made before the malloc-allocated buffer is freed, and free accepts null.
  std::string name = status == 0 ? text : type_name;
  std::free(text);
  return name;
}

// Dereferencing inside typeid yields the object's dynamic type when its class has virtual
// functions, so the derived class is named. The null test must come first, since typeid of a
// dereferenced null pointer to such a class throws.
template <typename Object>
void print_object(const char* role, Object* object) {
  if (object == nullptr) {
    std::printf("  %-6s none\n", role);
    return;
  }
  std::printf("  %-6s %s at %p\n", role, class_name(typeid(*object).name()).c_str(),
              static_cast<void*>(object));
}

void print_path_table(const char* title, const rfc_path_table_info_type* table) {
  // A count of 0 would index row -1 below. Rows ascend strictly by path, so the first and last row
  // give the lowest and highest number.
  if (table == nullptr || table->count == 0 || table->rows == nullptr) {
    std::printf("  %-15s empty\n", title);
    return;
  }
  std::printf("  %-15s %u rows, paths %u..%u\n", title, table->count, table->rows[0].path,
              table->rows[table->count - 1].path);
}

// Signal and antenna-switch numbers travel in zeroed request records that also carry the path
// kind; an FBRX number is passed directly. A return of 0 means absent, and |path| is then not
// read, because it may still be null.
void print_lookup(rfc_common_data* card, const Lookup& lookup) {
  if (lookup.kind == Lookup::kSignal) {
    rfc_data_request_type request{};
    request.sig_path = lookup.path;
    request.path_kind = kRfcPathKindSignal;
    const rfc_sig_path_ag_data_type* path = nullptr;
    if (card->path_cfg_data_get(&request, &path) == 0) {
      std::printf("  signal path %u: absent\n", lookup.path);
      return;
    }
    std::printf(
        "  signal path %u: technology %u band %u %s, rfm device %u, antenna-switch path %u, %u "
        "devices\n",
        lookup.path, path->technology, path->band, path->direction == 0 ? "rx" : "tx",
        path->rfm_device, path->ant_switch_path, path->devices.count);
  } else if (lookup.kind == Lookup::kAntennaSwitch) {
    rfc_cfg_params_type request{};
    request.path_kind = kRfcPathKindSignal;
    request.ant_switch_path = static_cast<uint8_t>(lookup.path);
    const rfc_ant_switch_path_info_type* path = nullptr;
    if (card->get_ant_switch_path_info(&request, &path) == 0) {
      std::printf("  antenna-switch path %u: absent\n", lookup.path);
      return;
    }
    std::printf("  antenna-switch path %u: antenna %u, switch %u port %u, %u settings\n",
                lookup.path, path->antenna, path->switch_device, path->switch_port,
                path->entry_count);
  } else {
    const rfc_fbrx_path_ag_data_type* path = nullptr;
    if (card->fbrx_cfg_data_get(lookup.path, &path) == 0) {
      std::printf("  FBRX path %u: absent\n", lookup.path);
      return;
    }
    std::printf("  FBRX path %u: entries %u\n", lookup.path, path->count);
  }
}

rfc_cfg_params_type band_request(uint8_t direction, int32_t band) {
  rfc_cfg_params_type request{};
  request.direction = direction;
  request.band = band;
  request.path_kind = kRfcPathKindSignal;
  return request;
}

// Tells the tables apart by address, not by content, so one function serves both the LTE and the
// NR5G record type. A non-null address other than the two corvo records is reported as vantoro.
const char* timing_name(const void* table) {
  if (table == nullptr) return "none for this chip family";
  if (table == &rfc_zel_timing_info_corvo || table == &rfc_zel_nr5g_timing_info_corvo)
    return "corvo table";
  return "vantoro table";
}

void print_timing(rfc_lte_data* lte, rfc_nr5g_data* nr5g) {
  if (lte != nullptr) {
    rfc_cfg_params_type request = band_request(0, kLteB28);
    // Starts as null so that a call that stores nothing is printed as no table for this chip
    // family. The return value is printed beside it, not tested.
    rfc_timing_info_type* table = nullptr;
    const int result = lte->timing_cfg_data_get(&request, &table);
    std::printf("  LTE  -> %d, %s\n", result, timing_name(table));
  }
  if (nr5g != nullptr) {
    rfc_cfg_params_type request = band_request(0, kNr5gN28);
    rfc_nr5g_timing_info_type* table = nullptr;
    const int result = nr5g->timing_cfg_data_get(&request, &table);
    std::printf("  NR5G -> %d, %s\n", result, timing_name(table));
  }
}

void print_lte_split(rfc_lte_data* lte, const char* title, uint8_t direction, int32_t band) {
  rfc_cfg_params_type request = band_request(direction, band);
  const rfc_band_split_info_type* split = nullptr;
  if (lte->band_split_cfg_data_get(&request, &split) == 0) {
    std::printf("  %s: not split\n", title);
    return;
  }
  std::printf("  %s: %u rows\n", title, split->count);
  for (uint32_t i = 0; i < split->count; ++i) {
    const rfc_band_split_row_type& row = split->items[i];
    std::printf("    split %d bandwidth %d: channels %d..%d\n", row.split_index,
                row.bandwidth_index, row.low_channel, row.high_channel);
  }
}

// Unlike the LTE rows, which hold channel numbers, these sub-bands are frequency ranges in kHz.
void print_nr5g_split(rfc_nr5g_data* nr5g, const char* title, uint8_t direction) {
  rfc_cfg_params_type request = band_request(direction, kNr5gN28);
  const rfc_sub_band_info_list_type* split = nullptr;
  if (nr5g->band_split_cfg_data_get(&request, &split) == 0) {
    std::printf("  %s: not split\n", title);
    return;
  }
  std::printf("  %s:", title);
  for (uint32_t i = 0; i < split->count; ++i) {
    std::printf(" [%u] %u..%u kHz", split->items[i].sub_band, split->items[i].low_khz,
                split->items[i].high_khz);
  }
  std::printf("\n");
}

// |card| must not be null, which main checks. The technology objects may be missing one by one;
// the sections below skip those or print them as absent.
void print_card(const CardModule& module, rfc_common_data* card, const Options& options) {
  rfc_lte_data* lte = module.lte_instance();
  rfc_nr5g_data* nr5g = module.nr5g_instance();
  rfc_wcdma_data* wcdma = module.wcdma_instance();
  rfc_gsm_data* gsm = module.gsm_instance();
  std::printf("card objects\n");
  print_object("common", card);
  print_object("LTE", lte);
  print_object("NR5G", nr5g);
  print_object("WCDMA", wcdma);
  print_object("GSM", gsm);

  std::printf("path tables\n");
  print_path_table("antenna-switch", card->get_antenna_path_table_cfg());
  print_path_table("signal", card->get_sig_path_table_cfg());
  print_path_table("FBRX", card->get_fbrx_path_table_cfg());
  if (!options.lookups.empty()) std::printf("lookups\n");
  for (const Lookup& lookup : options.lookups) print_lookup(card, lookup);

  std::printf("timing (chip family %u)\n", options.chip_family);
  print_timing(lte, nr5g);
  std::printf("band splits\n");
  if (lte != nullptr) {
    print_lte_split(lte, "LTE B28 rx", 0, kLteB28);
    print_lte_split(lte, "LTE B28 tx", 1, kLteB28);
    print_lte_split(lte, "LTE B41 tx", 1, kLteB41);
  }
  if (nr5g != nullptr) {
    print_nr5g_split(nr5g, "NR5G n28 rx", 0);
    print_nr5g_split(nr5g, "NR5G n28 tx", 1);
  }
  // The return value alone decides, with 1 meaning present; the pointers just give the calls
  // somewhere to store the record. A null WCDMA or GSM object short-circuits to absent without a
  // call.
  rfc_wcdma_properties_type* wcdma_properties = nullptr;
  rfc_gsm_properties_type* gsm_properties = nullptr;
  std::printf(
      "properties\n  WCDMA %s, GSM %s\n",
      wcdma != nullptr && wcdma->get_wcdma_properties(&wcdma_properties) == 1 ? "present"
                                                                              : "absent",
      gsm != nullptr && gsm->get_gsm_properties(&gsm_properties) == 1 ? "present" : "absent");
}

void print_registration(const CardModule& module, int result) {
  const std::string card = module.card_name();
  std::printf("module %s\n  dm_register_so -> %d, card %s\n", module.path().c_str(), result,
              card.empty() ? "none" : card.c_str());
  const dm_module_descriptor_type* descriptor = module.descriptor();
  if (descriptor == nullptr || descriptor->iface == nullptr) return;
  // Same order as |names|. The loop really calls these entries, init first and suspend last, each
  // with argument 0, before main asks for the card object. A null entry is printed as -1 without a
  // call.
  const rfc_lifecycle_fn entries[] = {descriptor->iface->init, descriptor->iface->deinit,
                                      descriptor->iface->resume, descriptor->iface->suspend};
  const char* names[] = {"init", "deinit", "resume", "suspend"};
  std::printf("  lifecycle:");
  for (size_t i = 0; i < 4; ++i)
    std::printf(" %s -> %d", names[i], entries[i] != nullptr ? entries[i](0) : -1);
  std::printf("\n");
}

// A record holds its format as a bare pointer, which may lead into the module's own memory, so
// this has to run while the module is still open. main calls it before |module| goes out of scope.
void print_traces() {
  std::printf("trace (%zu lines)\n", rfhost_sim::traces().size());
  for (const rfhost_sim::TraceRecord& record : rfhost_sim::traces()) {
    std::printf("  flags 0x%03x word 0x%08x  %s\n", record.flags, record.handle_word,
                rfhost_sim::format_trace(record).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::string usage_error = parse_options(argc, argv, &options);
  if (options.help) {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (!usage_error.empty()) {
    std::fprintf(stderr, "rfhost: %s\n%s", usage_error.c_str(), kUsage);
    return 2;
  }
  // reset() puts the family back to 138 and the RF-initialisation byte to 0, so it has to come
  // before the two options are applied. All three come before open(), so the module finds the
  // chosen host state from the start.
  rfhost_sim::reset();
  rfhost_sim::set_chip_family(options.chip_family);
  rfhost_sim::set_rf_initialization(options.rf_init);

  std::string error;
  std::unique_ptr<CardModule> module = CardModule::open(options.module, &error);
  if (module == nullptr) {
    std::fprintf(stderr, "rfhost: %s\n", error.c_str());
    return 1;
  }
  const int result = module->register_module();
  print_registration(*module, result);
  rfc_common_data* card = module->card_instance();
  if (card == nullptr) {
    print_traces();
    std::fprintf(stderr, "rfhost: %s registered no card: %s\n", options.module.c_str(),
                 module->descriptor() == nullptr
                     ? "dm_register_so gave the module manager no descriptor"
                     : "its card interface handed out no card object");
    return 1;
  }
  print_card(*module, card, options);
  print_design_summary(*module, card);
  int status = 0;
  // A missing table sets the exit status to 1 but does not stop the loop, so the remaining tables
  // and the traces are still printed.
  for (const std::string& table : options.dumps) {
    if (!dump_table(*module, table)) {
      std::fprintf(stderr, "rfhost: %s exports no table %s_%s\n", options.module.c_str(),
                   module->card_name().c_str(), table.c_str());
      status = 1;
    }
  }
  print_traces();
  return status;
}
