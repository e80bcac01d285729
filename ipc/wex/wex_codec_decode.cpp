// wex decoder: TLVs received from a peer into a message structure.
//
// The payload comes from another processor, so nothing in it is trusted:
// every TLV length is checked against the bytes left, every count against
// the descriptor's maximum before it is stored, every write against the
// message structure's bounds, and structure nesting against kMaxNesting.
// A fault ends the whole decode with its code (a status return replaces an
// error scope); the structure is then zeroed again, so a caller that reads
// it anyway finds no half-decoded count or string.  Arrays counted from a
// field that another TLV fills are decoded in a second pass over the TLVs,
// so that the order of the two TLVs cannot change the result.
#include <cstring>

#include "ipc/wex/wex_codec.h"
#include "ipc/wex/wex_codec_internal.h"
#include "ipc/wex/wex_service_object.h"

namespace {

using tp::wex_codec::fits;
using tp::wex_codec::range_before;
using tp::wexdesc::FieldDesc;

struct Input {
  const uint8_t* p;
  size_t n;  // bytes available to the field being decoded

  void consume(size_t bytes) {
    p += bytes;
    n -= bytes;
  }
};

struct DecodeState {
  uint8_t* msg;  // the message structure
  size_t size;   // its structure size: every write stays below it
  // Set by a check function's -2; cleared for every TLV, and clears the
  // TLV's valid byte when it is optional.
  bool rejected = false;
};

// Reads a length prefix of 1, 2 or 4 bytes.  A 4-byte prefix keeps all its
// bits, so one above 0xFFFF fails the maximum check instead of being taken
// modulo 65536.
[[nodiscard]] int32_t read_prefix(Input& in, const FieldDesc& f, uint32_t* count) {
  const uint32_t size = tp::wexdesc::prefix_size(f);
  if (in.n < size) return WEX_IDL_ERR_MALFORMED;
  *count = size == 1 ? in.p[0] : size == 2 ? tp::load_le16(in.p) : tp::load_le32(in.p);
  in.consume(size);
  return 0;
}

// Whether an array takes its count from its count field, which another TLV
// (the array's length-only TLV) fills.
bool counts_from_field(const FieldDesc& f) {
  return f.kind() != tp::wexdesc::kKindString && f.has(tp::wexdesc::kFlagCountFromField);
}

// Element count of an array field at |at|; stores a variable count into the
// count field only after checking it against the maximum.
[[nodiscard]] int32_t decode_count(DecodeState& st, Input& in, const FieldDesc& f, size_t at,
                                   bool top_level, uint32_t* count) {
  if (!f.is_var_array()) {
    *count = f.max_count;
    return 0;
  }
  size_t count_at = 0;
  if (f.has_count_field() &&
      !range_before(st.size, at, f.count_distance, sizeof(uint32_t), &count_at)) {
    return WEX_IDL_ERR_MALFORMED;
  }
  uint32_t c = 0;
  if (f.kind() == tp::wexdesc::kKindString && top_level) {
    c = static_cast<uint32_t>(in.n);  // a top-level string is its whole TLV
  } else if (f.kind() != tp::wexdesc::kKindString && f.has(tp::wexdesc::kFlagCountFromTlv)) {
    c = static_cast<uint32_t>(in.n / tp::wexdesc::wire_size(f.kind()));
  } else if (counts_from_field(f)) {
    c = tp::load_le32(st.msg + count_at);
  } else if (const int32_t rc = read_prefix(in, f, &c); rc != 0) {
    return rc;
  }
  if (c > f.max_count) return WEX_IDL_ERR_TOO_LONG;
  if (f.has_count_field()) tp::store_le32(st.msg + count_at, c);
  *count = c;
  return 0;
}

[[nodiscard]] int32_t run_checks(DecodeState& st, const wex_type_table_object* table,
                                 const FieldDesc& f, size_t at, uint32_t count) {
  const wex_check_fn fn = tp::wex_codec::check_function(table, f);
  if (fn == nullptr) return WEX_IDL_ERR_MALFORMED;
  const size_t stride = tp::wexdesc::memory_size(f.kind());
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* element = st.msg + at + i * stride;
    uint64_t scratch = tp::wex_codec::load_scratch(element, f.kind());
    const int32_t verdict = fn(&scratch);
    if (verdict == -1) {
      tp::wex_codec::store_scratch(element, f.kind(), scratch);
    } else if (verdict == -2) {
      st.rejected = true;
    } else if (verdict > 0) {
      // Only the low 8 bits travel; a refusal whose low bits are 0 must not
      // read as success.
      const int32_t code = verdict & 0xFF;
      return code != 0 ? code : WEX_IDL_ERR_MALFORMED;
    }
  }
  return 0;
}

// 1- or 2-byte enumerations become 32-bit elements, sign- or zero-extended.
void store_enums(const FieldDesc& f, const uint8_t* wire, uint8_t* dest, uint32_t count) {
  const bool is_unsigned = f.has(tp::wexdesc::kFlagUnsignedEnum);
  const bool two_bytes = f.kind() == tp::wexdesc::kKindEnum16;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = 0;
    if (two_bytes) {
      const uint16_t raw = tp::load_le16(wire + 2 * i);
      value = is_unsigned ? raw
                          : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(raw)));
    } else {
      const uint8_t raw = wire[i];
      value =
          is_unsigned ? raw : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(raw)));
    }
    tp::store_le32(dest + 4 * i, value);
  }
}

// Decodes one field of the structure at |container| (wex_idl_decode_struct).
[[nodiscard]] int32_t wex_idl_decode_struct(DecodeState& st, Input& in, const FieldDesc& f,
                                            const wex_type_table_object* table, size_t container,
                                            uint32_t depth, bool top_level) {
  const size_t at = container + f.offset;
  uint32_t count = 1;
  if (f.is_array()) {
    if (const int32_t rc = decode_count(st, in, f, at, top_level, &count); rc != 0) return rc;
    if (!tp::wexdesc::sends_elements(f)) return 0;
  }
  const uint32_t kind = f.kind();
  switch (kind) {
    case tp::wexdesc::kKindInt8:
    case tp::wexdesc::kKindInt16:
    case tp::wexdesc::kKindInt32:
    case tp::wexdesc::kKindInt64: {
      const size_t bytes = size_t{count} * tp::wexdesc::wire_size(kind);
      const size_t terminator = f.has(tp::wexdesc::kFlagZeroTerm) ? 1 : 0;
      if (bytes > in.n) return WEX_IDL_ERR_MALFORMED;
      if (!fits(st.size, at, bytes + terminator)) return WEX_IDL_ERR_MALFORMED;
      tp::wex_codec::copy_bytes(st.msg + at, in.p, bytes);
      if (terminator != 0) st.msg[at + bytes] = 0;
      in.consume(bytes);
      break;
    }
    case tp::wexdesc::kKindEnum8:
    case tp::wexdesc::kKindEnum16: {
      const size_t bytes = size_t{count} * tp::wexdesc::wire_size(kind);
      if (bytes > in.n) return WEX_IDL_ERR_MALFORMED;
      if (!fits(st.size, at, size_t{count} * sizeof(uint32_t))) return WEX_IDL_ERR_MALFORMED;
      store_enums(f, in.p, st.msg + at, count);
      in.consume(bytes);
      break;
    }
    case tp::wexdesc::kKindString: {
      if (count > in.n) return WEX_IDL_ERR_MALFORMED;
      if (!fits(st.size, at, size_t{count} + 1)) return WEX_IDL_ERR_MALFORMED;
      std::memcpy(st.msg + at, in.p, count);
      st.msg[at + count] = '\0';
      in.consume(count);
      return 0;
    }
    default:
      return tp::wex_codec::for_each_nested_field(
          table, f, at, count, depth,
          [&](const FieldDesc& nested, const wex_type_table_object* nested_table, size_t element) {
            return wex_idl_decode_struct(st, in, nested, nested_table, element, depth + 1, false);
          });
  }
  // Only integers and enumerations get here: they are the kinds with check functions.
  return f.has(tp::wexdesc::kFlagCheck) ? run_checks(st, table, f, at, count) : 0;
}

// The TLV types seen in one message.
class SeenTypes {
 public:
  // Marks |type|; false when it was already marked.
  bool mark(uint8_t type) {
    const uint64_t bit = uint64_t{1} << (type % 64);
    uint64_t& word = words_[type / 64];
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }
  bool seen(uint8_t type) const { return (words_[type / 64] >> (type % 64)) & 1; }

 private:
  uint64_t words_[4] = {};
};

// Finds the descriptor entry of a received TLV type.  TLVs usually arrive in
// descriptor order, so the search starts behind the last match and wraps
// around; types are unique in a list, so the entry found is the same.
class EntryFinder {
 public:
  explicit EntryFinder(const uint8_t* first) : first_(first), resume_(first) {}

  // A mandatory entry matches only its own type (0x01-0x0F), an optional one
  // only its type byte: the low nibble of 0x12 must not match entry 0x02.
  bool find(uint8_t type, tp::wexdesc::TlvEntry* out) {
    if (first_ == nullptr) return false;  // a message without TLVs defines none
    const uint8_t* d = resume_;
    do {
      const tp::wexdesc::TlvEntry e = tp::wexdesc::parse_entry(d);
      const uint8_t* next = e.last ? first_ : tp::wexdesc::next_entry(e);
      if (e.type == type) {
        resume_ = next;
        *out = e;
        return true;
      }
      d = next;
    } while (d != resume_);
    return false;
  }

 private:
  const uint8_t* first_;
  const uint8_t* resume_;
};

// Decodes one TLV's value into its top-level field.
[[nodiscard]] int32_t decode_tlv(DecodeState& st, const tp::wexdesc::TlvEntry& e,
                                 const wex_type_table_object* table, Input value) {
  const FieldDesc f = tp::wexdesc::parse_field(e.field);
  size_t valid_at = 0;
  const bool has_valid = e.optional && e.valid_distance > 0;
  if (has_valid) {
    if (!range_before(st.size, f.offset, e.valid_distance, 1, &valid_at)) {
      return WEX_IDL_ERR_MALFORMED;
    }
    st.msg[valid_at] = 1;
  }
  st.rejected = false;
  if (const int32_t rc = wex_idl_decode_struct(st, value, f, table, 0, 0, true); rc != 0) {
    return rc;
  }
  if (value.n != 0) return WEX_IDL_ERR_MALFORMED;  // the field left TLV bytes unused
  if (has_valid && st.rejected) st.msg[valid_at] = 0;
  return 0;
}

// Each mandatory entry (they stand first) must have been received.
[[nodiscard]] int32_t wex_idl_check_mandatory(const uint8_t* tlvs, const SeenTypes& seen) {
  for (const uint8_t* d = tlvs; d != nullptr;) {
    const tp::wexdesc::TlvEntry e = tp::wexdesc::parse_entry(d);
    if (e.optional) break;
    if (!seen.seen(e.type)) return WEX_IDL_ERR_MISSING_TLV;
    d = e.last ? nullptr : tp::wexdesc::next_entry(e);
  }
  return 0;
}

// Walks the TLVs of a payload, calling |visit|(entry, value) for each one
// the message defines; skips a newer peer's optional TLVs.
template <typename Visit>
[[nodiscard]] int32_t for_each_tlv(const wex_msg_layout_row& layout, Input payload, Visit&& visit) {
  EntryFinder finder(layout.tlvs);
  while (payload.n > 0) {
    if (payload.n < 3) return WEX_IDL_ERR_MALFORMED;
    const uint8_t tlv_type = payload.p[0];
    const uint16_t tlv_len = tp::load_le16(payload.p + 1);
    payload.consume(3);
    if (tlv_len > payload.n) return WEX_IDL_ERR_MALFORMED;
    const Input value{payload.p, tlv_len};
    payload.consume(tlv_len);

    tp::wexdesc::TlvEntry entry;
    if (!finder.find(tlv_type, &entry)) {
      if (tlv_type >= tp::wexdesc::kFirstOptionalType) continue;  // a newer peer's optional TLV
      return WEX_IDL_ERR_UNKNOWN_TLV;
    }
    if (const int32_t rc = visit(entry, value); rc != 0) return rc;
  }
  return 0;
}

// Whether a TLV waits for the second pass of wex_idl_decode_tlvs.
bool deferred(const tp::wexdesc::TlvEntry& e) {
  return counts_from_field(tp::wexdesc::parse_field(e.field));
}

// The TLV loop of a decode.  TLVs may come in any order, but an array that
// counts from its count field needs that field's TLV first: such arrays are
// decoded in a second pass, once every other TLV is in, so that they take the
// count received whatever the order.
[[nodiscard]] int32_t wex_idl_decode_tlvs(DecodeState& st, uint32_t type,
                                          const wex_msg_layout_row& layout,
                                          const wex_type_table_object* table, Input payload) {
  SeenTypes seen;
  uint8_t result_byte = 0;
  const auto decode_undeferred = [&](const tp::wexdesc::TlvEntry& e, Input value) -> int32_t {
    if (!seen.mark(e.type)) return WEX_IDL_ERR_DUPLICATE_TLV;
    if (deferred(e)) return 0;
    if (const int32_t rc = decode_tlv(st, e, table, value); rc != 0) return rc;
    // The result's low byte; an empty value (possible only in a table whose
    // TLV 0x02 is not the result) has none.
    if (type == WEX_IDL_RESPONSE && e.type == WEX_RESULT_TLV_TYPE && value.n > 0) {
      result_byte = value.p[0];
    }
    return 0;
  };
  const auto decode_deferred = [&](const tp::wexdesc::TlvEntry& e, Input value) -> int32_t {
    return deferred(e) ? decode_tlv(st, e, table, value) : 0;
  };
  int32_t rc = for_each_tlv(layout, payload, decode_undeferred);
  if (rc == 0) rc = for_each_tlv(layout, payload, decode_deferred);
  if (rc != 0) return rc;
  // A failed response may leave out what success would carry.
  if (type == WEX_IDL_RESPONSE && result_byte != 0) return 0;
  return wex_idl_check_mandatory(layout.tlvs, seen);
}

}  // namespace

int32_t wex_idl_decode_msg(const wex_idl_service_object* obj, uint32_t type, uint32_t msg_id,
                           const void* buf, uint32_t buf_len, void* c_struct,
                           uint32_t c_struct_len) {
  if (obj == nullptr || type >= WEX_IDL_TYPE_COUNT || (buf == nullptr && buf_len != 0) ||
      (c_struct == nullptr && c_struct_len != 0)) {
    return WEX_IDL_ERR_BAD_ARG;
  }
  if (!wex_idl_lib_version_ok(obj)) return WEX_IDL_ERR_LIB_VERSION;
  const wex_msg_layout_row* layout = nullptr;
  const wex_type_table_object* table = nullptr;
  if (const int32_t rc = wex_idl_find_msg(obj, type, msg_id, &layout, &table); rc != 0) return rc;
  if (layout->size > c_struct_len) return WEX_IDL_ERR_STRUCT_LEN;

  DecodeState st{static_cast<uint8_t*>(c_struct), layout->size};
  if (st.msg != nullptr) std::memset(st.msg, 0, st.size);
  const int32_t rc = wex_idl_decode_tlvs(st, type, *layout, table,
                                         Input{static_cast<const uint8_t*>(buf), buf_len});
  if (rc != 0 && st.msg != nullptr) std::memset(st.msg, 0, st.size);
  return rc;
}
