// The field-descriptor language of wex type tables, and its parser.
//
// A message's TLV descriptor list holds one entry per TLV:
//   first byte: bit 7 last entry; bit 6 optional (low nibble = distance from
//   the valid byte forward to the field, a type byte follows), else mandatory
//   (low nibble = TLV type); then one field descriptor.
// A field descriptor: flag bytes F0 [F1 when bit 3] [F2 when bit 15]; the
// field's offset in its structure (1 byte, 2 with bit 7, else 3 with bit 9);
// for an array its maximum count (1 byte, 2 with bit 5 or 14, plus 2 unused
// high bytes with bit 14); for a variable non-string array without bit 8 the
// distance from its u32 count field forward to the field; with bit 22 a u32
// check-function index; for kind 7 a 2-byte type reference (index low byte;
// index bits 8-11 in the high nibble and the table number in the low nibble).
// A structure type's field list ends with the lone flag byte 0x20.
//
// The descriptors are constant tables of this image, built and checked at
// compile time (wex_desc_builder.h), so the parser trusts their shape; it is
// constexpr so that the builder can walk the very bytes the codec walks.
#pragma once

#include <cstdint>

#include "ipc/wex/wex_idl_types.h"

namespace tp::wexdesc {

// Field kinds (flag bits 0-2).
inline constexpr uint32_t kKindMask = 0x7;
inline constexpr uint32_t kKindInt8 = 0;
inline constexpr uint32_t kKindInt16 = 1;
inline constexpr uint32_t kKindInt32 = 2;
inline constexpr uint32_t kKindInt64 = 3;
inline constexpr uint32_t kKindEnum8 = 4;   // 32-bit in memory, 1 byte on the wire
inline constexpr uint32_t kKindEnum16 = 5;  // 32-bit in memory, 2 bytes on the wire
inline constexpr uint32_t kKindString = 6;
inline constexpr uint32_t kKindStruct = 7;

inline constexpr uint32_t kFlagF1 = 1u << 3;      // flag byte F1 follows
inline constexpr uint32_t kFlagVarLen = 1u << 4;  // count travels with the data
inline constexpr uint32_t kFlagSize16 = 1u << 5;  // 2-byte maximum and prefix
inline constexpr uint32_t kFlagArray = 1u << 6;   // a maximum count follows
inline constexpr uint32_t kFlagOffset16 = 1u << 7;
inline constexpr uint32_t kFlagZeroTerm = 1u << 8;  // no count field; 16-bit units to a zero
inline constexpr uint32_t kFlagOffset24 = 1u << 9;
inline constexpr uint32_t kFlagUnsignedEnum = 1u << 10;    // zero-extend on decode
inline constexpr uint32_t kFlagCountFromTlv = 1u << 11;    // no prefix; count from the TLV's bytes
inline constexpr uint32_t kFlagLengthOnly = 1u << 12;      // only the prefix is sent
inline constexpr uint32_t kFlagCountFromField = 1u << 13;  // no prefix; count from the count field
inline constexpr uint32_t kFlagSize32 = 1u << 14;          // 4-byte maximum and prefix
inline constexpr uint32_t kFlagF2 = 1u << 15;              // flag byte F2 follows
inline constexpr uint32_t kFlagCheck = 1u << 22;           // a check-function index follows

inline constexpr uint8_t kEndOfStruct = 0x20;

inline constexpr uint8_t kEntryLast = 0x80;
inline constexpr uint8_t kEntryOptional = 0x40;
inline constexpr uint8_t kEntryNibble = 0x0F;
inline constexpr uint8_t kFirstOptionalType = 0x10;  // types below are mandatory

// Table numbers are 4 bits and type indices 12 bits in a type reference.
inline constexpr uint32_t kMaxTableNumber = 15;
inline constexpr uint32_t kMaxTypeIndex = 0xFFF;

// Structure nesting that encode and decode follow (and the builder accepts);
// deeper nesting fails with WEX_IDL_ERR_MALFORMED, so a self-referencing type
// cannot drive the recursion.  The tables of this system nest one level.
inline constexpr uint32_t kMaxNesting = 8;

// One parsed field descriptor.
struct FieldDesc {
  uint32_t flags = 0;
  uint32_t offset = 0;
  uint32_t max_count = 0;       // arrays; for a string its maximum length
  uint32_t count_distance = 0;  // variable non-string arrays without bit 8
  uint32_t check_index = 0;     // with kFlagCheck
  uint32_t type_index = 0;      // kind 7
  uint32_t table = 0;           // kind 7: 0 = the table holding this descriptor
  uint32_t length = 0;          // bytes of the descriptor

  constexpr uint32_t kind() const { return flags & kKindMask; }
  constexpr bool has(uint32_t bit) const { return (flags & bit) != 0; }
  constexpr bool is_array() const { return has(kFlagArray); }
  constexpr bool is_var_array() const { return has(kFlagArray) && has(kFlagVarLen); }
  constexpr bool has_count_field() const {
    return is_var_array() && !has(kFlagZeroTerm) && kind() != kKindString;
  }
};

constexpr uint32_t read_le(const uint8_t* p, uint32_t bytes) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

constexpr FieldDesc parse_field(const uint8_t* desc) {
  FieldDesc f;
  const uint8_t* p = desc;
  f.flags = *p++;
  if (f.flags == kEndOfStruct) {
    f.length = 1;
    return f;
  }
  if (f.has(kFlagF1)) f.flags |= static_cast<uint32_t>(*p++) << 8;
  if (f.has(kFlagF2)) f.flags |= static_cast<uint32_t>(*p++) << 16;

  const uint32_t offset_bytes = f.has(kFlagOffset16) ? 2 : f.has(kFlagOffset24) ? 3 : 1;
  f.offset = read_le(p, offset_bytes);
  p += offset_bytes;

  if (f.is_array()) {
    const bool wide = f.has(kFlagSize16) || f.has(kFlagSize32);
    f.max_count = read_le(p, wide ? 2 : 1);  // a 4-byte maximum keeps only its low 16 bits
    p += wide ? 2 : 1;
    if (f.has(kFlagSize32)) p += 2;
  }
  if (f.has(kFlagVarLen) && !f.has(kFlagZeroTerm) && f.kind() != kKindString) {
    f.count_distance = *p++;
  }
  if (f.has(kFlagCheck)) {
    f.check_index = read_le(p, 4);
    p += 4;
  }
  if (f.kind() == kKindStruct) {
    f.type_index = p[0] | (static_cast<uint32_t>(p[1] >> 4) << 8);
    f.table = p[1] & 0x0F;
    p += 2;
  }
  f.length = static_cast<uint32_t>(p - desc);
  return f;
}

// Bytes of the field descriptor at |desc|: every walk over a descriptor list
// moves by exactly this much.
constexpr uint32_t wex_idl_skip_field(const uint8_t* desc) {
  return parse_field(desc).length;
}

// One entry of a TLV descriptor list.
struct TlvEntry {
  uint8_t type = 0;
  bool optional = false;
  bool last = false;
  uint8_t valid_distance = 0;  // 0 for a mandatory entry
  const uint8_t* field = nullptr;
};

constexpr TlvEntry parse_entry(const uint8_t* desc) {
  TlvEntry e;
  e.last = (desc[0] & kEntryLast) != 0;
  e.optional = (desc[0] & kEntryOptional) != 0;
  if (e.optional) {
    e.valid_distance = desc[0] & kEntryNibble;
    e.type = desc[1];
    e.field = desc + 2;
  } else {
    e.type = desc[0] & kEntryNibble;
    e.field = desc + 1;
  }
  return e;
}

constexpr const uint8_t* next_entry(const TlvEntry& e) {
  return e.field + wex_idl_skip_field(e.field);
}

// Wire bytes of one element of a scalar kind (0-6); kind 7 has none of its own.
constexpr uint32_t wire_size(uint32_t kind) {
  switch (kind) {
    case kKindInt8:
      return 1;
    case kKindInt16:
      return 2;
    case kKindInt32:
      return 4;
    case kKindInt64:
      return 8;
    case kKindEnum8:
      return 1;
    case kKindEnum16:
      return 2;
    default:
      return 1;
  }
}

// Bytes of one element of a scalar kind in the message structure.
constexpr uint32_t memory_size(uint32_t kind) {
  return kind == kKindEnum8 || kind == kKindEnum16 ? 4 : wire_size(kind);
}

// Whether the field carries a length prefix on the wire.  Strings carry one
// only when nested (a top-level string's length is its TLV's); other variable
// arrays carry one unless their count comes from the TLV or a count field.
// Bits 11-13 on strings are refused by the table builder and ignored here, so
// that both directions agree.
constexpr bool has_prefix(const FieldDesc& f, bool top_level) {
  if (f.kind() == kKindString) return !top_level;
  return f.is_var_array() && !f.has(kFlagCountFromTlv) && !f.has(kFlagCountFromField);
}

constexpr uint32_t prefix_size(const FieldDesc& f) {
  return f.has(kFlagSize16) ? 2 : f.has(kFlagSize32) ? 4 : 1;
}

// Whether the elements follow the count (bit 12 sends the count alone).
constexpr bool sends_elements(const FieldDesc& f) {
  return f.kind() == kKindString || !f.has(kFlagLengthOnly);
}

// Whether table number |table| exists for descriptors of |home|: 0 is |home|
// itself, others index its referenced tables.
constexpr bool table_in_range(const wex_type_table_object* home, uint32_t table) {
  return table == 0 || table < home->ref_table_count;
}

// The table a type or message reference points into; null when out of range.
// (The range is checked by count, never by comparing a table's address with
// null: GCC's null-pointer sanitizer makes that comparison non-constant, and
// the table builder runs this at compile time.)
constexpr const wex_type_table_object* resolve_table(const wex_type_table_object* home,
                                                     uint32_t table) {
  if (!table_in_range(home, table)) return nullptr;
  return table == 0 ? home : home->ref_tables[table];
}

// The structure type a kind-7 field refers to, with the table that holds it
// (the type's own fields resolve against that table).  Null when out of range.
struct TypeTarget {
  const wex_type_table_object* table = nullptr;
  const wex_type_row* row = nullptr;
};

constexpr bool type_in_range(const wex_type_table_object* home, const FieldDesc& f) {
  return table_in_range(home, f.table) && f.type_index < resolve_table(home, f.table)->type_count;
}

constexpr TypeTarget resolve_type(const wex_type_table_object* home, const FieldDesc& f) {
  if (!type_in_range(home, f)) return {};
  const wex_type_table_object* t = resolve_table(home, f.table);
  return {t, &t->types[f.type_index]};
}

}  // namespace tp::wexdesc
