// The fatal-error path: every unrecoverable condition of the domain ends here.
//
// A fatal call records what happened in the crash record `coredump` (which
// the root domain's error driver was given when the error device opened) and
// asks the kernel to end the domain.  It never allocates and never formats:
// the record keeps the call site's descriptor, up to three 32-bit parameter
// words or an auxiliary text, and a register snapshot.  A fatal error raised
// by the thread that is already inside the path is recorded as a re-entry and
// ends the domain at once with velo_exit(ERR_FATAL_REENTRY_EXIT_STATUS).
//
// Call sites use the macros at the end of this header; each places one
// constant descriptor in read-only data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/byte_order.h"

// Descriptor of one fatal call site, packed as the root domain reads it
// through the crash record: on the 32-bit target 10 bytes {u16 line; u32
// format address; u32 file address}.  The root domain's stand-in shares the
// process, so on a 64-bit host the pointers are native and the record keeps
// the low 32 bits of the descriptor's address (see err_dak_pd for how the
// stand-in finds it).
struct [[gnu::packed]] err_fatal_desc_type {
  uint16_t line;
  const char* fmt;    // printf-style text over the parameter words, or null
  const char* fname;  // source file name of the call site ("memheap")
};
#if UINTPTR_MAX == UINT32_MAX
static_assert(sizeof(err_fatal_desc_type) == 10);
static_assert(offsetof(err_fatal_desc_type, fmt) == 2);
static_assert(offsetof(err_fatal_desc_type, fname) == 6);
#endif

// Exit status of a domain stopped by the re-entry path.
inline constexpr int ERR_FATAL_REENTRY_EXIT_STATUS = 71;

// Prepares the record and the fatal-entry lock.  Idempotent; the error-device
// client calls it before it hands the record to the root domain.
void err_init();

// Record the descriptor and 0 to 3 parameter words (missing ones are 0) and
// end the domain.  Parameters are raw 32-bit words; addresses go in through
// tp::address_word.
[[noreturn, gnu::cold]] void err_fatal_0(const err_fatal_desc_type* desc);
[[noreturn, gnu::cold]] void err_fatal_1(const err_fatal_desc_type* desc, uint32_t p1);
[[noreturn, gnu::cold]] void err_fatal_2(const err_fatal_desc_type* desc, uint32_t p1, uint32_t p2);
[[noreturn, gnu::cold]] void err_fatal_3(const err_fatal_desc_type* desc, uint32_t p1, uint32_t p2,
                                         uint32_t p3);
// Records the first min(length, 255) bytes of `text`, terminated, in the
// record's aux_msg instead of parameters, and ends the domain.
[[noreturn, gnu::cold]] void err_fatal_aux_msg(const err_fatal_desc_type* desc, const char* text,
                                               size_t length);

namespace tp::err {

// A parameter word: integers keep their low 32 bits, pointers through
// address_word.
template <typename T>
uint32_t param_word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return address_word(value);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<uint32_t>(static_cast<std::underlying_type_t<T>>(value));
  } else {
    static_assert(std::is_integral_v<T>, "a parameter word is an integer or an address");
    return static_cast<uint32_t>(value);
  }
}

// A call site's descriptor (a function, so that the macros below stay free of
// braces that would split the arguments of an enclosing macro).
constexpr err_fatal_desc_type site(int line, const char* text, const char* file) {
  return err_fatal_desc_type{static_cast<uint16_t>(line), text, file};
}

// Picks the fatal entry by the number of parameter words.
template <typename... Params>
[[noreturn, gnu::cold]] void fatal(const err_fatal_desc_type* desc, Params... params) {
  static_assert(sizeof...(Params) <= 3, "a fatal error carries at most three parameter words");
  if constexpr (sizeof...(Params) == 0) {
    err_fatal_0(desc);
  } else if constexpr (sizeof...(Params) == 1) {
    err_fatal_1(desc, param_word(params)...);
  } else if constexpr (sizeof...(Params) == 2) {
    err_fatal_2(desc, param_word(params)...);
  } else {
    err_fatal_3(desc, param_word(params)...);
  }
}

}  // namespace tp::err

// Names the source file that the fatal errors of this translation unit
// report, e.g. ERR_FATAL_SOURCE("memheap"); once per .cpp, at file scope.
#define ERR_FATAL_SOURCE(name)                               \
  namespace {                                                \
  [[maybe_unused]] constexpr char err_fatal_source[] = name; \
  }

// Ends the domain with `text` (a format over the parameter words) and 0 to 3
// parameters; the descriptor carries this line.
#define ERR_FATAL(text, ...) ERR_FATAL_AT_LINE(__LINE__, text __VA_OPT__(, ) __VA_ARGS__)

// The same with a given line number, for sites whose line is part of the
// system's record (e.g. a descriptor that carries only file and line).
#define ERR_FATAL_AT_LINE(line_number, text, ...)                      \
  do {                                                                 \
    static constexpr err_fatal_desc_type err_fatal_site_desc =         \
        ::tp::err::site(line_number, text, err_fatal_source);          \
    ::tp::err::fatal(&err_fatal_site_desc __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

// Ends the domain with an auxiliary text of `length` bytes.
#define ERR_FATAL_AUX(text, aux_text, length)                  \
  do {                                                         \
    static constexpr err_fatal_desc_type err_fatal_site_desc = \
        ::tp::err::site(__LINE__, text, err_fatal_source);     \
    err_fatal_aux_msg(&err_fatal_site_desc, aux_text, length); \
  } while (0)

// The assertion of the system's modules: a false condition ends the domain
// with "Assertion <condition as written> failed".  Write the condition as the
// text should read (`q_ptr != NULL`, `!"message"`).
#define ERR_ASSERT(condition)                       \
  do {                                              \
    if (!(condition)) [[unlikely]] {                \
      ERR_FATAL("Assertion " #condition " failed"); \
    }                                               \
  } while (0)
