// Trace lines of a card module.  Every text is a constant:
//   "<line>:3:RF:<card>_<unit>.cpp:<tag>:|tid %03x| <message>"
// in two forms, tagged "RFC_INITIALIZATION" (while the host initialises RF)
// and "RF_CARD" (otherwise); the host handle used with it matches the tag.
#pragma once

#include <cstdint>

#include "module/card_template.h"

struct CardTraceText {
  const char* initialization;  // "RFC_INITIALIZATION" form
  const char* card;            // "RF_CARD" form
};

// clang-format off
#define RFC_TRACE_TEXT(line, unit, message)                                                 \
  CardTraceText{                                                                            \
      #line ":3:RF:" RFC_CARD_TEXT "_" unit ".cpp:RFC_INITIALIZATION:|tid %03x| " message, \
      #line ":3:RF:" RFC_CARD_TEXT "_" unit ".cpp:RF_CARD:|tid %03x| " message}
// clang-format on

namespace card_trace {

// Internal to each source that traces: an inline (vague-linkage) constant
// would be one unique symbol shared by every module loaded, so a second
// module would trace the first one's card name.
constexpr CardTraceText kNullPathTable =
    RFC_TRACE_TEXT(560, "cmn_ag", "path_table_ptr: NULL path_table_ptr parameter");
constexpr CardTraceText kEmptyPathTable =
    RFC_TRACE_TEXT(566, "cmn_ag", "path_table_ptr: NULL rfc_path_info and error path number");
constexpr CardTraceText kInvalidDevicesContainer =
    RFC_TRACE_TEXT(1710, "cmn_ag", "rfm_get_devices_configuration: Invalid Container");
constexpr CardTraceText kUnsupportedVersionType =
    RFC_TRACE_TEXT(3020, "res_alloc_info_ag", "get_ver_info(): not support ver_type %d");
constexpr CardTraceText kVersionTruncated = RFC_TRACE_TEXT(
    3025, "res_alloc_info_ag", "get_ver_info(): the version info has been truncated");

// Writes |text| through the one-word trace call.
void write(const CardTraceText& text);
// Writes |text| with its one argument through the two-word trace call.
void write(const CardTraceText& text, uint32_t argument);

}  // namespace card_trace
