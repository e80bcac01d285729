// The time-base client: the domain's copy of the root domain's 19 public
// time bases, time stamps read from them, and time-stamp arithmetic.
//
// The root domain ("/dev/time_genoff") keeps each base as a value and an
// offset against the 19.2 MHz system counter and pushes every change; the
// update thread "TIME_CLIENT_<pid>" stores each change into the local copy.
// A query combines a base's offset with the counter locally, without a lock
// or a dak call; a set goes to the root and shows locally once its update
// arrives.
//
// Context: queries and conversions from any thread, never blocking; a set
// makes one dak call.  time_genoff_client_init belongs to init group 2.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>


// A time stamp: bits 63..16 count units of 1.25 ms, bits 15..0 sub-units
// of 1/49152 unit (0 to 0xBFFF).  One counter tick is 256/125 sub-units.
using time_type = uint64_t;
inline constexpr uint32_t TIME_SUBUNITS_PER_UNIT = 49152;
// A tick count of all ones stands for the counter's current value.
inline constexpr uint64_t TIME_CURRENT_TICKS = ~uint64_t{0};

inline constexpr uint32_t TIME_GENOFF_PUBLIC_BASES = 19;
// The bases time_get reads: the first while its value is nonzero, else the
// second.
inline constexpr uint32_t TIME_GENOFF_BASE_PRIMARY = 1;
inline constexpr uint32_t TIME_GENOFF_BASE_FALLBACK = 2;
// Private base ids: TIME_GENOFF_PRIVATE_ID_BASE + (((0xC3C3 ^ i) << 8) | i)
// for index i; the private table (10 entries) is empty in this system.
inline constexpr uint32_t TIME_GENOFF_PRIVATE_ID_BASE = 0x1000000;
inline constexpr uint32_t TIME_GENOFF_PRIVATE_CHECK = 0xC3C3;
inline constexpr uint32_t TIME_GENOFF_PRIVATE_BASES = 10;

// Units of a request's value.
enum time_unit_type : uint8_t {
  TIME_UNIT_STAMP = 0,  // time_type
  TIME_UNIT_USEC = 1,
  TIME_UNIT_MSEC = 2,
  TIME_UNIT_SECS = 3,
  TIME_UNIT_CALENDAR = 4,  // time_julian_type
};

// Request operations (bits); get is tested first.
inline constexpr uint16_t TIME_GENOFF_OP_SET = 1u << 0;
inline constexpr uint16_t TIME_GENOFF_OP_GET = 1u << 1;

// A request carries the caller's tick count when its marker is this.
inline constexpr uint32_t TIME_GENOFF_TICKS_MARKER = 0x5E15E15E;

// Results of time_genoff_operate beside the root domain's set statuses.
inline constexpr int TIME_GENOFF_SUCCESS = 0;
// A null request or value, no operation bit, or a unit above 4; nothing is
// written or sent.
inline constexpr int TIME_GENOFF_INVALID_REQUEST = -1;

// A get or set of one base.  The root domain reads a set request in place:
// 32 bytes on the 32-bit target (offsets below), natural words on a 64-bit host.
struct time_genoff_args_type {
  uint32_t base;                 // 0
  void* value;                   // 4  u64, or time_julian_type for unit 4
  uint8_t unit;                  // 8  time_unit_type
  uint16_t operation;            // 10 TIME_GENOFF_OP_*
  uint8_t root_parameter;        // 12 the root's; copied into a calendar get's nested request
  uint32_t marker;               // 16 TIME_GENOFF_TICKS_MARKER: use `ticks`
  alignas(8) uint64_t ticks;     // 24 the caller's counter value (i386 alone would put it at 20)
};
#if UINTPTR_MAX == UINT32_MAX
static_assert(sizeof(time_genoff_args_type) == 32);
static_assert(offsetof(time_genoff_args_type, value) == 4);
static_assert(offsetof(time_genoff_args_type, unit) == 8);
static_assert(offsetof(time_genoff_args_type, operation) == 10);
static_assert(offsetof(time_genoff_args_type, root_parameter) == 12);
static_assert(offsetof(time_genoff_args_type, marker) == 16);
static_assert(offsetof(time_genoff_args_type, ticks) == 24);
#endif

// Calendar date; seconds count from 1980-01-06 00:00:00.
struct time_julian_type {
  uint16_t year;
  uint16_t month;        // 1 to 12
  uint16_t day;          // 1 to 31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t day_of_week;  // 0 Monday to 6 Sunday
};
static_assert(sizeof(time_julian_type) == 14);

// How a base's offset combines with the counter.
inline constexpr uint8_t TIME_GENOFF_KIND_ADD = 0;       // offset + counter
inline constexpr uint8_t TIME_GENOFF_KIND_SUBTRACT = 1;  // counter - offset
// Any other kind: the counter alone.

// The base update record of method 259 (48 bytes).
struct time_genoff_update_type {
  uint32_t base;
  uint32_t reserved0;
  alignas(8) uint64_t value;
  alignas(8) uint64_t update_word;  // high 32 bits: the base's generation
  uint8_t kind;
  uint8_t reserved1[3];
  uint8_t offset[8];  // qword, low word first, unaligned
  uint8_t reserved2[12];
};
static_assert(sizeof(time_genoff_update_type) == 48);
static_assert(offsetof(time_genoff_update_type, value) == 8);
static_assert(offsetof(time_genoff_update_type, update_word) == 16);
static_assert(offsetof(time_genoff_update_type, kind) == 24);
static_assert(offsetof(time_genoff_update_type, offset) == 28);

// 1 once start-up has finished; queries before that yield 0.
extern std::atomic<uint8_t> time_genoff_initialized;

// Init group 2: opens "/dev/time_genoff", starts the update thread, attaches
// the tick source and sets the ready byte.  Failures end the domain.  A
// second call does nothing.  Returns 0.
int time_genoff_client_init();

// Starts the update thread "TIME_CLIENT_<pid>" (priority 161, a 4096-byte
// heap stack).  Returns the kernel's result (0 when started).
int time_genoff_create_update_thread(uint32_t pid);

// Get (bit 1) or set (bit 0) as the request says.  A get answers
// TIME_GENOFF_SUCCESS (an unknown unit: message 0xF8014018 and
// TIME_GENOFF_INVALID_REQUEST, nothing written); a set answers method 256's
// result.  A public base above 18 or a malformed or missing private base
// ends the domain.
int time_genoff_operate(time_genoff_args_type* request);

// The current stamp of the request's base into *request->value (a u64);
// 0 before start-up and for a well-formed private id past the table.
void time_genoff_get_stamp(time_genoff_args_type* request);

// The current stamp of base 1, or of base 2 while base 1's value is 0.
// Returns 0.
int time_get(time_type* stamp);

// Copies the base's offset into a qword (base/qword.h: low word first; zero
// for an absent private base) and returns its kind (0 then).
uint8_t time_genoff_get_offset(uint32_t base, uint32_t offset[2]);

// The value of public base n; 0 for n above 18.
uint64_t time_genoff_get_base_value(uint32_t n);

// Attaches "SystemTimer" (fatal when missing) and snapshots the counter.
void timetick_sclk64_init();
// The counter snapshot timetick_sclk64_init took.
uint64_t timetick_sclk64_start_ticks();

// ---------------------------------------------------------------- arithmetic

// Adds `ticks` (TIME_CURRENT_TICKS: the counter now) to *stamp.
void time_add_timetick(time_type* stamp, uint64_t ticks);
// Convert *stamp in place, rounding as the root domain does.
void time_stamp_to_ms(time_type* stamp);
void time_stamp_to_us(time_type* stamp);
uint64_t time_stamp_to_secs(time_type stamp);
// *a = *a - *b, borrowing one unit when a's sub-units are fewer.
void time_stamp_sub(time_type* a, const time_type* b);
// The calendar date of `seconds`.  Every fourth year is taken as a leap
// year, so dates from 2100-03-01 on come out one day late.
void time_secs_to_julian(uint64_t seconds, time_julian_type* date);
