// The typed ring-log writers: printf-style, word, string, byte, vector,
// word-array and multipart records.  Each builds one record of a fixed format
// (little-endian, 32-bit words, time stamp low word first):
//
//   format  record                                                  length
//   1       header; stamp; format ref; n words (0-10)               16 + 4n
//   2       header; stamp; n bytes (1-1012)                         12 + n
//   3       header; stamp; characters, no NUL                       12 + strlen
//   4       header; stamp; n words (1-10)                           12 + 4n
//   5       header; stamp; n words (1-200), decimal time stamp      12 + 4n
//   6       header; stamp; element-format ref; (size << 16) | count;
//           count (1-200) elements of size 1, 2 or 4                20 + count*size
//   7       header; stamp; nested records, each padded to 4         12 + nested
//
// Text is made only when a record is read, so format strings, "%s"
// arguments and element formats must live for the whole run: their fields
// hold image references (core/ulog/image_ref.h), and an address outside the
// program image is stored as the null reference.  The typed printf front end
// takes its format as a compile-time constant and checks every conversion
// against its argument's type.
//
// Every writer returns 0 when the record was stored and -1 when it was not
// (the write block's status bits tell why); ULog_MultipartMsgBegin returns 1
// started, 0 not, -1 for a lock-free log.  Context: any thread.  Blocks:
// on the log's lock for logs with one; lock-free logs never block.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "core/ulog/image_ref.h"
#include "core/ulog/ulog.h"

inline constexpr uint32_t ULOG_FORMAT_PRINTF = 1;
inline constexpr uint32_t ULOG_FORMAT_BYTES = 2;
inline constexpr uint32_t ULOG_FORMAT_STRING = 3;
inline constexpr uint32_t ULOG_FORMAT_WORDS = 4;
inline constexpr uint32_t ULOG_FORMAT_DECIMAL_WORDS = 5;
inline constexpr uint32_t ULOG_FORMAT_VECTOR = 6;
inline constexpr uint32_t ULOG_FORMAT_MULTIPART = 7;

inline constexpr uint32_t ULOG_MAX_PRINTF_WORDS = 10;
inline constexpr uint32_t ULOG_MAX_WORDS = 10;
inline constexpr uint32_t ULOG_MAX_DATA_BYTES = 1012;
inline constexpr uint32_t ULOG_MAX_VECTOR_COUNT = 200;
inline constexpr uint32_t ULOG_MAX_WORD_ARRAY = 200;

// ---------------------------------------------------------------- word-array entries

// A printf record over `n` (0 to 10) argument words already encoded.
int32_t ULog_RealTimePrintfV(ULogHandle* handle, uint32_t n, const char* format,
                             const uint32_t* words);
// A word record (format 4) of `n` (1 to 10) words.
int32_t ULog_RealTimeWordsV(ULogHandle* handle, uint32_t n, const uint32_t* words);

// A string record of `string` (its characters, without the NUL): at most
// 1012 characters on a lock-free log, 16148 on a locked one.
int32_t ULog_RealTimeString(ULogHandle* handle, const char* string);
// A byte record of `length` (1 to 1012) bytes.
int32_t ULog_RealTimeData(ULogHandle* handle, uint32_t length, const void* data);
// A vector record: `count` (its low 16 bits, 1 to 200) elements of
// `element_size` (1, 2 or 4) bytes, each shown with `element_format`.
int32_t ULog_RealTimeVector(ULogHandle* handle, const char* element_format, uint32_t element_size,
                            uint32_t count, const void* elements);
// A record of format `format` (16 bits) holding `n` (1 to 200) words.
int32_t ULog_RealTimeWordArray(ULogHandle* handle, uint32_t n, const uint32_t* words,
                               uint32_t format);
// The same with format 5 (decimal time stamp).
int32_t ULog_RealTimeWordArrayDec(ULogHandle* handle, uint32_t n, const uint32_t* words);

// Opens a multipart record; the records written until ULog_MultipartMsgEnd
// on this thread land inside it, and other threads' writes to the log wait.
int32_t ULog_MultipartMsgBegin(ULogHandle* handle);
void ULog_MultipartMsgEnd(ULogHandle* handle);

// ---------------------------------------------------------------- argument words

namespace tp::ulog {

// What one argument is to the formatter.
enum class ArgKind { kWord, kWide, kFloat, kString, kPointer, kInvalid };

template <typename T>
constexpr ArgKind arg_kind() {
  using U = std::remove_cv_t<std::decay_t<T>>;
  if constexpr (std::is_pointer_v<U>) {
    return std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char> ? ArgKind::kString
                                                                            : ArgKind::kPointer;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return ArgKind::kPointer;
  } else if constexpr (std::is_floating_point_v<U>) {
    return ArgKind::kFloat;
  } else if constexpr (std::is_enum_v<U>) {
    return sizeof(U) <= 4 ? ArgKind::kWord : ArgKind::kWide;
  } else if constexpr (std::is_integral_v<U>) {
    return sizeof(U) <= 4 ? ArgKind::kWord : ArgKind::kWide;
  } else {
    return ArgKind::kInvalid;
  }
}

// 32-bit words an argument takes: 64-bit integers two, everything else one.
template <typename T>
constexpr uint32_t arg_words() {
  return arg_kind<T>() == ArgKind::kWide ? 2 : 1;
}

// Stores the words of `value` at `out`; returns the position after them.
// Integers up to 32 bits and enums: one word; 64-bit integers: low word,
// then high word; floats their bits, doubles narrowed to float (the
// formatter reads single precision); pointers their image reference.
template <typename T>
uint32_t* put_arg(uint32_t* out, const T& value) {
  using U = std::remove_cv_t<std::decay_t<T>>;
  static_assert(arg_kind<T>() != ArgKind::kInvalid,
                "a ring-log argument is an integer, enum, float or pointer");
  if constexpr (std::is_pointer_v<U> || std::is_same_v<U, std::nullptr_t>) {
    *out++ = tp::image_ref(static_cast<const void*>(value));
  } else if constexpr (std::is_floating_point_v<U>) {
    *out++ = std::bit_cast<uint32_t>(static_cast<float>(value));
  } else if constexpr (std::is_enum_v<U>) {
    out = put_arg(out, static_cast<std::underlying_type_t<U>>(value));
  } else {
    const auto bits = static_cast<uint64_t>(value);
    *out++ = static_cast<uint32_t>(bits);
    if constexpr (sizeof(U) > 4) *out++ = static_cast<uint32_t>(bits >> 32);
  }
  return out;
}

// ---------------------------------------------------------------- format check

void format_conversion_does_not_match_its_argument();  // never defined: a compile error
void format_needs_more_arguments();
void format_has_unused_arguments();
void format_conversion_is_incomplete();

constexpr bool is_conversion(char c) {
  for (const char* set = "%EGXcdefgimnopstux"; *set != '\0'; ++set) {
    if (*set == c) return true;
  }
  return false;
}

constexpr bool contains(const char* begin, const char* end, const char* needle) {
  for (const char* at = begin; at != end; ++at) {
    const char* a = at;
    const char* n = needle;
    while (*n != '\0' && a != end && *a == *n) ++a, ++n;
    if (*n == '\0') return true;
  }
  return false;
}

// The kind of argument the conversion spec [begin, end) (its last character
// the conversion) takes, or kInvalid when it takes none.
constexpr ArgKind expected_kind(const char* begin, const char* end) {
  const char conversion = end[-1];
  if (conversion == '%' || conversion == 't' || conversion == 'm') return ArgKind::kInvalid;
  if (contains(begin, end, "&")) return ArgKind::kPointer;
  if (conversion == 's') return ArgKind::kString;
  if (conversion == 'p') return ArgKind::kPointer;
  if (conversion == 'e' || conversion == 'E' || conversion == 'f' || conversion == 'g' ||
      conversion == 'G') {
    return ArgKind::kFloat;
  }
  if (contains(begin, end, "llu") || contains(begin, end, "lld") || contains(begin, end, "llx") ||
      contains(begin, end, "llX")) {
    return ArgKind::kWide;
  }
  return ArgKind::kWord;
}

constexpr bool kind_fits(ArgKind expected, ArgKind given) {
  // '&' and %p take any address; "%s" may also take a char pointer's word.
  if (expected == ArgKind::kPointer) return given == ArgKind::kPointer || given == ArgKind::kString;
  return expected == given;
}

// Walks `format` as the formatter will and checks it against `kinds`.
constexpr void check_format(const char* format, const ArgKind* kinds, size_t count) {
  size_t next = 0;
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') continue;
    const char* begin = at++;
    while (*at != '\0' && !is_conversion(*at)) ++at;
    if (*at == '\0') format_conversion_is_incomplete();
    const ArgKind expected = expected_kind(begin, at + 1);
    if (expected == ArgKind::kInvalid) continue;
    if (next == count) format_needs_more_arguments();
    if (!kind_fits(expected, kinds[next++])) format_conversion_does_not_match_its_argument();
  }
  if (next != count) format_has_unused_arguments();
}

// A printf format checked at compile time against the argument types.
template <typename... Args>
class Format {
 public:
  template <size_t N>
  consteval Format(const char (&format)[N]) : format_(format) {  // NOLINT: implicit by design
    constexpr ArgKind kinds[sizeof...(Args) + 1] = {arg_kind<Args>()..., ArgKind::kInvalid};
    check_format(format, kinds, sizeof...(Args));
  }
  constexpr const char* get() const { return format_; }

 private:
  const char* format_;
};

}  // namespace tp::ulog

// ---------------------------------------------------------------- typed front ends

// A printf record: the format's reference and the arguments' words, at most
// 10 words in all (64-bit integers take two, low word first).
template <typename... Args>
int32_t ULog_RealTimePrintf(ULogHandle* handle,
                            tp::ulog::Format<std::type_identity_t<Args>...> format,
                            const Args&... args) {
  constexpr uint32_t kWords = (0u + ... + tp::ulog::arg_words<Args>());
  static_assert(kWords <= ULOG_MAX_PRINTF_WORDS, "a printf record holds at most 10 words");
  uint32_t words[kWords + 1] = {};
  [[maybe_unused]] uint32_t* out = words;
  ((out = tp::ulog::put_arg(out, args)), ...);
  return ULog_RealTimePrintfV(handle, kWords, format.get(), words);
}

// A word record (format 4) of 1 to 10 words.
template <typename... Args>
int32_t ULog_RealTimeWords(ULogHandle* handle, const Args&... args) {
  constexpr uint32_t kWords = (0u + ... + tp::ulog::arg_words<Args>());
  static_assert(kWords >= 1 && kWords <= ULOG_MAX_WORDS, "a word record holds 1 to 10 words");
  uint32_t words[kWords] = {};
  uint32_t* out = words;
  ((out = tp::ulog::put_arg(out, args)), ...);
  return ULog_RealTimeWordsV(handle, kWords, words);
}
