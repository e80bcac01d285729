// Table families: each turns the records of its kinds into tables of the
// module.  A new family is one more function and one more row in kFamilies.
#pragma once

#include <span>
#include <string_view>

#include "rfgen/description.h"
#include "rfgen/emitter.h"

namespace rfgen {

struct Family {
  std::string_view name;
  // The record kinds the family reads; a record of a kind no family reads is
  // an error in the description.
  std::span<const std::string_view> kinds;
  void (*emit)(const Design& design, Emitter& out);
};

// Path tables: technologies, bands and the antenna-switch, signal and FBRX
// path tables with their records.
void emit_path_tables(const Design& design, Emitter& out);
// LTE band splits and NR5G sub-band lists.
void emit_band_splits(const Design& design, Emitter& out);
// The WCDMA and GSM property records.
void emit_properties(const Design& design, Emitter& out);
// Calibration entry lists with their frequency and sub-band arrays.
void emit_calibration(const Design& design, Emitter& out);
// Band records, LNA chains and the technology list.
void emit_band_records(const Design& design, Emitter& out);
// Signal, GPIO and transceiver signal tables.
void emit_signal_tables(const Design& design, Emitter& out);
// Versions, properties, devices, bitmasks and path-table summaries.
void emit_card_info(const Design& design, Emitter& out);
// Antenna-switch-path combinations, conflicts, selection and detune.
void emit_antenna_tables(const Design& design, Emitter& out);
// Concurrency exceptions, hopping and mitigation.
void emit_concurrency_tables(const Design& design, Emitter& out);
// PLL selection keys and tables.
void emit_pll_tables(const Design& design, Emitter& out);
// Radio resource tables.
void emit_resource_tables(const Design& design, Emitter& out);
// Band-combination, band-group and band-bitmask tables.
void emit_band_combination_tables(const Design& design, Emitter& out);

std::span<const Family> families();

// Checks that some family reads every record of |design|, so that a mistyped
// kind fails the build instead of silently dropping a table, then runs every
// family.  Throws DescriptionError.
void emit_all(const Design& design, Emitter& out);

}  // namespace rfgen
