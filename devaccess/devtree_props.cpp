// Typed property readers: one generic reader that checks the bounds and turns
// the blob's big-endian elements into host order, and its typed front ends.
#include <libfdt.h>

#include <cstring>

#include "devaccess/devtree.h"

namespace {

// Works byte by byte, so p needs no alignment and the host's byte order doesn't matter: 00 00 01
// 02 gives 0x102. Beyond 8 bytes the leading ones would be shifted out.
uint64_t load_be(const uint8_t* p, uint32_t bytes) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// Stores one element in host order.  An 8-byte element is two big-endian
// cells, high cell first, which is the same as one big-endian 64-bit value.
void store_element(uint8_t* out, const uint8_t* in, uint32_t element_size) {
  const uint64_t value = load_be(in, element_size);
  // Narrowing before the copy puts the right bytes first on either byte order; memcpy allows an
  // out that is not aligned for the type.
  switch (element_size) {
    case 1: {
      const uint8_t v = static_cast<uint8_t>(value);
      std::memcpy(out, &v, 1);
      break;
    }
    case 2: {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(out, &v, 2);
      break;
    }
    case 4: {
      const uint32_t v = static_cast<uint32_t>(value);
      std::memcpy(out, &v, 4);
      break;
    }
    // Writes 8 bytes for any other size, so the caller must have checked element_size first.
    default:
      std::memcpy(out, &value, 8);
      break;
  }
}

bool is_element_size(uint32_t size) {
  return size == 1 || size == 2 || size == 4 || size == 8;
}

// Passes count 0 because the generic reader takes the number of elements from the output size,
// here exactly one. A longer property yields its first element; one shorter than T gives -1016.
template <typename T>
int read_one(const fdt_node_handle* node, const char* name, T* out) {
  return fdt_get_prop_elements(node, name, out, sizeof(T), 0, 0, sizeof(T));
}

}  // namespace

// count is only a minimum; out_bytes decides how much is copied. With a 12-byte property, 4-byte
// elements, start 1 and count 1, an 8-byte output receives elements 1 and 2, while a 12-byte
// output asks for three of the two left and gets -1016.
int fdt_get_prop_elements(const fdt_node_handle* node, const char* name, void* out,
                          uint32_t out_bytes, uint32_t start, uint32_t count,
                          uint32_t element_size) {
  if (node == nullptr || node->blob == nullptr || name == nullptr || out == nullptr) {
    return FDT_DT_NULL_ARG;
  }
  // Zero is refused here because the divisions below use it; other bad sizes are refused only
  // after the property and count checks, whose codes therefore win.
  if (element_size == 0) return FDT_DT_BAD_ELEMENT;
  int length = 0;
  const auto* value =
      static_cast<const uint8_t*>(fdt_getprop(node->blob, node->offset, name, &length));
  if (value == nullptr) {
    // A missing property has a code of its own; the parser's other codes pass.
    if (length == -FDT_ERR_NOTFOUND || length >= 0) return FDT_DT_NO_PROPERTY;
    return length;
  }
  // Rounds down: a 10-byte property holds two 4-byte elements and its last 2 bytes are ignored.
  const uint32_t in_property = static_cast<uint32_t>(length) / element_size;
  const uint32_t in_out = out_bytes / element_size;
  // Keeps the subtraction below from wrapping. A start equal to the element count passes and
  // leaves none available.
  if (in_property < start) return FDT_DT_BAD_START;
  const uint32_t available = in_property - start;
  if (count > available) return FDT_DT_TOO_FEW;
  if (in_out < count) return FDT_DT_OUT_TOO_SMALL;
  if (!is_element_size(element_size)) return FDT_DT_BAD_ELEMENT;
  // An output smaller than one element, with count 0, succeeds and stays untouched.
  if (in_out == 0) return 0;
  if (in_out > available) return FDT_DT_TOO_FEW;
  auto* dst = static_cast<uint8_t*>(out);
  const uint8_t* src = value + static_cast<size_t>(start) * element_size;
  for (uint32_t i = 0; i < in_out; ++i) {
    store_element(dst + static_cast<size_t>(i) * element_size,
                  src + static_cast<size_t>(i) * element_size, element_size);
  }
  return 0;
}

int fdt_get_uint8_prop(const fdt_node_handle* node, const char* name, uint8_t* out) {
  return read_one(node, name, out);
}

int fdt_get_uint16_prop(const fdt_node_handle* node, const char* name, uint16_t* out) {
  return read_one(node, name, out);
}

int fdt_get_uint32_prop(const fdt_node_handle* node, const char* name, uint32_t* out) {
  return read_one(node, name, out);
}

int fdt_get_uint64_prop(const fdt_node_handle* node, const char* name, uint64_t* out) {
  return read_one(node, name, out);
}

// The cell is copied as it is, not reduced to 0 or 1, so compare it with zero rather than with 1.
int fdt_get_boolean_prop(const fdt_node_handle* node, const char* name, uint32_t* out) {
  return read_one(node, name, out);
}

// Fills the whole array or fails: an array with room for more cells than the property holds gives
// -1016, not a short read.
int fdt_get_uint32_array_prop(const fdt_node_handle* node, const char* name, uint32_t* out,
                              uint32_t out_bytes) {
  return fdt_get_prop_elements(node, name, out, out_bytes, 0, 0, sizeof(uint32_t));
}
