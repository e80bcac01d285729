// Compile-time builder of wex descriptor lists, message rows and maximum lengths.
//
// Service tables are written as field descriptions with offsetof() and
// turned into the descriptor bytes of wex_desc_format.h at compile time:
//
//   using namespace tp::wexdesc;
//   constexpr auto kTlvs = tlv_list<sizeof(Req), std::array{
//       mandatory(0x01, fixed_array(integer(1, offsetof(Req, ping)), 4)),
//       optional(0x10, offsetof(Req, name_valid), structure(offsetof(Req, name), {0, 0}))}>();
//
// Every rule the codec relies on is checked here, so a bad table does not
// compile: types in range and unique, mandatory entries first, fields inside
// their structure, counts that fit their prefix, no flag combination the two
// codec directions would read differently.  Maximum lengths of message rows
// are derived from the same descriptor bytes the codec walks (msg_row).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ipc/wex/wex_desc_format.h"
#include "ipc/wex/wex_idl_types.h"

namespace tp::wexdesc {

// Fails the constant evaluation (and so the build) with |what| in the message.
constexpr void require(bool ok, const char* what) {
  if (!ok) throw what;
}

struct TypeRef {
  uint32_t index = 0;
  uint32_t table = 0;  // 0: the table being built; n: its referenced table n
};

enum class Prefix : uint8_t { k8, k16, k32 };

// Flag bits of a length prefix (and descriptor maximum) of this width.
constexpr uint32_t prefix_flags(Prefix prefix) {
  return prefix == Prefix::k16 ? kFlagSize16 : prefix == Prefix::k32 ? kFlagSize32 : 0;
}

// A field description: its kind and meaning bits; offset-width and
// continuation bits are added when the descriptor is written.
struct Field {
  uint32_t flags = 0;
  uint32_t offset = 0;
  uint32_t max_count = 0;
  uint32_t count_offset = 0;
  uint32_t check_index = 0;
  TypeRef type{};

  constexpr Field with(uint32_t bit) const {
    Field f = *this;
    f.flags |= bit;
    return f;
  }
  // Enumerations: zero-extend on decode instead of sign-extending.
  constexpr Field unsigned_enum() const { return with(kFlagUnsignedEnum); }
  // Variable arrays: no prefix; the decoder counts the TLV's remaining bytes.
  constexpr Field count_from_tlv() const { return with(kFlagCountFromTlv); }
  // Variable arrays: send the count alone (a later count_from_field() entry
  // carries the elements).
  constexpr Field length_only() const { return with(kFlagLengthOnly); }
  // Variable arrays: no prefix; the count is the count field's value.
  constexpr Field count_from_field() const { return with(kFlagCountFromField); }
  // Scalars: call check function |index| of the table for every element.
  constexpr Field checked(uint32_t index) const {
    Field f = with(kFlagCheck);
    f.check_index = index;
    return f;
  }
};

// Integer of |width| 1, 2, 4 or 8 bytes at |offset|.
consteval Field integer(uint32_t width, size_t offset) {
  require(width == 1 || width == 2 || width == 4 || width == 8, "integer width");
  const uint32_t kind = width == 1   ? kKindInt8
                        : width == 2 ? kKindInt16
                        : width == 4 ? kKindInt32
                                     : kKindInt64;
  return Field{.flags = kind, .offset = static_cast<uint32_t>(offset)};
}

// 32-bit enumeration sent as 1 or 2 bytes.
consteval Field enum8(size_t offset) {
  return Field{.flags = kKindEnum8, .offset = static_cast<uint32_t>(offset)};
}
consteval Field enum16(size_t offset) {
  return Field{.flags = kKindEnum16, .offset = static_cast<uint32_t>(offset)};
}

// Structure of type |type| at |offset|.
consteval Field structure(size_t offset, TypeRef type) {
  return Field{.flags = kKindStruct, .offset = static_cast<uint32_t>(offset), .type = type};
}

// NUL-terminated buffer of |max_len| + 1 bytes; its length travels without
// the terminator.
consteval Field string(size_t offset, uint32_t max_len, Prefix prefix = Prefix::k8) {
  return Field{.flags = kKindString | kFlagArray | kFlagVarLen | prefix_flags(prefix),
               .offset = static_cast<uint32_t>(offset),
               .max_count = max_len};
}

// |count| elements of |elem| (made by integer(), enum8/16() or structure()).
consteval Field fixed_array(Field elem, uint32_t count) {
  elem.flags |= kFlagArray;
  elem.max_count = count;
  if (count > 0xFF) elem.flags |= kFlagSize16;  // widens the descriptor only: no prefix is sent
  return elem;
}

// Up to |max| elements of |elem|; the element count is the u32 at |count_offset|.
consteval Field var_array(Field elem, uint32_t max, size_t count_offset,
                          Prefix prefix = Prefix::k8) {
  elem.flags |= kFlagArray | kFlagVarLen | prefix_flags(prefix);
  elem.max_count = max;
  elem.count_offset = static_cast<uint32_t>(count_offset);
  return elem;
}

// Up to |max| 16-bit units ended by a zero unit in memory (no count field);
// the decoder writes one zero byte behind the data.
consteval Field zero_terminated_array(Field elem, uint32_t max, Prefix prefix = Prefix::k8) {
  require(elem.flags == kKindInt16, "zero-terminated arrays hold 16-bit units");
  elem.flags |= kFlagArray | kFlagVarLen | kFlagZeroTerm | prefix_flags(prefix);
  elem.max_count = max;
  return elem;
}

struct Tlv {
  uint8_t type = 0;
  bool optional = false;
  uint32_t valid_offset = 0;
  Field field{};
};

// Mandatory TLV |type| (1 to 15).
consteval Tlv mandatory(uint8_t type, Field field) {
  return Tlv{type, false, 0, field};
}

// Optional TLV |type| (0x10 up) whose valid byte lies at |valid_offset|, 1 to
// 15 bytes before the field.
consteval Tlv optional(uint8_t type, size_t valid_offset, Field field) {
  return Tlv{type, true, static_cast<uint32_t>(valid_offset), field};
}

namespace detail {

struct Writer {
  uint8_t* out = nullptr;
  bool count_only = false;
  uint32_t size = 0;
  constexpr void put(uint32_t byte) {
    if (!count_only) out[size] = static_cast<uint8_t>(byte);
    ++size;
  }
  constexpr void put_le(uint32_t value, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) put(value >> (8 * i));
  }
};

constexpr bool is_scalar(uint32_t kind) {
  return kind <= kKindEnum16;
}

constexpr void check_field(const Field& f, uint32_t struct_size) {
  const uint32_t kind = f.flags & kKindMask;
  const bool array = (f.flags & kFlagArray) != 0;
  const bool var = array && (f.flags & kFlagVarLen) != 0;
  const bool zero_term = (f.flags & kFlagZeroTerm) != 0;
  const bool count_field = var && !zero_term && kind != kKindString;
  const uint32_t modifiers = kFlagCountFromTlv | kFlagLengthOnly | kFlagCountFromField;

  require(f.offset <= 0xFFFFFF, "offsets are at most 24 bits");
  require(f.offset < struct_size, "field lies outside its structure");
  require((f.flags & kFlagSize16) == 0 || (f.flags & kFlagSize32) == 0, "bits 5 and 14 together");
  require((f.flags & kFlagUnsignedEnum) == 0 || kind == kKindEnum8 || kind == kKindEnum16,
          "unsigned_enum() on a non-enumeration");
  require((f.flags & kFlagCheck) == 0 || is_scalar(kind), "check functions apply to scalars only");
  require((f.flags & modifiers) == 0 || count_field,
          "count_from_tlv/length_only/count_from_field need a variable array with a count field");
  require((f.flags & kFlagCountFromTlv) == 0 || kind != kKindStruct,
          "count_from_tlv() counts bytes, not structures");
  require((f.flags & kFlagLengthOnly) == 0 ||
              (f.flags & (kFlagCountFromTlv | kFlagCountFromField)) == 0,
          "length_only() must send its prefix");

  if (kind == kKindString) {
    require(var, "strings are variable-length");
    require(f.max_count >= 1, "string maximum");
  }
  if (array) {
    const uint32_t limit = var && (f.flags & (kFlagSize16 | kFlagSize32)) == 0 ? 0xFF : 0xFFFF;
    require(f.max_count <= limit, "maximum count does not fit its size");
  }
  if (count_field) {
    require(f.count_offset + 4 <= f.offset && f.offset - f.count_offset <= 0xFF,
            "count field must lie 4 to 255 bytes before its array");
  }
  if (is_scalar(kind) || kind == kKindString) {
    const uint32_t count = array ? f.max_count : 1;
    const uint32_t bytes =
        kind == kKindString ? count + 1 : count * memory_size(kind) + (zero_term ? 1 : 0);
    require(bytes <= struct_size - f.offset, "field runs past the end of its structure");
  }
}

constexpr uint32_t final_flags(const Field& f) {
  uint32_t flags = f.flags;
  if (f.offset > 0xFFFF) {
    flags |= kFlagOffset24;
  } else if (f.offset > 0xFF) {
    flags |= kFlagOffset16;
  }
  if ((flags >> 16) != 0) flags |= kFlagF2;
  if ((flags >> 8) != 0) flags |= kFlagF1;
  return flags;
}

constexpr void write_field(const Field& f, Writer& w) {
  const uint32_t flags = final_flags(f);
  w.put(flags);
  if (flags & kFlagF1) w.put(flags >> 8);
  if (flags & kFlagF2) w.put(flags >> 16);
  w.put_le(f.offset, (flags & kFlagOffset16) ? 2 : (flags & kFlagOffset24) ? 3 : 1);
  if (flags & kFlagArray) {
    w.put_le(f.max_count, (flags & kFlagSize32) ? 4 : (flags & kFlagSize16) ? 2 : 1);
  }
  const uint32_t kind = flags & kKindMask;
  if ((flags & kFlagVarLen) && !(flags & kFlagZeroTerm) && kind != kKindString) {
    w.put(f.offset - f.count_offset);
  }
  if (flags & kFlagCheck) w.put_le(f.check_index, 4);
  if (kind == kKindStruct) {
    require(f.type.index <= kMaxTypeIndex && f.type.table <= kMaxTableNumber, "type reference");
    w.put(f.type.index & 0xFF);
    w.put(((f.type.index >> 8) << 4) | f.type.table);
  }
}

template <size_t N>
constexpr void write_tlv_list(const std::array<Tlv, N>& tlvs, uint32_t struct_size, Writer& w) {
  require(N > 0, "a TLV list has at least one entry");
  for (size_t i = 0; i < N; ++i) {
    const Tlv& t = tlvs[i];
    check_field(t.field, struct_size);
    for (size_t j = 0; j < i; ++j) require(tlvs[j].type != t.type, "duplicate TLV type");
    const uint32_t last = i + 1 == N ? kEntryLast : 0;
    if (t.optional) {
      require(t.type >= kFirstOptionalType, "optional TLV types start at 0x10");
      require(t.valid_offset < t.field.offset && t.field.offset - t.valid_offset <= kEntryNibble,
              "valid byte must lie 1 to 15 bytes before its field");
      w.put(last | kEntryOptional | (t.field.offset - t.valid_offset));
      w.put(t.type);
    } else {
      require(t.type >= 1 && t.type < kFirstOptionalType, "mandatory TLV types are 1 to 15");
      require(i == 0 || !tlvs[i - 1].optional, "mandatory TLVs stand before optional ones");
      w.put(last | t.type);
    }
    write_field(t.field, w);
  }
}

template <size_t N>
constexpr void write_struct_fields(const std::array<Field, N>& fields, uint32_t struct_size,
                                   Writer& w) {
  for (const Field& f : fields) {
    check_field(f, struct_size);
    write_field(f, w);
  }
  w.put(kEndOfStruct);
}

constexpr uint32_t struct_max_len(const wex_type_table_object* table, const TypeTarget& target,
                                  uint32_t depth);

// Largest wire length of one field (TLV header excluded) in a structure of
// |container_size| bytes; also checks that a structure field fits there.
constexpr uint32_t field_max_len(const wex_type_table_object* table, const FieldDesc& f,
                                 uint32_t container_size, bool top_level, uint32_t depth) {
  uint32_t len = has_prefix(f, top_level) ? prefix_size(f) : 0;
  if (!sends_elements(f)) return len;
  const uint32_t count = f.is_array() ? f.max_count : 1;
  if (f.kind() != kKindStruct) return len + count * wire_size(f.kind());

  require(type_in_range(table, f), "type reference out of range");
  const TypeTarget target = resolve_type(table, f);
  require(f.offset + uint64_t{count} * target.row->size <= container_size,
          "structure field runs past the end of its container");
  return len + count * struct_max_len(target.table, target, depth + 1);
}

constexpr uint32_t struct_max_len(const wex_type_table_object* table, const TypeTarget& target,
                                  uint32_t depth) {
  require(depth <= kMaxNesting, "structure types nest too deep (or refer to themselves)");
  uint32_t len = 0;
  for (const uint8_t* d = target.row->fields; *d != kEndOfStruct;) {
    const FieldDesc nested = parse_field(d);
    len += field_max_len(table, nested, target.row->size, false, depth);
    d += nested.length;
  }
  return len;
}

}  // namespace detail

// TLV descriptor list of a message whose structure is |StructSize| bytes.
template <uint32_t StructSize, auto Tlvs>
consteval auto tlv_list() {
  constexpr uint32_t size = [] {
    detail::Writer counter{.count_only = true};
    detail::write_tlv_list(Tlvs, StructSize, counter);
    return counter.size;
  }();
  std::array<uint8_t, size> bytes{};
  detail::Writer w{bytes.data()};
  detail::write_tlv_list(Tlvs, StructSize, w);
  return bytes;
}

// Field-descriptor list of a structure type of |StructSize| bytes, with its
// end marker.
template <uint32_t StructSize, auto Fields>
consteval auto struct_fields() {
  constexpr uint32_t size = [] {
    detail::Writer counter{.count_only = true};
    detail::write_struct_fields(Fields, StructSize, counter);
    return counter.size;
  }();
  std::array<uint8_t, size> bytes{};
  detail::Writer w{bytes.data()};
  detail::write_struct_fields(Fields, StructSize, w);
  return bytes;
}

// Largest encoded TLV payload of message |index| of |table|, a message with
// TLVs.  (Whether it has any cannot be asked at compile time: comparing the
// list's address with null is not a constant expression under GCC's null
// sanitizer.  A message without TLVs fails here reading its null list.)
consteval uint32_t max_payload_len(const wex_type_table_object& table, uint32_t index) {
  require(index < table.message_count, "message index out of range");
  const uint8_t* d = table.messages[index].tlvs;
  uint32_t len = 0;
  for (;;) {
    const TlvEntry e = parse_entry(d);
    len += 3 +
           detail::field_max_len(&table, parse_field(e.field), table.messages[index].size, true, 0);
    if (e.last) return len;
    d = next_entry(e);
  }
}

namespace detail {

constexpr wex_type_table_object make_table(const wex_type_row* types, size_t type_count,
                                           const wex_msg_layout_row* messages, size_t message_count,
                                           const wex_type_table_object* const* ref_tables,
                                           size_t ref_count, const wex_check_fn* checks,
                                           size_t check_count) {
  require(type_count <= kMaxTypeIndex + 1 && message_count <= 0x1000 &&
              ref_count <= kMaxTableNumber + 1,
          "type table larger than its references can address");
  return {.type_count = static_cast<uint16_t>(type_count),
          .message_count = static_cast<uint16_t>(message_count),
          .table_byte = 1,
          .types = types,
          .messages = messages,
          .ref_tables = ref_tables,
          .check_fns = checks,
          .ref_table_count = static_cast<uint8_t>(ref_count),
          .check_fn_count = static_cast<uint32_t>(check_count)};
}

}  // namespace detail

// A type table over the arrays it is made of; entry 0 of |ref_tables| is the
// table itself (declare it extern first to take its address).
template <size_t Types, size_t Messages, size_t Refs>
consteval wex_type_table_object type_table(const wex_type_row (&types)[Types],
                                           const wex_msg_layout_row (&messages)[Messages],
                                           const wex_type_table_object* const (&ref_tables)[Refs]) {
  return detail::make_table(types, Types, messages, Messages, ref_tables, Refs, nullptr, 0);
}

// The same with an array of check functions.
template <size_t Types, size_t Messages, size_t Refs, size_t Checks>
consteval wex_type_table_object type_table(const wex_type_row (&types)[Types],
                                           const wex_msg_layout_row (&messages)[Messages],
                                           const wex_type_table_object* const (&ref_tables)[Refs],
                                           const wex_check_fn (&checks)[Checks]) {
  return detail::make_table(types, Types, messages, Messages, ref_tables, Refs, checks, Checks);
}

// Message-table row of message |id| whose layout is |ref| in |home|'s tables;
// its maximum length is derived from the layout.
consteval wex_msg_table_row msg_row(uint16_t id, const wex_type_table_object& home, uint16_t ref) {
  require(table_in_range(&home, ref >> 12), "message reference: table out of range");
  const uint32_t max = max_payload_len(*resolve_table(&home, ref >> 12), ref & 0xFFF);
  require(max <= 0xFFFF, "maximum length does not fit a message row");
  return {id, ref, static_cast<uint16_t>(max)};
}

// Row of a message without TLVs: its maximum length is 0.
consteval wex_msg_table_row msg_row_without_tlvs(uint16_t id, const wex_type_table_object& home,
                                                 uint16_t ref) {
  require(table_in_range(&home, ref >> 12), "message reference: table out of range");
  require((ref & 0xFFF) < resolve_table(&home, ref >> 12)->message_count,
          "message index out of range");
  return {id, ref, 0};
}

// Checks that a message table is sorted by id without duplicates (the lookup
// is a binary search) and returns its largest maximum length.
template <size_t N>
consteval uint32_t checked_max_len(const std::array<wex_msg_table_row, N>& rows) {
  uint32_t max = 0;
  for (size_t i = 0; i < N; ++i) {
    require(i == 0 || rows[i - 1].msg_id < rows[i].msg_id, "message rows must be sorted by id");
    if (rows[i].max_len > max) max = rows[i].max_len;
  }
  return max;
}

}  // namespace tp::wexdesc
