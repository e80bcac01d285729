// The crash record `coredump`, shared with the root domain's error driver.
//
// Two consecutive parts: the header (0xD00 bytes) and the error part
// `coredump.err` (0x220 bytes).  The offsets are the contract with the root
// domain's reader; every field is written little-endian through the
// byte_order helpers, and bytes not listed here are never written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/velo.h"

// Header part: offsets from the start of the record.
inline constexpr size_t ERR_HDR_SIZE = 0xD00;
inline constexpr size_t ERR_HDR_FIXED0 = 0x000;  // u32 2
inline constexpr size_t ERR_HDR_FIXED1 = 0x004;  // u8 2
inline constexpr size_t ERR_HDR_FIXED2 = 0x008;  // u32 2
inline constexpr size_t ERR_HDR_FIXED3 = 0x108;  // u8 4
inline constexpr size_t ERR_HDR_FIXED4 = 0x10C;  // u32 1
inline constexpr size_t ERR_HDR_FIXED5 = 0x118;  // u32 10
inline constexpr size_t ERR_HDR_REENTRY_TICKS =
    0x130;  // u64 tick when the re-entry stopped the domain
inline constexpr size_t ERR_HDR_REENTRY_TEXT = 0x378;  // 57 bytes
inline constexpr size_t ERR_HDR_REENTRY_TEXT_SIZE = 57;
inline constexpr size_t ERR_HDR_FLAGS = 0xAC0;        // u32
inline constexpr size_t ERR_HDR_CONFIG_BYTE = 0xAE4;  // u8, from the error device
inline constexpr size_t ERR_HDR_IDENTITY = 0xAE8;     // 4 lines of 128 bytes
inline constexpr size_t ERR_HDR_IDENTITY_LINE_SIZE = 128;
inline constexpr size_t ERR_HDR_IDENTITY_LINES = 4;

inline constexpr uint32_t ERR_HDR_FLAG_REENTERED = 1u << 20;
inline constexpr uint32_t ERR_HDR_FLAG_REENTRY_STOP = 1u << 19;

// Error part: offsets from the start of `coredump.err`.
inline constexpr size_t ERR_PART_SIZE = 0x220;
inline constexpr size_t ERR_PARAM1 = 0x000;
inline constexpr size_t ERR_PARAM2 = 0x004;
inline constexpr size_t ERR_PARAM3 = 0x008;
inline constexpr size_t ERR_DESCRIPTOR = 0x00C;  // u32: low 32 bits of the descriptor's address
inline constexpr size_t ERR_CONTEXT = 0x010;     // 33 x u32
inline constexpr size_t ERR_CONTEXT_WORDS = 33;  // r0-r28, sp, fp, lr, pc
inline constexpr size_t ERR_FLAGS = 0x10C;       // u32
inline constexpr size_t ERR_AUX_MSG = 0x120;     // 256 bytes, always terminated
inline constexpr size_t ERR_AUX_MSG_SIZE = 256;

inline constexpr uint32_t ERR_FLAGS_PARAMS = 0xB;    // set by the parameter entries
inline constexpr uint32_t ERR_FLAGS_AUX_PRE = 0x7;   // set by the text entry before the copy
inline constexpr uint32_t ERR_FLAGS_AUX_TEXT = 0x8;  // and after it
inline constexpr uint32_t ERR_FLAG_REENTERED = 1u << 20;

struct coredump_type {
  uint8_t header[ERR_HDR_SIZE];
  uint8_t err[ERR_PART_SIZE];
};
static_assert(offsetof(coredump_type, err) == 0xD00);
static_assert(sizeof(coredump_type) == 0xF20);
static_assert(ERR_CONTEXT + 4 * ERR_CONTEXT_WORDS <= ERR_FLAGS);
static_assert(ERR_AUX_MSG + ERR_AUX_MSG_SIZE == ERR_PART_SIZE);
static_assert(ERR_HDR_IDENTITY + ERR_HDR_IDENTITY_LINES * ERR_HDR_IDENTITY_LINE_SIZE <=
              ERR_HDR_SIZE);

// The record: static, zero at start.
extern coredump_type coredump;

// The fatal path's own state beside the record (not read by the root domain).
struct err_fatal_state_type {
  uint32_t initialised;  // 0, set once to 1 by err_init
  uint32_t lock_ready;   // 1 once the fatal-entry lock is initialised
  uint8_t in_fatal;      // set by the first fatal entry, under the lock
  velo_mutex lock;       // the fatal-entry lock: taken once, never released
};
extern err_fatal_state_type err_fatal_state;

// The image identity lines the header carries (also the version table's
// source).  Values after "=" are build configuration.
extern const char* const err_image_identity_lines[ERR_HDR_IDENTITY_LINES];
