// The device layer's event log: a lock-free ring of fixed-size records that
// crash tools read from a dump.
//
// A record keeps the format string's address and up to five raw argument
// words, never formatted text, so logging costs a few stores.  Writers on any
// thread reserve a slot with one atomic increment of the write index and own
// it through the slot's busy flag while they fill it; no lock is taken.  The
// ring keeps the newest records: an old record is overwritten once the index
// has gone round.  A writer that finds a slot busy moves on to the next index
// (the busy slot keeps its record); after 128 busy slots in a row the record
// is dropped.
//
// A record of level 1 is fatal: once it is written the domain ends through
// the fatal-error path with "DALLOG Device [0x%0x] Type [%s] Log [%s]".
//
// The argument count is what the caller passes (at most five, checked at
// compile time), not the number of conversions in the format: a format with
// more conversions than arguments must not make the log read words that were
// never passed.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

// Levels of a record.  Levels above 3 are not recorded.
inline constexpr uint32_t DALSYS_LOG_LEVEL_FATAL = 1;
inline constexpr uint32_t DALSYS_LOG_LEVEL_ERROR = 2;
inline constexpr uint32_t DALSYS_LOG_LEVEL_WARNING = 3;

// Device id of the records the device layer writes about itself.
inline constexpr uint32_t DALSYS_LOG_DEVICE_SELF = 0;

inline constexpr uint32_t DALSYS_LOG_RECORDS = 128;
inline constexpr uint32_t DALSYS_LOG_MAX_ARGS = 5;

// One record.  Read only from crash dumps of this process, so it keeps the
// host's natural layout: the format and the arguments are full words.
struct DALSYSLogRecord {
  uint8_t level;                        // 1 fatal, 2 error, 3 warning
  uint8_t arg_count;                    // 0..5
  uint16_t time_hi;                     // microseconds, bits 32-47
  uint32_t time_lo;                     // microseconds, bits 0-31
  const char* format;                   // a constant that lives for the whole run
  uintptr_t args[DALSYS_LOG_MAX_ARGS];  // the first arg_count are valid
};

struct DALSYSLogRing {
  DALSYSLogRecord records[DALSYS_LOG_RECORDS];
  // 1 while a writer fills the slot of the same index.
  std::atomic<uint32_t> busy[DALSYS_LOG_RECORDS];
  // Index of the newest reservation; all ones at start so that the first
  // record lands in slot 0.
  std::atomic<uint32_t> write_index;
};

// The ring itself, for crash tools and tests.  Records are consistent only
// while no writer runs.
extern DALSYSLogRing dalsys_log_ring;

// Converts system ticks (19.2 MHz) to microseconds, exactly: ticks / 19.2,
// rounded down, for every 64-bit tick count.
uint64_t DALSYS_TicksToLogTime(uint64_t ticks);

namespace tp::dalsys {

// Writes one record of `count` words (count <= 5).  Level 1 does not return.
void log_event(uint32_t device_id, uint32_t level, const char* format, const uintptr_t* words,
               uint32_t count);

// Writes a level-1 record of `count` words and ends the domain.
[[noreturn]] void log_fatal_event(uint32_t device_id, const char* format, const uintptr_t* words,
                                  uint32_t count);

// An argument word: integers and enums by value, pointers by address.
template <typename T>
uintptr_t log_word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<uintptr_t>(static_cast<std::underlying_type_t<T>>(value));
  } else {
    static_assert(std::is_integral_v<T>, "a log argument is an integer, an enum or an address");
    return static_cast<uintptr_t>(value);
  }
}

// The level-1 form of DALSYS_LogEvent, for call sites that must tell the
// compiler they do not go on.
template <typename... Args>
[[noreturn]] void log_fatal(uint32_t device_id, const char* format, Args... args) {
  static_assert(sizeof...(Args) <= DALSYS_LOG_MAX_ARGS, "a record holds at most five arguments");
  const uintptr_t words[sizeof...(Args) + 1] = {log_word(args)..., 0};
  log_fatal_event(device_id, format, words, sizeof...(Args));
}

}  // namespace tp::dalsys

// Writes one record to the event log.
//   device_id  the reporting device (DALSYS_LOG_DEVICE_SELF for the layer itself)
//   level      1 fatal, 2 error, 3 warning; above 3 nothing is written
//   format     printf-style text; it and every "%s" argument must live for the
//              whole run, because only their addresses are kept
//   args       up to five integers or addresses
// Context: any thread; never blocks.  Level 1 ends the domain and does not return.
template <typename... Args>
void DALSYS_LogEvent(uint32_t device_id, uint32_t level, const char* format, Args... args) {
  static_assert(sizeof...(Args) <= DALSYS_LOG_MAX_ARGS, "a record holds at most five arguments");
  const uintptr_t words[sizeof...(Args) + 1] = {tp::dalsys::log_word(args)..., 0};
  tp::dalsys::log_event(device_id, level, format, words, sizeof...(Args));
}
