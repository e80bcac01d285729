// The card's design as the table families read it: technologies, bands with
// their signal paths, the antenna-switch and FBRX path numbers, and each
// signal path's links to them.  Read from these description records:
//   technology <name> id=<number> [lna=<states>] [idc=<kind>:<n>,...]
//   band <tech>:<band> rx=<paths> [tx=<paths>] [khz=<low>-<high>]
//        [idc=<kind>:<n>,...] [sub_bands=<kind>:<n>,...]
//   paths ant_switch numbers=<paths>
//   paths fbrx numbers=<paths>
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rfcard/host/rfc_band_records.h"
#include "rfgen/description.h"

namespace rfgen {

// Antenna-switch path n sits on switch device 1 + n / 16, port n % 16, and
// serves antenna n % 4.
inline constexpr uint32_t kAntennaCount = 4;
inline uint32_t ant_switch_device(uint32_t asp) {
  return 1 + asp / 16;
}
inline uint32_t ant_switch_port(uint32_t asp) {
  return asp % 16;
}
inline uint32_t ant_switch_antenna(uint32_t asp) {
  return asp % kAntennaCount;
}

struct TechnologyDesign {
  const Record* record;
  std::string name;                  // "lte"
  uint32_t id;                       // the card's technology number
  std::vector<uint32_t> lna_states;  // empty: the technology's bands have no LNA states
};

// Calibration entries per kind, and how many of the first entries carry
// sub-band arrays.
using IdcCounts = std::array<uint32_t, RFC_IDC_CAL_KIND_COUNT>;

struct BandDesign {
  const Record* record;
  const TechnologyDesign* technology;
  uint32_t number;           // 28 for lte:28
  uint32_t position;         // among its technology's bands
  std::vector<uint32_t> rx;  // signal paths
  std::vector<uint32_t> tx;
  uint32_t low_khz = 0;  // downlink range; 0 when the band is planned by channel
  uint32_t high_khz = 0;
  IdcCounts idc{};
  IdcCounts idc_sub_bands{};

  // "lte_band28", the stem of the band's table names.
  std::string stem() const;
  // "LTE_28", the technology and band as calibration table names carry them.
  std::string cal_stem() const;
  // "idc_cal_entries_LTE_28_<kind>", the band's calibration list of |kind|.
  std::string idc_table(size_t kind) const;
};

struct SigPathDesign {
  uint32_t number;
  const BandDesign* band;
  uint32_t direction;  // 0 receive, 1 transmit
  uint32_t index;      // position among the band's paths of that direction
  uint32_t rfm_device;
  uint32_t ant_switch_path;  // linked antenna-switch path, 0xFF when the card has none
  uint32_t fbrx_path;        // linked FBRX path, 0xFFFF for receive paths
};

// Bands and paths point at each other and at the technologies: move only.
struct CardDesign {
  CardDesign() = default;
  CardDesign(CardDesign&&) = default;
  CardDesign(const CardDesign&) = delete;
  CardDesign& operator=(const CardDesign&) = delete;

  std::vector<TechnologyDesign> technologies;
  std::vector<BandDesign> bands;           // in description order
  std::vector<uint32_t> ant_switch_paths;  // ascending
  std::vector<uint32_t> fbrx_paths;        // ascending
  std::vector<SigPathDesign> sig_paths;    // ascending by number

  // The band "<tech>:<number>", or null.
  const BandDesign* find_band(std::string_view key) const;
  // The bands of |technology| in list order.
  std::vector<const BandDesign*> bands_of(std::string_view technology) const;
  const SigPathDesign* find_sig_path(uint32_t number) const;
  bool has_ant_switch_path(uint32_t number) const;
};

// Reads and checks the design; throws DescriptionError naming the record.
// The result points into |design|, which must outlive it.
CardDesign read_card_design(const Design& design);

}  // namespace rfgen
