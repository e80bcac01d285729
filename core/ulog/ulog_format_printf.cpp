// The printf body: walking a stored format string and matching each
// conversion to the argument words that follow the format reference.
//
// A conversion is collected as the system has always collected it (from '%'
// to the first character of "%EGXcdefgimnopstux", at most 128 characters),
// which fixes where the walk resumes and how many argument bytes it takes.
// Without its '&' marks, it is then parsed as
// [flags][width][.precision][length]conversion and rebuilt for the argument
// actually stored before snprintf sees it: the length letters become "ll"
// for a 64-bit argument and nothing (or the "h" or "hh" given) for a 32-bit
// one, flags and precision that the conversion does not define are dropped,
// and '*', '$' or any other letter make it "<bad printf format>".  So no
// stored format can make snprintf read an argument it was not given,
// whatever the host's type sizes.
#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/ulog/image_ref.h"
#include "core/ulog/ulog_format_internal.h"
#include "platform/platform.h"

using namespace tp::ulog::fmt;

namespace {

constexpr char kConversions[] = "%EGXcdefgimnopstux";
constexpr size_t kMaxSpecification = 128;
constexpr char kErrorParsingFormat[] = "<ERROR PARSING FORMAT STRING>";
constexpr char kNullFormat[] = "<NULL REFERENCE FORMAT STRING>";
constexpr char kNullString[] = "<NULL REFERENCE>";
constexpr char kMissingArgument[] = "<Format Specified Without Arg>";
constexpr uint32_t kMissingArgumentRoom = 30;
constexpr uint32_t kMissingIndirectWordRoom = 26;
constexpr char kBadFormat[] = "<bad printf format>";
constexpr uint32_t kBadFormatRoom = 19;
constexpr uint32_t kLiteralRoom = 2;  // a literal character leaves room for the line feed

bool is_conversion(char ch) {
  return ch != '\0' && std::strchr(kConversions, ch) != nullptr;
}

// One conversion as collected from the format string.
struct Specification {
  char text[kMaxSpecification + 1];
  size_t length;
  char conversion;  // '\0' at the end of the format string
  bool in_set;      // the conversion is one of kConversions
  bool wide;        // the argument is 64 bits
  bool indirect;    // the argument word refers to the value

  bool contains(const char* needle) const { return std::strstr(text, needle) != nullptr; }
};

// Collects the conversion starting at `at` ('%'); returns where the walk
// resumes.
const char* collect(const char* at, Specification* spec) {
  size_t n = 0;
  spec->text[n++] = *at++;
  spec->conversion = '\0';
  while (*at != '\0') {
    const char ch = *at++;
    spec->text[n++] = ch;
    if (is_conversion(ch) || n == kMaxSpecification) {
      spec->conversion = ch;
      break;
    }
  }
  // '&' only says how the argument is stored: it is taken out wherever it
  // stands before the rest is read.
  spec->indirect = std::memchr(spec->text, '&', n) != nullptr;
  n = static_cast<size_t>(std::remove(spec->text, spec->text + n, '&') - spec->text);
  spec->text[n] = '\0';
  spec->length = n;
  spec->in_set = is_conversion(spec->conversion);
  spec->wide = spec->contains("llu") || spec->contains("lld") || spec->contains("llx") ||
               spec->contains("llX");
  return at;
}

bool is_float_conversion(char ch) {
  return std::strchr("eEfgG", ch) != nullptr;
}
bool is_integer_conversion(char ch) {
  return std::strchr("diouxX", ch) != nullptr;
}

// Whether `flag` means something for `conversion` (else it is dropped).
bool flag_defined(char flag, char conversion) {
  switch (flag) {
    case '-':
      return true;
    case '+':
    case ' ':
      return conversion == 'd' || conversion == 'i' || is_float_conversion(conversion);
    case '#':
      return std::strchr("oxX", conversion) != nullptr || is_float_conversion(conversion);
    default:  // '0'
      return is_integer_conversion(conversion) || is_float_conversion(conversion);
  }
}

// Rebuilds `spec` for its stored argument into `out`; false when it is not
// [flags][width][.precision][length]conversion.
bool rebuild(const Specification& spec, char* out, size_t out_size) {
  const char conversion = spec.conversion;
  const char* at = spec.text + 1;
  const char* flags_begin = at;
  at += std::strspn(at, "-+ #0");
  const std::string_view flags_given(flags_begin, static_cast<size_t>(at - flags_begin));
  const char* width = at;
  at += std::strspn(at, "0123456789");
  const std::string_view width_given(width, static_cast<size_t>(at - width));
  std::string_view precision_given;
  if (*at == '.') {
    const char* precision = at;
    at += 1 + std::strspn(at + 1, "0123456789");
    precision_given = std::string_view(precision, static_cast<size_t>(at - precision));
  }
  const char* length = at;
  at += std::strspn(at, "hlLqjzZ");
  const std::string_view length_given(length, static_cast<size_t>(at - length));
  if (at != spec.text + spec.length - 1) return false;  // '*', '$' or another letter

  // "%", the flags the conversion defines (each once), width, precision,
  // the length letters of the stored argument, the conversion.
  if (out_size < spec.length + 3) return false;
  char* at_out = out;
  *at_out++ = '%';
  for (const char flag : flags_given) {
    if (flag_defined(flag, conversion) &&
        std::memchr(out + 1, flag, static_cast<size_t>(at_out - out - 1)) == nullptr) {
      *at_out++ = flag;
    }
  }
  at_out = std::copy(width_given.begin(), width_given.end(), at_out);
  if (conversion != 'c' && conversion != 'p') {
    at_out = std::copy(precision_given.begin(), precision_given.end(), at_out);
  }
  std::string_view length_used;
  if (spec.wide) {
    length_used = "ll";
  } else if (is_integer_conversion(conversion) && (length_given == "h" || length_given == "hh")) {
    length_used = length_given;
  }
  at_out = std::copy(length_used.begin(), length_used.end(), at_out);
  *at_out++ = conversion;
  *at_out = '\0';
  return true;
}

// The argument of a conversion: the next word (or two, for a 64-bit one),
// or the value a '&' word refers to.  False when it is missing; the text
// then ends with the marker.
bool fetch_argument(ULogFmtContext* c, const Specification& spec, uint64_t* value) {
  const uint32_t value_bytes = spec.wide ? 8 : 4;
  uint32_t word = 0;
  if (!spec.indirect) {
    uint64_t wide = 0;
    const bool present = spec.wide ? read_u64(c, &wide) : read_u32(c, &word);
    if (!present) {
      if (c->room > kMissingArgumentRoom) emit_text(c, kMissingArgument);
      c->ended = true;
      return false;
    }
    *value = spec.wide ? wide : word;
    return true;
  }
  const auto* address = read_u32(c, &word) ? static_cast<const uint8_t*>(tp::image_deref(word))
                                            : nullptr;
  if (address == nullptr || !tp::in_image(address + value_bytes - 1)) {
    const uint32_t guard = spec.wide ? kMissingArgumentRoom : kMissingIndirectWordRoom;
    if (c->room > guard) emit_text(c, kMissingArgument);
    c->ended = true;
    return false;
  }
  uint64_t read = 0;
  std::memcpy(&read, address, value_bytes);
  *value = read;
  return true;
}

// A conversion without flags, width or precision ("%d", "%llx", ...) of an
// integer: written with to_chars, as snprintf would write it.  False for any
// other specification.
bool emit_plain_integer(ULogFmtContext* c, const char* rebuilt, bool wide, uint64_t value) {
  const size_t length = std::strlen(rebuilt);
  if (length != (wide ? 4u : 2u)) return false;
  const char conversion = rebuilt[length - 1];
  char digits[24];
  std::to_chars_result done{};
  switch (conversion) {
    case 'd':
    case 'i':
      done = wide ? std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(value))
                  : std::to_chars(digits, digits + sizeof digits,
                                  static_cast<int32_t>(static_cast<uint32_t>(value)));
      break;
    case 'u':
      done = std::to_chars(digits, digits + sizeof digits, value);
      break;
    case 'x':
    case 'X':
      done = std::to_chars(digits, digits + sizeof digits, value, 16);
      if (conversion == 'X') {
        for (char* at = digits; at != done.ptr; ++at) *at = static_cast<char>(std::toupper(*at));
      }
      break;
    default:
      return false;
  }
  *done.ptr = '\0';
  emit_text(c, digits);
  return true;
}

// Prints one argument with its rebuilt specification, or the marker.
void print_argument(ULogFmtContext* c, const Specification& spec, const char* rebuilt,
                    uint64_t value) {
  const char conversion = spec.conversion;
  const auto word = static_cast<uint32_t>(value);
  if (conversion == 'n') return;
  if (conversion == 's') {
    const char* text = image_string(word);
    if (text == nullptr) text = kNullString;
    if (c->room <= kWordRoom || c->room <= std::strlen(text)) return end_with_ellipsis(c);
    return emit(c, rebuilt, text);
  }
  if (spec.wide) {
    if (c->room <= kWideRoom) return end_with_ellipsis(c);
    if (emit_plain_integer(c, rebuilt, true, value)) return;
    if (conversion == 'd') return emit(c, rebuilt, static_cast<long long>(value));
    return emit(c, rebuilt, static_cast<unsigned long long>(value));
  }
  if (c->room <= kWordRoom) return end_with_ellipsis(c);
  if (emit_plain_integer(c, rebuilt, false, word)) return;
  if (is_float_conversion(conversion)) {
    return emit(c, rebuilt, static_cast<double>(std::bit_cast<float>(word)));
  }
  switch (conversion) {
    case 'p':
      return emit(c, rebuilt, reinterpret_cast<void*>(static_cast<uintptr_t>(word)));
    case 'c':
    case 'd':
    case 'i':
      return emit(c, rebuilt, static_cast<int>(word));
    default:
      return emit(c, rebuilt, word);
  }
}

// Copies literal characters while more than 2 bytes of room are left; the
// rest of the run is dropped.
void copy_literal(ULogFmtContext* c, const char* text, size_t length) {
  if (c->room <= kLiteralRoom) return;
  const size_t n = length < c->room - kLiteralRoom ? length : c->room - kLiteralRoom;
  std::memcpy(c->output + c->used, text, n);
  c->used += static_cast<uint32_t>(n);
  c->room -= static_cast<uint32_t>(n);
  c->output[c->used] = '\0';
}

void print_conversion(ULogFmtContext* c, ULogFmtContext* continuation, const Specification& spec) {
  switch (spec.conversion) {
    case 't':
      if (c->room <= kWideRoom) return end_with_ellipsis(c);
      return emit(c, "0x%016llX", static_cast<unsigned long long>(velo_timer_get_ticks()));
    case 'm':
      if (continuation != nullptr) return ULogFmt_Multipart(c, continuation);
      if (c->room > kMultipartErrRoom) emit_text(c, "<Mutipart Err>");
      c->ended = true;
      return;
    case '%':
      if (c->room > 1) emit_text(c, " ");
      return;
    default:
      break;
  }
  uint64_t value = 0;
  if (!fetch_argument(c, spec, &value)) return;
  char rebuilt[kMaxSpecification + 8];
  if (!rebuild(spec, rebuilt, sizeof rebuilt)) {
    if (c->room > kBadFormatRoom) emit_text(c, kBadFormat);
    return;
  }
  print_argument(c, spec, rebuilt, value);
}

}  // namespace

void tp::ulog::fmt::format_printf_body(ULogFmtContext* c, ULogFmtContext* continuation) {
  if (c->room == 0 || c->remaining == 0 || c->output == nullptr) return;
  uint32_t ref = 0;
  const char* format = kErrorParsingFormat;
  if (read_u32(c, &ref)) {
    format = image_string(ref);
    if (format == nullptr) format = kNullFormat;
  }
  const char* at = format;
  while (*at != '\0' && c->room > 1 && !c->ended) {
    if (*at != '%') {
      const size_t run = std::strcspn(at, "%");
      copy_literal(c, at, run);
      at += run;
      continue;
    }
    Specification spec;
    at = collect(at, &spec);
    if (!spec.in_set) {
      // Ran into the end of the format, or cut at 128 characters.
      if (c->room > kBadFormatRoom) emit_text(c, kBadFormat);
      continue;
    }
    print_conversion(c, continuation, spec);
  }
}
