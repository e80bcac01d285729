// wex encoder: a message structure into TLVs, and the result TLV.
//
// The structure is the caller's, but its counts and strings are still
// bounded before use: a count field above its maximum, a string without a
// NUL within its buffer and a zero-terminated array without its zero unit
// fail rather than read past the field.  A fault ends the whole encode with
// its code; the output may then be partly written.
#include <cstring>

#include "ipc/wex/wex_codec.h"
#include "ipc/wex/wex_codec_internal.h"
#include "ipc/wex/wex_service_object.h"

namespace {

using tp::wex_codec::fits;
using tp::wex_codec::range_before;
using tp::wexdesc::FieldDesc;

constexpr uint32_t kTlvHeaderLen = 3;
constexpr uint32_t kMaxTlvValueLen = 0xFFFF;  // the TLV length field is 16 bits

struct Output {
  uint8_t* p;
  size_t left;

  void advance(size_t bytes) {
    p += bytes;
    left -= bytes;
  }
};

struct EncodeState {
  const uint8_t* msg;  // the message structure
  size_t size;         // its structure size: every read stays below it
};

// Writes one length prefix (1, 2 or 4 bytes; the 4-byte form carries the
// count's low 16 bits and two zero bytes).
[[nodiscard]] int32_t wex_idl_encode_len(Output& out, const FieldDesc& f, uint32_t count) {
  const uint32_t size = tp::wexdesc::prefix_size(f);
  if (out.left < size) return WEX_IDL_ERR_MALFORMED;
  if (size == 1) {
    out.p[0] = static_cast<uint8_t>(count);
  } else {
    tp::store_le16(out.p, static_cast<uint16_t>(count));
    if (size == 4) tp::store_le16(out.p + 2, 0);
  }
  out.advance(size);
  return 0;
}

// Length of the string at |at|: its bytes up to the NUL, which must come
// within the maximum.
[[nodiscard]] int32_t string_count(const EncodeState& st, const FieldDesc& f, size_t at,
                                   uint32_t* count) {
  if (!fits(st.size, at, size_t{f.max_count} + 1)) return WEX_IDL_ERR_MALFORMED;
  const size_t len = strnlen(reinterpret_cast<const char*>(st.msg + at), f.max_count + 1);
  if (len > f.max_count) return WEX_IDL_ERR_TOO_LONG;
  *count = static_cast<uint32_t>(len);
  return 0;
}

// Number of 16-bit units before the first zero unit, looking no further than
// one unit past the maximum.
[[nodiscard]] int32_t zero_terminated_count(const EncodeState& st, const FieldDesc& f, size_t at,
                                            uint32_t* count) {
  for (uint32_t units = 0; units <= f.max_count; ++units) {
    const size_t unit_at = at + size_t{units} * 2;
    if (!fits(st.size, unit_at, 2)) return WEX_IDL_ERR_MALFORMED;
    if (tp::load_le16(st.msg + unit_at) == 0) {
      *count = units;
      return 0;
    }
  }
  return WEX_IDL_ERR_TOO_LONG;
}

[[nodiscard]] int32_t element_count(const EncodeState& st, const FieldDesc& f, size_t at,
                                    uint32_t* count) {
  if (f.kind() == tp::wexdesc::kKindString) return string_count(st, f, at, count);
  if (!f.is_array()) {
    *count = 1;
  } else if (!f.is_var_array()) {
    *count = f.max_count;
  } else if (f.has(tp::wexdesc::kFlagZeroTerm)) {
    return zero_terminated_count(st, f, at, count);
  } else {
    size_t count_at = 0;
    if (!range_before(st.size, at, f.count_distance, sizeof(uint32_t), &count_at)) {
      return WEX_IDL_ERR_MALFORMED;
    }
    *count = tp::load_le32(st.msg + count_at);
    if (*count > f.max_count) return WEX_IDL_ERR_TOO_LONG;
  }
  return 0;
}

[[nodiscard]] int32_t run_checks(const EncodeState& st, const wex_type_table_object* table,
                                 const FieldDesc& f, size_t at, uint32_t count) {
  const wex_check_fn fn = tp::wex_codec::check_function(table, f);
  if (fn == nullptr) return WEX_IDL_ERR_MALFORMED;
  const size_t stride = tp::wexdesc::memory_size(f.kind());
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t scratch = tp::wex_codec::load_scratch(st.msg + at + i * stride, f.kind());
    if (fn(&scratch) != 0) return WEX_IDL_ERR_CHECK_REFUSED;
  }
  return 0;
}

// Encodes one field of the structure at |container| (wex_idl_encode_struct).
[[nodiscard]] int32_t wex_idl_encode_struct(const EncodeState& st, Output& out, const FieldDesc& f,
                                            const wex_type_table_object* table, size_t container,
                                            uint32_t depth, bool top_level) {
  const size_t at = container + f.offset;
  uint32_t count = 0;
  if (const int32_t rc = element_count(st, f, at, &count); rc != 0) return rc;
  if (tp::wexdesc::has_prefix(f, top_level)) {
    if (const int32_t rc = wex_idl_encode_len(out, f, count); rc != 0) return rc;
  }
  if (!tp::wexdesc::sends_elements(f)) return 0;

  const uint32_t kind = f.kind();
  switch (kind) {
    case tp::wexdesc::kKindInt8:
    case tp::wexdesc::kKindInt16:
    case tp::wexdesc::kKindInt32:
    case tp::wexdesc::kKindInt64:
    case tp::wexdesc::kKindString: {
      const size_t bytes = size_t{count} * tp::wexdesc::wire_size(kind);
      if (bytes > out.left) return WEX_IDL_ERR_MALFORMED;
      if (!fits(st.size, at, bytes)) return WEX_IDL_ERR_MALFORMED;
      tp::wex_codec::copy_bytes(out.p, st.msg + at, bytes);
      out.advance(bytes);
      break;
    }
    case tp::wexdesc::kKindEnum8:
    case tp::wexdesc::kKindEnum16: {
      const uint32_t wire = tp::wexdesc::wire_size(kind);
      if (size_t{count} * wire > out.left) return WEX_IDL_ERR_MALFORMED;
      if (!fits(st.size, at, size_t{count} * sizeof(uint32_t))) return WEX_IDL_ERR_MALFORMED;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = tp::load_le32(st.msg + at + 4 * size_t{i});
        if (wire == 1) {
          out.p[i] = static_cast<uint8_t>(value);
        } else {
          tp::store_le16(out.p + 2 * i, static_cast<uint16_t>(value));
        }
      }
      out.advance(size_t{count} * wire);
      break;
    }
    default:
      return tp::wex_codec::for_each_nested_field(
          table, f, at, count, depth,
          [&](const FieldDesc& nested, const wex_type_table_object* nested_table, size_t element) {
            return wex_idl_encode_struct(st, out, nested, nested_table, element, depth + 1, false);
          });
  }
  // Strings have no check functions.
  const bool checked = f.has(tp::wexdesc::kFlagCheck) && kind != tp::wexdesc::kKindString;
  return checked ? run_checks(st, table, f, at, count) : 0;
}

// Encodes one TLV entry behind the write position; an optional entry whose
// valid byte is 0 writes nothing.
[[nodiscard]] int32_t encode_tlv(const EncodeState& st, Output& out, const tp::wexdesc::TlvEntry& e,
                                 const wex_type_table_object* table) {
  const FieldDesc f = tp::wexdesc::parse_field(e.field);
  if (e.optional && e.valid_distance > 0) {
    size_t valid_at = 0;
    if (!range_before(st.size, f.offset, e.valid_distance, 1, &valid_at)) {
      return WEX_IDL_ERR_MALFORMED;
    }
    if (st.msg[valid_at] == 0) return 0;
  }
  if (out.left < kTlvHeaderLen) return WEX_IDL_ERR_STRUCT_LEN;
  uint8_t* header = out.p;
  out.advance(kTlvHeaderLen);
  const uint8_t* value = out.p;
  if (const int32_t rc = wex_idl_encode_struct(st, out, f, table, 0, 0, true); rc != 0) {
    return rc;
  }
  const size_t value_len = static_cast<size_t>(out.p - value);
  if (value_len > kMaxTlvValueLen) return WEX_IDL_ERR_MALFORMED;
  header[0] = e.type;
  tp::store_le16(header + 1, static_cast<uint16_t>(value_len));
  return 0;
}

}  // namespace

int32_t wex_idl_encode_msg(const wex_idl_service_object* obj, uint32_t type, uint32_t msg_id,
                           const void* c_struct, uint32_t c_struct_len, void* buf, uint32_t buf_len,
                           uint32_t* encoded_len) {
  if (obj == nullptr || encoded_len == nullptr || type >= WEX_IDL_TYPE_COUNT ||
      (c_struct == nullptr && c_struct_len != 0) || (buf == nullptr && buf_len != 0)) {
    return WEX_IDL_ERR_BAD_ARG;
  }
  if (!wex_idl_lib_version_ok(obj)) return WEX_IDL_ERR_LIB_VERSION;
  const wex_msg_layout_row* layout = nullptr;
  const wex_type_table_object* table = nullptr;
  if (const int32_t rc = wex_idl_find_msg(obj, type, msg_id, &layout, &table); rc != 0) return rc;
  if (layout->size > c_struct_len) return WEX_IDL_ERR_STRUCT_LEN;
  if (buf == nullptr || buf_len == 0 || layout->size == 0 || layout->tlvs == nullptr) {
    *encoded_len = 0;
    return 0;
  }

  const EncodeState st{static_cast<const uint8_t*>(c_struct), layout->size};
  Output out{static_cast<uint8_t*>(buf), buf_len};
  for (const uint8_t* d = layout->tlvs; d != nullptr;) {
    const tp::wexdesc::TlvEntry e = tp::wexdesc::parse_entry(d);
    if (const int32_t rc = encode_tlv(st, out, e, table); rc != 0) return rc;
    d = e.last ? nullptr : tp::wexdesc::next_entry(e);
  }
  *encoded_len = buf_len - static_cast<uint32_t>(out.left);
  return 0;
}

int32_t wex_idl_encode_result_tlv(uint16_t result, uint16_t error, void* buf, uint32_t buf_len) {
  if (buf == nullptr || buf_len < WEX_RESULT_TLV_LEN) return WEX_IDL_ERR_BAD_ARG;
  auto* p = static_cast<uint8_t*>(buf);
  p[0] = WEX_RESULT_TLV_TYPE;
  tp::store_le16(p + 1, 4);
  tp::store_le16(p + 3, result);
  tp::store_le16(p + 5, error);
  return 0;
}

uint32_t wex_idl_result_tlv_len() {
  return WEX_RESULT_TLV_LEN;
}
