// rfhost's reports on a loaded card: the design summary a firmware engineer
// checks against the card's design, and the dump of one named table.
//
// Context: rfhost's one thread, after the module has registered.
#pragma once

#include <string>

#include "rfcard/host/card_module.h"

// Prints the bands of each technology with their path rows and calibration
// entries, the variant's facts (combination, GRFC and RFFE rows, signals,
// downlink-only bands, band-41 split, multi-SIM and hopping rows, PLL search
// keys) and the version texts.  Reads the chip family (for the signals).
void print_design_summary(const CardModule& module, rfc_common_data* card);

// Prints "{card}_{table}" as hex, 16 bytes to a line, naming the exported
// object each pointer-sized word points into.  Returns false (and prints
// nothing) when the module exports no such table.
bool dump_table(const CardModule& module, const std::string& table);
