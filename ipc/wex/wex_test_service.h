// A wex service object for tests, fuzzing and benchmarks whose messages use
// every element kind and flag the codec knows.  Not part of the image: built
// only into ipc_tests, the fuzz target and the codec benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ipc/ipc.h"

namespace tp::wextest {

// Request ids (and, for kList and kStatus, response ids).
inline constexpr uint16_t kScalars = 0x01;
inline constexpr uint16_t kArrays = 0x02;
inline constexpr uint16_t kStrings = 0x03;
inline constexpr uint16_t kNested = 0x04;
inline constexpr uint16_t kFar = 0x05;
inline constexpr uint16_t kList = 0x06;  // response
inline constexpr uint16_t kMany = 0x07;
inline constexpr uint16_t kRecursive = 0x08;
inline constexpr uint16_t kChecked = 0x09;
inline constexpr uint16_t kStatus = 0x0A;  // response
inline constexpr uint16_t kEmpty = 0x0B;   // no TLVs

// 0x01-0x04 mandatory integers of each width; 0x05-0x07 enumerations (1 byte,
// 2 bytes, 2 bytes unsigned); 0x10 an optional u32.
struct Scalars {
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
  int32_t e8;
  int32_t e16;
  uint32_t e16u;
  uint8_t opt_valid;
  uint32_t opt;
};

// 0x01 fixed u16[3]; 0x02 u8 up to 10, 1-byte prefix; 0x03 u16 up to 300,
// 2-byte prefix; 0x04 u32 up to 4, 4-byte prefix; 0x05 enum8 up to 3;
// 0x06 length only of |pair| and 0x07 its elements counted from the field;
// 0x08 u8 up to 16 counted from the TLV's bytes (last TLV field);
// 0x10 optional zero-terminated u16 units, up to 8.
struct Arrays {
  uint16_t fixed16[3];
  uint32_t var8_len;
  uint8_t var8[10];
  uint32_t var16_len;
  uint16_t var16[300];
  uint32_t var32_len;
  uint32_t var32[4];
  uint32_t enums_len;
  int32_t enums[3];
  uint32_t pair_len;
  uint8_t pair[6];
  uint32_t tail_len;
  uint8_t tail[16];
  uint8_t wide_valid;
  uint16_t wide[9];  // 8 units and room for the terminator
};

// Two nested strings, with 1- and 2-byte prefixes.
struct Labels {
  char short_label[9];   // up to 8
  char long_label[301];  // up to 300
};

// 0x01 top-level string up to 8; 0x10 optional Labels; 0x11 optional
// top-level string up to 300 with 16-bit sizes.
struct Strings {
  char top[9];
  uint8_t labels_valid;
  Labels labels;
  uint8_t wide_valid;
  char wide[301];
};

struct Point {
  uint16_t x;
  uint8_t tag;
};

// u32 id; up to 4 Points with a 1-byte prefix; one Point; a nested string.
struct Shape {
  uint32_t id;
  uint32_t points_len;
  Point points[4];
  Point origin;
  char label[13];  // up to 12
};

// 0x01 one Point; 0x02 fixed Point[2]; 0x03 up to 3 Shapes; 0x10 optional
// Shape.
struct Nested {
  Point single;
  Point pair[2];
  uint32_t shapes_len;
  Shape shapes[3];
  uint8_t extra_valid;
  Shape extra;
};

// A field past 64 KiB: its descriptor needs a 24-bit offset.
struct Far {
  uint8_t near_value;
  uint8_t padding[70000];
  uint8_t far_valid;
  uint32_t far_value;
};

// The layout of a service-locator domain list: up to 32 entries behind the
// result, a total and a revision.
struct Entry {
  char name[65];  // up to 64
  uint32_t instance;
  uint8_t data_valid;
  uint32_t data;
};

struct List {
  wex_result_type resp;
  uint8_t total_valid;
  uint16_t total;
  uint8_t revision_valid;
  uint16_t revision;
  uint8_t entries_valid;
  uint32_t entries_len;
  Entry entries[32];
};

// 32 optional u32 TLVs, 0x10 to 0x2F.
struct ManyItem {
  uint8_t valid;
  uint32_t value;
};
struct Many {
  ManyItem items[32];
};

// A type that holds up to one of itself: only the nesting limit stops a
// peer from recursing through it (the structure bounds come much later).
struct Recursive {
  uint8_t storage[4096];
};

// Check functions: 0x01 u32 through check 0; 0x10 optional u8[2] through
// check 0; 0x11 optional Point (whose x goes through check 0).
//   check 0: 13 is rejected (-2), 77 refused with code 5, 256 refused with a
//            code whose low byte is 0, above 100 clamped to 100 (-1).
struct Checked {
  uint32_t value;
  uint8_t bytes_valid;
  uint8_t bytes[2];
  uint8_t point_valid;
  Point point;
};

// Response: 0x02 the result, then mandatory 0x01 u32.
struct Status {
  wex_result_type resp;
  uint32_t value;
};

inline constexpr uint32_t kServiceId = 0x7E;

// The test service object (library version 6, no parent); tests that need
// variants (other library versions, parents) copy and change it.
const wex_idl_service_object* service();

// Bytes written as hex pairs, spaces ignored: "01 04 00 70".
std::vector<uint8_t> hex(std::string_view text);

}  // namespace tp::wextest
