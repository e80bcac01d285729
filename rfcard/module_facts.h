// What the twelve RF card modules must be, typed from the module variant
// table and the quoted table values (never read from the variant
// descriptions, so that the tests do not restate the generator).
#pragma once

#include <cstdint>
#include <iterator>

struct ModuleFacts {
  const char* module;
  const char* card;  // rfc_v{variant}_{region}
  bool has_lte_b41_tx_split;
};

inline constexpr ModuleFacts kModuleFacts[] = {
    {"cardmod_a", "rfc_v09_eur", true},  {"cardmod_b", "rfc_v07_eur", true},
    {"cardmod_c", "rfc_v06_eur", true},  {"cardmod_d", "rfc_v11_eur", false},
    {"cardmod_e", "rfc_v12_eur", false}, {"cardmod_f", "rfc_v04_eur", true},
    {"cardmod_g", "rfc_v09_glb", true},  {"cardmod_h", "rfc_v07_glb", true},
    {"cardmod_i", "rfc_v06_glb", true},  {"cardmod_j", "rfc_v11_glb", false},
    {"cardmod_k", "rfc_v12_glb", false}, {"cardmod_l", "rfc_v04_glb", true},
};
static_assert(std::size(kModuleFacts) == 12);

// Path tables of cardmod_a: rows, first and last path number.
struct PathTableFacts {
  uint16_t rows;
  uint16_t first;
  uint16_t last;
};
inline constexpr PathTableFacts kCardmodAAntennaSwitchPaths = {38, 0, 63};
inline constexpr PathTableFacts kCardmodASignalPaths = {315, 0, 1858};
inline constexpr PathTableFacts kCardmodAFbrxPaths = {45, 0, 44};

// LTE band split rows {low, high, split, bandwidth}: split 0 ends at the
// quoted bound of each bandwidth index, split 1 takes the rest of the band.
struct SplitRowFacts {
  int32_t low;
  int32_t high;
  int32_t split;
  int32_t bandwidth;
};

inline constexpr SplitRowFacts kRxLteB28Split[] = {
    {9210, 9374, 0, 0}, {9210, 9374, 0, 1}, {9210, 9384, 0, 2}, {9210, 9409, 0, 3},
    {9210, 9434, 0, 4}, {9210, 9459, 0, 5}, {9375, 9659, 1, 0}, {9375, 9659, 1, 1},
    {9385, 9659, 1, 2}, {9410, 9659, 1, 3}, {9435, 9659, 1, 4}, {9460, 9659, 1, 5},
};
inline constexpr SplitRowFacts kTxLteB28Split[] = {
    {27210, 27374, 0, 0}, {27210, 27374, 0, 1}, {27210, 27384, 0, 2}, {27210, 27409, 0, 3},
    {27210, 27434, 0, 4}, {27210, 27459, 0, 5}, {27375, 27659, 1, 0}, {27375, 27659, 1, 1},
    {27385, 27659, 1, 2}, {27410, 27659, 1, 3}, {27435, 27659, 1, 4}, {27460, 27659, 1, 5},
};
inline constexpr SplitRowFacts kTxLteB41Split[] = {
    {39650, 40290, 0, 0}, {39650, 40290, 0, 1}, {39650, 40290, 0, 2}, {39650, 40290, 0, 3},
    {39650, 40290, 0, 4}, {39650, 40290, 0, 5}, {39650, 40290, 0, 6}, {40291, 41589, 1, 0},
    {40291, 41589, 1, 1}, {40291, 41589, 1, 2}, {40291, 41589, 1, 3}, {40291, 41589, 1, 4},
    {40291, 41589, 1, 5}, {40291, 41589, 1, 6},
};

// NR5G n28 sub-bands {index, low kHz, high kHz}.
struct SubBandFacts {
  uint32_t index;
  uint32_t low_khz;
  uint32_t high_khz;
};
inline constexpr SubBandFacts kRxNr5gN28Split[] = {{0, 758000, 782900}, {1, 782900, 803000}};
inline constexpr SubBandFacts kTxNr5gN28Split[] = {{0, 703000, 727900}, {1, 727900, 748000}};
