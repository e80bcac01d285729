// What the wex encoder and decoder share: bounds arithmetic over the message
// structure, the walk over a nested structure's fields and the check-function
// scratch value.  Internal to ipc/.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ipc/wex/wex_desc_format.h"
#include "ipc/wex/wex_idl_types.h"

// Integer fields are copied between structure and wire byte for byte, which
// is right only where memory order is wire order.
static_assert(std::endian::native == std::endian::little,
              "the wex codec copies integer fields byte for byte");

namespace tp::wex_codec {

using tp::wexdesc::FieldDesc;

// Whether |len| bytes at |offset| lie inside a structure of |size| bytes.
// Offsets are size_t sums of 24-bit offsets and 16-bit counts times 32-bit
// strides, so they cannot wrap; the check itself never overflows.
constexpr bool fits(size_t size, size_t offset, size_t len) {
  return offset <= size && len <= size - offset;
}

// Offset of the byte range that starts |distance| bytes before |at| and is
// |len| long, or false when it leaves the structure.
[[nodiscard]] constexpr bool range_before(size_t size, size_t at, size_t distance, size_t len,
                                          size_t* offset) {
  if (distance > at || !fits(size, at - distance, len)) return false;
  *offset = at - distance;
  return true;
}

// Calls |fn|(nested field, its table, element offset) for every field of
// each of |count| elements of the kind-7 field |f| at |at|; stops at the
// first non-zero status.  Nesting past kMaxNesting or a type reference
// outside the tables is refused.
template <typename Fn>
[[nodiscard]] int32_t for_each_nested_field(const wex_type_table_object* table, const FieldDesc& f,
                                            size_t at, uint32_t count, uint32_t depth, Fn&& fn) {
  if (count == 0) return 0;  // an empty array reads and writes nothing, at any depth
  if (depth + 1 > tp::wexdesc::kMaxNesting) return WEX_IDL_ERR_MALFORMED;
  const tp::wexdesc::TypeTarget target = tp::wexdesc::resolve_type(table, f);
  if (target.row == nullptr) return WEX_IDL_ERR_MALFORMED;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t element = at + size_t{i} * target.row->size;
    for (const uint8_t* d = target.row->fields; *d != tp::wexdesc::kEndOfStruct;) {
      const FieldDesc nested = tp::wexdesc::parse_field(d);
      if (const int32_t rc = fn(nested, target.table, element); rc != 0) return rc;
      d += nested.length;
    }
  }
  return 0;
}

// Copies |n| bytes; single integers (the most common fields) take a
// fixed-size copy instead of a call into the library's memcpy.
inline void copy_bytes(uint8_t* dest, const uint8_t* src, size_t n) {
  switch (n) {
    case 1:
      *dest = *src;
      return;
    case 2:
      std::memcpy(dest, src, 2);
      return;
    case 4:
      std::memcpy(dest, src, 4);
      return;
    case 8:
      std::memcpy(dest, src, 8);
      return;
    default:
      std::memcpy(dest, src, n);
      return;
  }
}

// The check function a field names, or null when its index lies outside the
// table's check-function array.
inline wex_check_fn check_function(const wex_type_table_object* table, const FieldDesc& f) {
  if (table->check_fns == nullptr || f.check_index >= table->check_fn_count) return nullptr;
  return table->check_fns[f.check_index];
}

// A check function sees an 8-byte scratch value holding one element: its
// 1, 2, 4 or 8 bytes for integers, the whole 32-bit stored value for
// enumerations.
inline uint64_t load_scratch(const uint8_t* element, uint32_t kind) {
  uint64_t scratch = 0;
  std::memcpy(&scratch, element, tp::wexdesc::memory_size(kind));
  return scratch;
}

inline void store_scratch(uint8_t* element, uint32_t kind, uint64_t scratch) {
  std::memcpy(element, &scratch, tp::wexdesc::memory_size(kind));
}

}  // namespace tp::wex_codec
