// The version table entry, built from the identity lines.
#include <cstring>

#include "health/version/image_version.h"

namespace {

constexpr size_t kVersionAt = 3;
constexpr size_t kVersionWidth = 72;
constexpr size_t kVariantAt = 75;
constexpr size_t kVariantWidth = 20;
constexpr size_t kSecondColonAt = 95;
constexpr size_t kOemVersionAt = 96;
constexpr size_t kOemVersionWidth = 32;

// The value of an identity line: the text after its first '=', or the whole
// line without one.
const char* line_value(const char* line) {
  const char* equals = std::strchr(line, '=');
  return equals != nullptr ? equals + 1 : line;
}

// Copies the line's value into the field, cut so that its terminator fits.
void put_value(image_version_entry_type& entry, size_t at, size_t width, const char* line) {
  const char* value = line_value(line);
  std::memcpy(entry.data() + at, value, strnlen(value, width - 1));
}

}  // namespace

image_version_entry_type image_version_entry(uint32_t index, const char* version_line,
                                             const char* variant_line,
                                             const char* oem_version_line) {
  image_version_entry_type entry{};
  put_value(entry, kVersionAt, kVersionWidth, version_line);
  put_value(entry, kVariantAt, kVariantWidth, variant_line);
  put_value(entry, kOemVersionAt, kOemVersionWidth, oem_version_line);
  entry[2] = ':';
  entry[kSecondColonAt] = ':';
  entry[0] = static_cast<uint8_t>('0' + index / 10 % 10);
  entry[1] = static_cast<uint8_t>('0' + index % 10);
  return entry;
}
