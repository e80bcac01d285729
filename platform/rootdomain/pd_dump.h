// The root domain's dump device, "dump/", as the stand-in plays it: it
// records what each open hands over (the region the root would collect a
// dump of the domain into) and reports it.
//
// open("dump/", region address, region size, size word*, kind) answers 0.
#pragma once

#include <cstdint>
#include <optional>

namespace tp::sim {

inline constexpr char kPdDumpPrefix[] = "dump/";

struct PdDumpOpen {
  uintptr_t address;
  uintptr_t size;
  uintptr_t size_word_address;
  uint32_t size_word;  // read at the open
  uintptr_t kind;
};

// Registers the driver for paths under "dump/" (once).
void install_pd_dump_driver();
// The words of the latest open, if any.
std::optional<PdDumpOpen> pd_dump_last_open();
uint32_t pd_dump_open_count();

}  // namespace tp::sim
