// The health modules' own small formatter and their bounded compare.
//
// The formatter is not the C library's: it knows "%b", "%o", "%d", "%u",
// "%x", "%X", "%c" and "%s" (letters in either case; only "X" changes the
// output), at most one flag ("0" pads numbers with zeros, "-" aligns left),
// a decimal width and an ignored "l"/"L".  Any other character after the
// flag and width is copied and takes no argument, so "%%" gives "%" and
// "%#x" gives "#x".  Every conversion takes one 32-bit argument word; "%s"
// takes a terminated text and prints nothing for null.
//
// On this host the argument words are built by the typed front end
// tms_utils_fmt: integers of up to 32 bits (and enums) give their word,
// pointers their low 32 bits (tp::address_word), and character pointers also
// their text for "%s".  64-bit values do not compile: cast them to a 32-bit
// word where the low half is what the text should show.  A format that asks
// for more arguments than were given reads 0 and null for the missing ones.
//
// Context: any thread; nothing blocks or allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/byte_order.h"

// One argument word, and for a character pointer its text.
struct tms_fmt_arg {
  uint32_t word;
  const char* text;
};

// The argument list the formatter walks.
struct tms_fmt_args {
  const tms_fmt_arg* args;
  size_t count;
};

// Formats `format` over `args` into `buffer` of `size` bytes.  Output stops
// when the buffer is full; the text is always terminated (in the last byte of
// a full buffer).
// Returns the characters written plus one for the terminator when the text
// fits, `size` when it was cut, and 0 (nothing written) for a null buffer or
// format or a size of 0 or less.
int32_t tms_utils_vfmt(char* buffer, int32_t size, const char* format, tms_fmt_args args);

// Compares the first min(length_a, length_b) bytes of `a` and `b`, not
// stopping at a terminator.  Returns the difference of the first differing
// pair (byte of a minus byte of b, both unsigned), or 0 when they are equal,
// when either text is null or when either length is 0.  A text that is a
// prefix of the other therefore compares equal: callers that need equal
// texts compare the lengths too.
int32_t tms_utils_strncmp(const char* a, size_t length_a, const char* b, size_t length_b);

namespace tp::tms {

template <typename T>
tms_fmt_arg fmt_arg(T value) {
  if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    return {tp::address_word(value), value};
  } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return {tp::address_word(value), nullptr};
  } else if constexpr (std::is_enum_v<T>) {
    return fmt_arg(static_cast<std::underlying_type_t<T>>(value));
  } else {
    static_assert(std::is_integral_v<T>, "a formatter argument is an integer, enum or pointer");
    static_assert(sizeof(T) <= 4, "a formatter argument is one 32-bit word: cast 64-bit values");
    // As a C argument word: smaller signed values are sign-extended.
    return {static_cast<uint32_t>(value), nullptr};
  }
}

}  // namespace tp::tms

// tms_utils_vfmt over the given arguments (see the top of this header for
// what each argument may be).
template <typename... Args>
int32_t tms_utils_fmt(char* buffer, int32_t size, const char* format, Args... args) {
  const tms_fmt_arg list[sizeof...(Args) + 1] = {tp::tms::fmt_arg(args)..., {0, nullptr}};
  return tms_utils_vfmt(buffer, size, format, tms_fmt_args{list, sizeof...(Args)});
}
