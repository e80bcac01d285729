// The image version table and the OEM image identity.
//
// Every image of the device writes one 128-byte line about itself into
// shared-memory item 469 (32 entries, one per image index), so that the
// applications processor can show which software runs where.  This domain's
// index comes from the device tree ("image_idx" of the node
// "/sw/core/debugtools/version_tbl"), 11 by default.  The entry's values are
// the image identity lines of the crash record header.
//
// Entry layout (built zero-filled; each text terminated within its width):
//   0  2   the index as two decimal digits, tens first
//   2  1   ':'
//   3  72  image version: the text after the first '=' of the version line
//          (the whole line when it has none), at most 71 characters
//   75 20  image variant, at most 19 characters (likewise)
//   95 1   ':'
//   96 32  OEM version, at most 31 characters (likewise)
//
// Context: run-control start-up (init group 1), one thread.
#pragma once

#include <array>
#include <cstdint>

inline constexpr uint16_t VERSION_TBL_SMEM_KEY = 0xFFFF;
inline constexpr uint16_t VERSION_TBL_SMEM_ITEM = 469;
inline constexpr uint32_t VERSION_TBL_SMEM_SIZE = 4096;
inline constexpr uint32_t VERSION_TBL_SMEM_FLAGS = 2;
inline constexpr uint32_t VERSION_TBL_ENTRY_SIZE = 128;
inline constexpr uint32_t VERSION_TBL_MAX_INDEX = 31;
inline constexpr uint32_t VERSION_TBL_DEFAULT_INDEX = 11;
inline constexpr uint32_t VERSION_TBL_NO_INDEX = 0xFFFF;  // the index could not be read

// image_version_write's results.
inline constexpr uint32_t IMAGE_VERSION_WRITTEN = 0;
inline constexpr uint32_t IMAGE_VERSION_SMEM_FAILED = 3;
inline constexpr uint32_t IMAGE_VERSION_BAD_INDEX = 5;

inline constexpr uint32_t OEM_IMAGE_UUID_SIZE = 128;

using image_version_entry_type = std::array<uint8_t, VERSION_TBL_ENTRY_SIZE>;

// The entry of image `index` (at most 99) from the version, variant and OEM
// version identity lines.  Pure.
image_version_entry_type image_version_entry(uint32_t index, const char* version_line,
                                             const char* variant_line,
                                             const char* oem_version_line);

// The index read from the device tree; VERSION_TBL_NO_INDEX when the node or
// the property cannot be read (each failure with its health line).
uint32_t version_tbl_get_index();

// Init group 1, right after group1_noop_init: writes this image's entry at
// the index of the device tree (11 when it has none; its low 8 bits).
void version_init();

// Opens item 469 and writes the entry of `index` at index x 128.
// IMAGE_VERSION_WRITTEN, IMAGE_VERSION_SMEM_FAILED (open or write failed) or
// IMAGE_VERSION_BAD_INDEX (above 31, after the item was opened).
uint32_t image_version_write(uint8_t index);

// Init group 1, right after version_init: keeps a copy of the OEM image
// identifier line in oem_image_uuid.
void oem_image_uuid_init();
extern char oem_image_uuid[OEM_IMAGE_UUID_SIZE];
