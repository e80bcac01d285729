/*
 * Turns a parsed design description into a linked card design and rejects input that breaks its
 * limits. Technologies are read first, because bands point at them, and signal paths come last,
 * because they point at bands and draw on the antenna-switch and FBRX lists. Bands and
 * technologies keep pointers to the description's records, so the description must outlive the
 * result. Checks report through the record's fail(), and the code after them relies on that call
 * not returning.
 */
#include "rfgen/card_design.h"

#include <algorithm>
#include <cctype>

namespace rfgen {
namespace {

constexpr uint32_t kMaxPath = 0xFFFF;         // path numbers are 16-bit
constexpr uint32_t kMaxAntSwitchPath = 0xFF;  // the request carries one byte
constexpr uint32_t kMaxRows = 0xFFFF;         // row counts are 16-bit
constexpr uint32_t kMaxLnaStates = 0xFF;      // the state counts are bytes
constexpr uint32_t kNoAntSwitchPath = 0xFF;
constexpr uint32_t kNoFbrxPath = 0xFFFF;

std::vector<uint32_t> ascending_paths(const Record& record, uint32_t limit) {
  std::vector<uint32_t> numbers = record.numbers("numbers");
  if (numbers.size() > kMaxRows) record.fail("more than 65535 paths");
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] > limit) record.fail("path " + std::to_string(numbers[i]) + " is out of range");
    // Strict order rules out duplicates and lets has_ant_switch_path use a binary search.
    if (i > 0 && numbers[i] <= numbers[i - 1])
      record.fail("paths must be given in strictly ascending order");
  }
  return numbers;
}

std::vector<uint32_t> path_list(const Design& design, std::string_view key, uint32_t limit) {
  const Record* record = design.find("paths", key);
  // A missing record means an empty list, and link_sig_paths then leaves its "no path" marker in
  // place.
  if (record == nullptr) return {};
  return ascending_paths(*record, limit);
}

// Applies "<kind>:<n>,..." of |attribute| over |counts|.
void read_idc_counts(const Record& record, std::string_view attribute, IdcCounts* counts) {
  // Without the attribute the counts stay as they were, which lets a band keep the values of its
  // technology.
  if (!record.has(attribute)) return;
  std::string_view text = record.text(attribute);
  // Takes one item per pass. A trailing comma leaves empty text and ends the loop, but an empty
  // item between two commas has no colon and is refused.
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const size_t colon = item.find(':');
    const std::string_view kind = item.substr(0, colon);
    const auto* known =
        std::find(std::begin(kRfcIdcCalKindNames), std::end(kRfcIdcCalKindNames), kind);
    if (colon == std::string_view::npos || known == std::end(kRfcIdcCalKindNames))
      record.fail(std::string("'").append(item).append("' is not <calibration kind>:<count>"));
    // The position of the name in kRfcIdcCalKindNames is the index into the counts, so a kind
    // listed twice keeps its last number.
    try {
      (*counts)[known - std::begin(kRfcIdcCalKindNames)] = parse_number(item.substr(colon + 1));
    } catch (const std::invalid_argument& e) {
      record.fail(std::string(attribute) + ": " + e.what());
    }
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
}

std::vector<TechnologyDesign> read_technologies(const Design& design) {
  std::vector<TechnologyDesign> technologies;
  for (const Record* record : design.records("technology")) {
    TechnologyDesign tech{record, record->key, record->number("id"), {}};
    if (record->has("lna")) tech.lna_states = record->numbers("lna");
    if (tech.lna_states.size() > kMaxLnaStates) record->fail("more than 255 LNA gain states");
    technologies.push_back(std::move(tech));
  }
  return technologies;
}

std::vector<uint32_t> band_paths(const Record& record, const char* attribute) {
  if (!record.has(attribute)) return {};
  std::vector<uint32_t> numbers = record.numbers(attribute);
  for (uint32_t n : numbers) {
    // Only the range is checked here. Order does not matter, because link_sig_paths sorts the
    // numbers and finds the duplicates.
    if (n > kMaxPath) record.fail("path " + std::to_string(n) + " is out of range");
  }
  return numbers;
}

void read_khz_range(const Record& record, BandDesign* band) {
  if (!record.has("khz")) return;
  const std::string& text = record.text("khz");
  const size_t dash = text.find('-');
  try {
    // Thrown inside the try so that the handler below adds the attribute name, as it does for a
    // number that does not parse.
    if (dash == std::string::npos)
      throw std::invalid_argument("'" + text + "' is not <low>-<high>");
    band->low_khz = parse_number(std::string_view(text).substr(0, dash));
    band->high_khz = parse_number(std::string_view(text).substr(dash + 1));
  } catch (const std::invalid_argument& e) {
    record.fail(std::string("attribute 'khz': ") + e.what());
  }
  // Equal ends are refused too, so a range always spans at least 1 kHz. A band without the
  // attribute returned earlier and keeps 0 for both.
  if (band->high_khz <= band->low_khz) record.fail("the khz range runs backwards");
}

std::vector<BandDesign> read_bands(const Design& design,
                                   const std::vector<TechnologyDesign>& technologies) {
  std::vector<BandDesign> bands;
  for (const Record* record : design.records("band")) {
    const size_t colon = record->key.find(':');
    if (colon == std::string::npos) record->fail("key must be <technology>:<band>");
    const auto tech = std::find_if(technologies.begin(), technologies.end(), [&](const auto& t) {
      return t.name == record->key.substr(0, colon);
    });
    if (tech == technologies.end()) record->fail("unknown technology");
    BandDesign band{record, &*tech, 0, 0, band_paths(*record, "rx"), band_paths(*record, "tx")};
    try {
      band.number = parse_number(std::string_view(record->key).substr(colon + 1));
    } catch (const std::invalid_argument& e) {
      record->fail(std::string("band: ") + e.what());
    }
    // Counts the bands of the same technology read so far. This band is not in the list yet, so
    // the third one of its technology gets position 2.
    band.position = static_cast<uint32_t>(std::count_if(
        bands.begin(), bands.end(), [&](const BandDesign& b) { return b.technology == &*tech; }));
    read_khz_range(*record, &band);
    // The order matters: the technology's counts come first and the band's overwrite them kind by
    // kind. With 4 and 2 from the technology and 3 for the second kind from the band, the result
    // is 4 and 3.
    read_idc_counts(*tech->record, "idc", &band.idc);
    read_idc_counts(*record, "idc", &band.idc);
    read_idc_counts(*record, "sub_bands", &band.idc_sub_bands);
    for (size_t kind = 0; kind < RFC_IDC_CAL_KIND_COUNT; ++kind) {
      if (band.idc_sub_bands[kind] > band.idc[kind])
        record->fail(std::string("more sub-band arrays than ") + kRfcIdcCalKindNames[kind] +
                     " entries");
    }
    bands.push_back(std::move(band));
  }
  return bands;
}

// Signal paths sorted by number, each linked to an antenna-switch path in
// turn and, when transmitting, to an FBRX path in turn.
std::vector<SigPathDesign> link_sig_paths(const CardDesign& card) {
  std::vector<SigPathDesign> paths;
  for (const BandDesign& band : card.bands) {
    for (uint32_t direction = 0; direction < 2; ++direction) {
      const std::vector<uint32_t>& numbers = direction == 0 ? band.rx : band.tx;
      // Receive paths spread over four RFM devices, transmit paths over two.
      for (uint32_t i = 0; i < numbers.size(); ++i) {
        // The index restarts for each band and direction: the sixth path, i = 5, goes to device 1
        // both when receiving (5 % 4) and when transmitting (5 % 2).
        const uint32_t rfm_device = direction == 0 ? i % 4 : i % 2;
        paths.push_back(
            {numbers[i], &band, direction, i, rfm_device, kNoAntSwitchPath, kNoFbrxPath});
      }
    }
  }
  // Sorting comes before the linking below, so the links follow path numbers and not the order of
  // the bands. It also puts equal numbers side by side for the next check, and find_sig_path needs
  // it.
  std::sort(paths.begin(), paths.end(),
            [](const SigPathDesign& a, const SigPathDesign& b) { return a.number < b.number; });
  for (size_t i = 1; i < paths.size(); ++i) {
    if (paths[i].number == paths[i - 1].number) {
      throw DescriptionError("signal path " + std::to_string(paths[i].number) +
                             " belongs to two bands");
    }
  }
  if (paths.size() > kMaxRows) throw DescriptionError("more than 65535 signal paths");
  size_t transmit_paths = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    // The list is reused in a circle: with switch paths 1, 2 and 5, the first four signal paths
    // get 1, 2, 5 and 1.
    if (!card.ant_switch_paths.empty())
      paths[i].ant_switch_path = card.ant_switch_paths[i % card.ant_switch_paths.size()];
    // The counter moves only on transmit paths, so receive paths in between do not use up a turn.
    if (paths[i].direction == 1 && !card.fbrx_paths.empty())
      paths[i].fbrx_path = card.fbrx_paths[transmit_paths++ % card.fbrx_paths.size()];
  }
  return paths;
}

}  // namespace

std::string BandDesign::stem() const {
  return technology->name + "_band" + std::to_string(number);
}

std::string BandDesign::cal_stem() const {
  std::string tech = technology->name;
  // The parameter is unsigned char because toupper is undefined for negative values other than
  // EOF.
  std::transform(tech.begin(), tech.end(), tech.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return tech + "_" + std::to_string(number);
}

// Joins the upper-case stem and the kind's name: technology "lte", band 7 gives
// "idc_cal_entries_LTE_7_" followed by the kind.
std::string BandDesign::idc_table(size_t kind) const {
  return "idc_cal_entries_" + cal_stem() + "_" + kRfcIdcCalKindNames[kind];
}

const BandDesign* CardDesign::find_band(std::string_view key) const {
  for (const BandDesign& band : bands) {
    if (band.record->key == key) return &band;
  }
  return nullptr;
}

std::vector<const BandDesign*> CardDesign::bands_of(std::string_view technology) const {
  std::vector<const BandDesign*> found;
  for (const BandDesign& band : bands) {
    if (band.technology->name == technology) found.push_back(&band);
  }
  return found;
}

const SigPathDesign* CardDesign::find_sig_path(uint32_t number) const {
  const auto it = std::lower_bound(sig_paths.begin(), sig_paths.end(), number,
                                   [](const SigPathDesign& p, uint32_t n) { return p.number < n; });
  // The search stops at the first number not below the one asked for. With paths 3 and 10, asking
  // for 7 stops at 10, so the equality test is what turns a gap into null.
  return it != sig_paths.end() && it->number == number ? &*it : nullptr;
}

bool CardDesign::has_ant_switch_path(uint32_t number) const {
  return std::binary_search(ant_switch_paths.begin(), ant_switch_paths.end(), number);
}

// Bands point into the technologies vector and signal paths into the bands vector, so neither may
// grow once the next step has run. Moving the result keeps these links, but a copy would still
// point into the original.
CardDesign read_card_design(const Design& design) {
  CardDesign card;
  card.technologies = read_technologies(design);
  card.bands = read_bands(design, card.technologies);
  card.ant_switch_paths = path_list(design, "ant_switch", kMaxAntSwitchPath);
  card.fbrx_paths = path_list(design, "fbrx", kMaxPath);
  card.sig_paths = link_sig_paths(card);
  return card;
}

}  // namespace rfgen
