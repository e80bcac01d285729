// Compile-time check of a printf format against the types of its arguments,
// for the extended-message senders, which format with the C library.
//
// Each conversion must get an argument that the C library reads back as it
// was passed: no length modifier takes an integer or enum of at most int's
// size, "l" one of long's, "ll"/"j" a 64-bit one, "z"/"t" one of size_t's,
// "hh"/"h" one of at most int's; "s" a character pointer; "p" any pointer;
// "c" an integer; floating conversions a floating value; "*" a width or
// precision of int.  "%n" is refused (a message never writes through its
// arguments).  A mismatch fails the build at the call's line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tp::diag {

enum class SprintfArg : uint8_t { kInt, kLong, kLongLong, kSize, kText, kPointer, kFloat, kOther };

template <typename T>
constexpr SprintfArg sprintf_arg_kind() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, char*> || std::is_same_v<U, const char*>) {
    return SprintfArg::kText;
  } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
    return SprintfArg::kPointer;
  } else if constexpr (std::is_floating_point_v<U>) {
    return SprintfArg::kFloat;
  } else if constexpr (std::is_enum_v<U>) {
    return sizeof(U) <= sizeof(int) ? SprintfArg::kInt : SprintfArg::kOther;
  } else if constexpr (std::is_integral_v<U>) {
    // Sizes, not types: on one data model long and long long may coincide.
    if constexpr (sizeof(U) <= sizeof(int)) return SprintfArg::kInt;
    if constexpr (sizeof(U) == sizeof(long)) return SprintfArg::kLong;
    return SprintfArg::kLongLong;
  } else {
    return SprintfArg::kOther;
  }
}

// Reached only in constant evaluation of a bad format: the call's
// non-constexpr name is the compiler's message.
void sprintf_format_conversion_is_incomplete();
void sprintf_format_needs_more_arguments();
void sprintf_format_has_unused_arguments();
void sprintf_format_conversion_does_not_match_its_argument();
void sprintf_format_refuses_percent_n();

constexpr bool sprintf_int_fits(SprintfArg given, size_t bytes) {
  const size_t size = given == SprintfArg::kInt        ? sizeof(int)
                      : given == SprintfArg::kLong     ? sizeof(long)
                      : given == SprintfArg::kLongLong ? sizeof(long long)
                                                       : 0;
  if (size == 0) return false;
  return bytes == sizeof(int) ? given == SprintfArg::kInt : size == bytes;
}

// Whether argument |given| fits conversion |conversion| with length modifier
// [mod, mod + mod_length).
constexpr bool sprintf_fits(char conversion, const char* mod, size_t mod_length, SprintfArg given) {
  if (conversion == 's') return given == SprintfArg::kText;
  if (conversion == 'p') return given == SprintfArg::kPointer || given == SprintfArg::kText;
  if (conversion == 'c') return given == SprintfArg::kInt;
  if (conversion == 'e' || conversion == 'E' || conversion == 'f' || conversion == 'F' ||
      conversion == 'g' || conversion == 'G' || conversion == 'a' || conversion == 'A') {
    return given == SprintfArg::kFloat;
  }
  if (mod_length == 0 || mod[0] == 'h') return sprintf_int_fits(given, sizeof(int));
  if (mod[0] == 'l' && mod_length == 1) return sprintf_int_fits(given, sizeof(long));
  if (mod[0] == 'l' || mod[0] == 'j' || mod[0] == 'q') return sprintf_int_fits(given, 8);
  if (mod[0] == 'z' || mod[0] == 't') return sprintf_int_fits(given, sizeof(size_t));
  return false;
}

constexpr bool sprintf_is_conversion(char c) {
  for (const char* k = "diouxXeEfFgGaAcspn%"; *k != '\0'; ++k) {
    if (*k == c) return true;
  }
  return false;
}

constexpr void check_sprintf_format(const char* format, const SprintfArg* kinds, size_t count) {
  size_t next = 0;
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') continue;
    ++at;
    const char* mod = nullptr;
    size_t mod_length = 0;
    for (; *at != '\0' && !sprintf_is_conversion(*at); ++at) {
      if (*at == '*') {
        if (next == count) sprintf_format_needs_more_arguments();
        if (kinds[next++] != SprintfArg::kInt) sprintf_format_conversion_does_not_match_its_argument();
      } else if (*at == 'h' || *at == 'l' || *at == 'j' || *at == 'z' || *at == 't' || *at == 'q' ||
                 *at == 'L') {
        if (mod == nullptr) mod = at;
        ++mod_length;
      }
    }
    if (*at == '\0') sprintf_format_conversion_is_incomplete();
    if (*at == '%') continue;
    if (*at == 'n') sprintf_format_refuses_percent_n();
    if (next == count) sprintf_format_needs_more_arguments();
    if (!sprintf_fits(*at, mod, mod_length, kinds[next++])) {
      sprintf_format_conversion_does_not_match_its_argument();
    }
  }
  if (next != count) sprintf_format_has_unused_arguments();
}

// A printf format checked at compile time against the argument types.
template <typename... Args>
class SprintfFormat {
 public:
  template <size_t N>
  consteval SprintfFormat(const char (&format)[N]) : format_(format) {  // NOLINT: implicit by design
    check(format);
  }
  constexpr const char* get() const { return format_; }

  static consteval void check(const char* format) {
    constexpr SprintfArg kinds[sizeof...(Args) + 1] = {sprintf_arg_kind<Args>()...,
                                                       SprintfArg::kOther};
    check_sprintf_format(format, kinds, sizeof...(Args));
  }

 private:
  const char* format_;
};

}  // namespace tp::diag
