// The common card object: its singleton and the path getters.
#include "module/card_template.h"

namespace {

// Looks |path| up in |table| and hands out that row's record; 1 when found.
template <typename Record>
int lookup_record(const rfc_path_table_info_type& table, uint16_t path, const Record** out) {
  // The index is kRfcPathIndexNone for an empty table as well as for a path without a row. A miss
  // leaves |out| unwritten, so each caller clears it first. The record is an untyped pointer, so
  // Record must match what the table's rows hold.
  const uint16_t index = rfc_common_get_path_idx(&table, path);
  if (index == kRfcPathIndexNone) return 0;
  *out = static_cast<const Record*>(table.rows[index].record);
  return 1;
}

}  // namespace

rfc_common_data* RFC_CMN_AG::get_instance() {
  return card_template::get_or_create<RFC_CMN_AG>(rfc_common_data_ptr);
}

// Defined out of line: under the Itanium C++ ABI this is the class's key function, so the vtable
// is emitted with this file.
RFC_CMN_AG::~RFC_CMN_AG() = default;

int RFC_CMN_AG::get_ant_switch_path_info(rfc_cfg_params_type* request,
                                         const rfc_ant_switch_path_info_type** out) {
  if (request == nullptr || out == nullptr) return 0;
  *out = nullptr;
  if (request->path_kind != kRfcPathKindSignal) return 0;
  return lookup_record(card_tables::ant_switch_path_table, request->ant_switch_path, out);
}

int RFC_CMN_AG::path_cfg_data_get(rfc_data_request_type* request,
                                  const rfc_sig_path_ag_data_type** out) {
  // |out| is checked and cleared before the request, so even a null request leaves the caller with
  // null.
  if (out == nullptr) return 0;
  *out = nullptr;
  if (request == nullptr || request->path_kind != kRfcPathKindSignal) return 0;
  return lookup_record(card_tables::sig_path_table, request->sig_path, out);
}

int RFC_CMN_AG::fbrx_cfg_data_get(unsigned long path, const rfc_fbrx_path_ag_data_type** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  // Only the low 16 bits name the path: 0x10005 looks up row path 5.
  return lookup_record(card_tables::fbrx_path_table, static_cast<uint16_t>(path & 0xFFFFu), out);
}

const rfc_path_table_info_type* RFC_CMN_AG::get_sig_path_table_cfg() {
  return &card_tables::sig_path_table;
}

const rfc_path_table_info_type* RFC_CMN_AG::get_fbrx_path_table_cfg() {
  return &card_tables::fbrx_path_table;
}

const rfc_path_table_info_type* RFC_CMN_AG::get_antenna_path_table_cfg() {
  return &card_tables::ant_switch_path_table;
}
