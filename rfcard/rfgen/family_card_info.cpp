// Card-wide records.  Description records:
//   version card short=<4 characters> revision=<1 character> tool=<name>
//                release=<release> chipset=<chipset>
//   common_properties card revision=<n> words=<a>,<b> flags=<n>
//                rffe_speeds=<10 speeds, buses 0, 1, 32..39> last=<n>
//   logical_devices card mask=<rfm devices> max_concurrent=<n>
//   rfm_devices card receive=<devices> transmit=<devices> feedback=<devices>
//   phy_device <name> kind=transceiver|pa|lna|switch|tuner bus=<n> usid=<n> [chip=<id>]
//   tech_bitmask brisk|trx flags=<12 flags, 0 or 1>
// Tables: the version texts ({card}_version_text, _version_empty_text,
// _version_revision_text, _version_hash, _design_tool_text) and
// {card}_cal_db_id, {card}_cmn_properties, {card}_logical_device_properties,
// {card}_rfm_device_tbl with {card}_rfm_device_tbl_info,
// {card}_phy_device_cfg, {card}_logical_device_cfg, {card}_trx_info_list (the
// one transceiver), {card}_tech_brisk_bitmask, {card}_tech_trx_bitmask, and
// the path-table summaries {card}_sig_path_info and {card}_ant_path_info.
// The version hash and the calibration database id are hashes of the whole
// design, so that they change whenever the design does.
#include <algorithm>
#include <cstdio>
#include <set>

#include "rfcard/host/rfc_card_records.h"
#include "rfgen/card_design.h"
#include "rfgen/families.h"

namespace rfgen {
namespace {

constexpr uint32_t kTrxRevision = 1;

// Turns a missing record into a DescriptionError naming its kind and key, so callers use the
// result without a null check. The reference is to the record that find returned, not to a copy,
// so it must not outlive the design.
const Record& single(const Design& design, std::string_view kind, std::string_view key) {
  const Record* record = design.find(kind, key);
  if (record == nullptr)
    throw DescriptionError(std::string(kind) + " " + std::string(key) + " is missing");
  return *record;
}

// FNV-1a over every record of the design, seeded with |seed|.
uint64_t design_hash(const Design& design, uint64_t seed) {
  // The seed changes only the starting state. Running the same design with several seeds therefore
  // gives different 64-bit values, which emit_versions joins into one longer hash.
  uint64_t hash = 0xcbf29ce484222325ull ^ seed;
  const auto mix = [&](std::string_view text) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    // Closes each text with a 0xFF byte, which UTF-8 text cannot contain. Without it the texts
    // "ab", "c" and "a", "bc" would feed the same bytes and hash alike.
    hash = (hash ^ 0xFF) * 0x100000001b3ull;
  };
  // Each step depends on the one before, so the hash changes with the order in which records and
  // attributes are yielded, not only with their contents.
  for (const Record& record : design.all()) {
    mix(record.kind);
    mix(record.key);
    for (const auto& [name, value] : record.attributes) {
      mix(name);
      mix(value);
    }
  }
  return hash;
}

// The width is a minimum that pads with zeros and does not shorten: a larger value keeps its extra
// digits. The buffer holds the 16 digits a 64-bit value can need, plus the terminator.
std::string hex_digits(uint64_t value, int digits) {
  char text[17];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

void emit_versions(const Design& design, Emitter& out) {
  const Record& version = single(design, "version", "card");
  const std::string& short_text = version.text("short");
  const std::string& revision = version.text("revision");
  // Both lengths are counted in bytes, so a character outside ASCII would count more than once.
  if (short_text.size() != 4) version.fail("the short version text has 4 characters");
  if (revision.size() != 1) version.fail("the revision text has 1 character");
  // Forty hex digits: 16 from seed 1, 16 from seed 2 and 8 from the upper half of seed 3. The
  // shift is needed because hex_digits would not cut a full 64-bit value down to 8 digits.
  const std::string hash = hex_digits(design_hash(design, 1), 16) +
                           hex_digits(design_hash(design, 2), 16) +
                           hex_digits(design_hash(design, 3) >> 32, 8);
  const std::string tool = version.text("tool") + " release " + version.text("release") +
                           ", chipset " + version.text("chipset");
  // The database id uses seed 4, which the version hash does not use, so the id is not simply a
  // piece of that hash although both follow the same design content.
  const std::pair<const char*, std::string> texts[] = {
      {"version_text", short_text},        {"version_empty_text", ""},
      {"version_revision_text", revision}, {"version_hash", hash},
      {"design_tool_text", tool},          {"cal_db_id", hex_digits(design_hash(design, 4), 16)}};
  for (const auto& [table, text] : texts) {
    out.define_text(table, text);
    out.alias_ref(table, table);
  }
}

void emit_common_properties(const Design& design, Emitter& out) {
  const Record& props = single(design, "common_properties", "card");
  const std::vector<uint32_t> speeds = props.numbers("rffe_speeds");
  if (speeds.size() != kRfcRffeClockCount) props.fail("rffe_speeds gives one speed per clock bus");
  const std::vector<uint32_t> words = props.numbers("words");
  if (words.size() != 2) props.fail("words has two words");
  std::vector<std::string> clocks;
  // Speeds are matched to buses by position alone: speed i goes with entry i of
  // kRfcRffeClockBuses. The size check above keeps both indexes in range, but a reordered
  // rffe_speeds list would pass it and give the buses other speeds.
  for (size_t i = 0; i < kRfcRffeClockCount; ++i)
    clocks.push_back(braced(unsigned{kRfcRffeClockBuses[i]}, speeds[i]));
  out.define("rfc_cmn_properties_type", "cmn_properties",
             braced(props.number("revision"), braced_list(words), props.number("flags"),
                    braced_list(clocks), "{}", props.number("last")));
  out.alias("const rfc_cmn_properties_type*", "cmn_properties", "cmn_properties");

  const Record& logical = single(design, "logical_devices", "card");
  out.define("rfc_logical_device_properties_type", "logical_device_properties",
             braced(hex(logical.number("mask")), logical.number("max_concurrent"), "{0, 0}"));
  out.alias("const rfc_logical_device_properties_type*", "logical_device_properties",
            "logical_device_properties");
}

// What emit_phy_devices learns about the devices. The field transceiver is an index into rows,
// which emit_rfm_devices writes into its logical devices. The record pointer refers into the
// design and stays null until a transceiver is found.
struct PhyDevices {
  std::vector<std::string> rows;
  size_t transceiver = 0;
  const Record* transceiver_record = nullptr;
};

PhyDevices emit_phy_devices(const Design& design, Emitter& out) {
  static const std::pair<std::string_view, const char*> kKinds[] = {
      {"transceiver", "RFC_PHY_DEVICE_TRANSCEIVER"},
      {"pa", "RFC_PHY_DEVICE_PA"},
      {"lna", "RFC_PHY_DEVICE_LNA"},
      {"switch", "RFC_PHY_DEVICE_SWITCH"},
      {"tuner", "RFC_PHY_DEVICE_TUNER"}};
  PhyDevices devices;
  std::vector<std::string> kinds_seen;
  // A device's number is its row position, so the order of the phy_device records decides the
  // numbering, and moving a record renumbers the devices after it.
  for (const Record* record : design.records("phy_device")) {
    const std::string& kind = record->text("kind");
    const auto known = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [&](const auto& k) { return k.first == kind; });
    if (known == std::end(kKinds)) record->fail("unknown device kind '" + kind + "'");
    if (kind == "transceiver") {
      if (devices.transceiver_record != nullptr) record->fail("a card has one transceiver");
      // Taken before this device's row is appended, so the current size is the index the row is
      // about to get.
      devices.transceiver = devices.rows.size();
      devices.transceiver_record = record;
    }
    // Counts the earlier devices of the same kind, which numbers each kind from 0: the kinds pa,
    // lna, pa get instances 0, 0, 1. The count has to come before the push_back, or the device
    // would count itself.
    const size_t instance = std::count(kinds_seen.begin(), kinds_seen.end(), kind);
    kinds_seen.push_back(kind);
    devices.rows.push_back(braced(devices.rows.size(), known->second, record->number("bus"),
                                  hex(record->number("usid")), instance));
  }
  // Guards the dereference of transceiver_record below. Together with the check in the loop it
  // ensures exactly one transceiver.
  if (devices.transceiver_record == nullptr) throw DescriptionError("the card has no transceiver");
  const std::string rows = out.hidden_array("rfc_phy_device_type", "phy_devices", devices.rows);
  out.define("rfc_phy_device_info_type", "phy_device_cfg", list_header(devices.rows.size(), rows));
  out.alias("const rfc_phy_device_info_type*", "phy_device_cfg", "phy_device_cfg");

  // The chip attribute is read here and nowhere in the loop, so devices of other kinds can leave
  // it out.
  const Record& trx = *devices.transceiver_record;
  const std::string trx_row =
      out.hidden_array("rfc_trx_info_type", "trx_info",
                       {braced(devices.transceiver, hex(trx.number("chip")), trx.number("bus"),
                               hex(trx.number("usid")), kTrxRevision)});
  out.define("rfc_trx_info_list_type", "trx_info_list", braced(1, trx_row));
  out.alias("const rfc_trx_info_list_type*", "trx_info_list", "trx_info_list");
  return devices;
}

void emit_rfm_devices(const Design& design, const PhyDevices& phy, Emitter& out) {
  const Record& record = single(design, "rfm_devices", "card");
  // Indexed by RFM device number, with 0 meaning not listed yet. This works only while the three
  // capability bits are nonzero.
  std::vector<uint32_t> capability;
  const std::pair<const char*, uint32_t> kinds[] = {{"receive", kRfcRfmDeviceReceive},
                                                    {"transmit", kRfcRfmDeviceTransmit},
                                                    {"feedback", kRfcRfmDeviceFeedback}};
  for (const auto& [attribute, bit] : kinds) {
    for (uint32_t device : record.numbers(attribute)) {
      if (device >= capability.size()) capability.resize(device + 1, 0);
      // A device has a single capability, so naming it under both receive and transmit fails just
      // like naming it twice under one of them.
      if (capability[device] != 0)
        record.fail("RFM device " + std::to_string(device) + " is listed twice");
      capability[device] = bit;
    }
  }
  std::vector<std::string> rows;
  std::vector<std::string> logical;
  // Device numbers must run from 0 without gaps, because the row position stands for the device.
  // With receive=0,1 and transmit=3 the vector has four places, place 2 is still 0, and device 2
  // is reported missing.
  for (uint32_t device = 0; device < capability.size(); ++device) {
    if (capability[device] == 0)
      record.fail("RFM device " + std::to_string(device) + " is missing");
    // The last field wraps around the antenna count, so device kAntennaCount gets 0 again.
    rows.push_back(braced(device, hex(capability[device]), device % kAntennaCount));
    // Logical devices match the RFM devices one to one, and each refers to the card's one
    // transceiver by its row index.
    logical.push_back(braced(device, phy.transceiver, hex(capability[device])));
  }
  out.define_array("rfc_rfm_device_row_type", "rfm_device_tbl", rows);
  out.define("rfc_rfm_device_tbl_info_type", "rfm_device_tbl_info",
             braced(rows.size(), out.exported("rfm_device_tbl")));
  out.alias("const rfc_rfm_device_tbl_info_type*", "rfm_device_tbl_info", "rfm_device_tbl_info");
  const std::string logical_rows =
      out.hidden_array("rfc_logical_device_type", "logical_devices", logical);
  out.define("rfc_logical_device_info_type", "logical_device_cfg",
             list_header(logical.size(), logical_rows));
  out.alias("const rfc_logical_device_info_type*", "logical_device_cfg", "logical_device_cfg");
}

void emit_bitmasks(const Design& design, Emitter& out) {
  // The name serves both as the record key and as the middle of the table name, so brisk yields
  // tech_brisk_bitmask. Both records are required.
  for (const char* mask : {"brisk", "trx"}) {
    const Record& record = single(design, "tech_bitmask", mask);
    std::vector<std::string> flags;
    for (uint32_t flag : record.numbers("flags")) {
      if (flag > 1) record.fail("flags are 0 or 1");
      flags.push_back(std::to_string(flag));
    }
    // Flags are stored by position, one byte each, so a list that is too short or too long is
    // refused rather than padded or cut.
    if (flags.size() != kRfcTechBitmaskSize) record.fail("a bitmask has one flag per technology");
    const std::string table = std::string("tech_") + mask + "_bitmask";
    out.define_array("uint8_t", table, flags);
    out.alias_array("const uint8_t*", table, table);
  }
}

void emit_path_summaries(const Design& design, Emitter& out) {
  const CardDesign card = read_card_design(design);
  // Several antenna-switch paths can run through one switch device. The set keeps each device
  // once, so its size is the number of distinct devices: paths on devices 0, 0 and 1 count as 2.
  std::set<uint32_t> switches;
  for (uint32_t asp : card.ant_switch_paths) switches.insert(ant_switch_device(asp));
  // The path tables are referred to by name only. Their definitions come from emit_path_tables
  // (family_paths.cpp), so a table renamed there must be renamed here too.
  out.define(
      "rfc_sig_path_info_type", "sig_path_info",
      braced("&card_tables::sig_path_table", "&card_tables::fbrx_path_table", card.bands.size()));
  out.alias("const rfc_sig_path_info_type*", "sig_path_info", "sig_path_info");
  out.define("rfc_ant_path_info_type", "ant_path_info",
             braced("&card_tables::ant_switch_path_table", kAntennaCount, switches.size()));
  out.alias("const rfc_ant_path_info_type*", "ant_path_info", "ant_path_info");
}

}  // namespace

// The physical devices go before the RFM devices, which need the transceiver's row index. A
// missing record throws part way, when earlier tables are already in the emitter, so its content
// is incomplete after an exception.
void emit_card_info(const Design& design, Emitter& out) {
  out.source() << "// Card-wide records.\n";
  emit_versions(design, out);
  emit_common_properties(design, out);
  const PhyDevices phy = emit_phy_devices(design, out);
  emit_rfm_devices(design, phy, out);
  emit_bitmasks(design, out);
  emit_path_summaries(design, out);
}

}  // namespace rfgen
