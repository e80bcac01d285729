// The health formatter: conversions, padding and the bounded output.
#include "health/tms_fmt.h"

#include <algorithm>
#include <cstring>

namespace {

// Widths past any buffer change nothing; saturating keeps the parse defined.
constexpr uint32_t kMaxWidth = INT32_MAX;

// The caller's buffer; characters past its end are dropped.
class Output {
 public:
  // The size must be at least 1, because finish() writes to the last byte; tms_utils_vfmt rejects
  // smaller sizes first.
  Output(char* buffer, int32_t size) : buffer_(buffer), size_(size) {}

  bool full() const { return used_ == size_; }
  void put(char c) {
    if (!full()) buffer_[used_++] = c;
  }
  void pad(char c, uint32_t count) {
    for (; count > 0 && !full(); --count) put(c);
  }
  // Terminates the text; the result of tms_utils_vfmt.
  int32_t finish() {
    // The result counts the terminator. With size 4, "abc" fits and returns 4; "abcd" fills the
    // buffer, loses its last character to the terminator and also returns 4.
    if (used_ < size_) {
      buffer_[used_] = '\0';
      return used_ + 1;
    }
    buffer_[size_ - 1] = '\0';
    return size_;
  }

 private:
  char* buffer_;
  int32_t size_;
  int32_t used_ = 0;
};

struct Conversion {
  char flag = '\0';  // '0', '-' or none
  uint32_t width = 0;
};

// Hands out the arguments in order. Once they run out it keeps returning a zero word and a null
// text, so a surplus %d prints 0 and a surplus %s prints nothing.
class Arguments {
 public:
  explicit Arguments(tms_fmt_args args) : args_(args) {}
  tms_fmt_arg next() {
    return next_ < args_.count && args_.args != nullptr ? args_.args[next_++]
                                                        : tms_fmt_arg{0, nullptr};
  }

 private:
  tms_fmt_args args_;
  size_t next_ = 0;
};

// The comparison comes first because the unsigned subtraction would wrap for a text longer than
// its width.
uint32_t padding(uint32_t width, uint32_t length) {
  return width > length ? width - length : 0;
}

void put_number(Output& out, const Conversion& conv, uint32_t magnitude, bool negative,
                uint32_t base, const char* digit_chars) {
  char digits[32];  // base 2 needs the most: 32 digits
  uint32_t count = 0;
  // The digits come out lowest first and are written back in reverse. Testing at the end of the
  // loop gives zero its one digit.
  do {
    digits[count++] = digit_chars[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  // The sign counts towards the width and goes before zeros but after spaces. For -42 in width 6
  // the pad is 3: "   -42" without a flag, "-00042" with '0' and "-42   " with '-'.
  const uint32_t pad = padding(conv.width, count + (negative ? 1 : 0));
  if (conv.flag == '\0') out.pad(' ', pad);
  if (negative) out.put('-');
  if (conv.flag == '0') out.pad('0', pad);
  while (count > 0) out.put(digits[--count]);
  if (conv.flag == '-') out.pad(' ', pad);
}

// Width is a minimum and never shortens the text: with width 0 the measured length is 0, no
// padding follows, and the whole text is still copied. A '0' flag pads with spaces here.
void put_text(Output& out, const Conversion& conv, const char* text, size_t length_limit) {
  const char* shown = text != nullptr ? text : "";
  // Only as much length as the width can use is measured.
  const auto length =
      static_cast<uint32_t>(strnlen(shown, std::min<size_t>(conv.width, length_limit)));
  const uint32_t pad = padding(conv.width, length);
  if (conv.flag != '-') out.pad(' ', pad);
  for (size_t i = 0; i < length_limit && shown[i] != '\0' && !out.full(); ++i) out.put(shown[i]);
  if (conv.flag == '-') out.pad(' ', pad);
}

// Reads flag, width and the ignored length letter after a '%'.
const char* parse_conversion(const char* at, Conversion* conv) {
  // One flag is taken at most; in "%-05d" the '-' is the flag and "05" is read as width 5.
  if (*at == '0' || *at == '-') conv->flag = *at++;
  for (; *at >= '0' && *at <= '9'; ++at) {
    const auto digit = static_cast<uint32_t>(*at - '0');
    // Tests before multiplying, so the width cannot overflow: 214748364 followed by 7 gives
    // exactly the maximum, and followed by 8 it saturates.
    conv->width = conv->width > (kMaxWidth - digit) / 10 ? kMaxWidth : conv->width * 10 + digit;
  }
  if (*at == 'l' || *at == 'L') ++at;
  return at;
}

void put_conversion(Output& out, const Conversion& conv, char letter, Arguments& args) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  switch (letter) {
    case 'b':
    case 'B':
      put_number(out, conv, args.next().word, false, 2, kLower);
      return;
    case 'o':
    case 'O':
      put_number(out, conv, args.next().word, false, 8, kLower);
      return;
    case 'u':
    case 'U':
      put_number(out, conv, args.next().word, false, 10, kLower);
      return;
    case 'x':
      put_number(out, conv, args.next().word, false, 16, kLower);
      return;
    case 'X':
      put_number(out, conv, args.next().word, false, 16, kUpper);
      return;
    case 'd':
    case 'D': {
      const auto value = static_cast<int32_t>(args.next().word);
      // The magnitude as unsigned: 0 - word is exact for INT32_MIN too.
      const uint32_t word = static_cast<uint32_t>(value);
      put_number(out, conv, value < 0 ? 0u - word : word, value < 0, 10, kLower);
      return;
    }
    case 'c':
    case 'C': {
      // A zero word makes this an empty text, so %c then writes nothing but its padding.
      const char one[] = {static_cast<char>(args.next().word), '\0'};
      put_text(out, conv, one, 1);
      return;
    }
    case 's':
    case 'S':
      put_text(out, conv, args.next().text, SIZE_MAX);
      return;
    default:
      // This is also how "%%" prints a percent sign. A flag or width in front is parsed and
      // dropped, so "%5%" gives a single '%'.
      out.put(letter);  // not a conversion: copied, no argument taken
      return;
  }
}

}  // namespace

int32_t tms_utils_vfmt(char* buffer, int32_t size, const char* format, tms_fmt_args args) {
  if (buffer == nullptr || size <= 0 || format == nullptr) return 0;
  Output out(buffer, size);
  Arguments arguments(args);
  // Stops as soon as the buffer is full, so the rest of the format is not parsed and its arguments
  // are not read.
  for (const char* at = format; *at != '\0' && !out.full();) {
    if (*at != '%') {
      out.put(*at++);
      continue;
    }
    Conversion conv;
    at = parse_conversion(at + 1, &conv);
    // A format that ends inside a conversion, such as "abc%5", stops here and prints just "abc".
    if (*at == '\0') break;
    put_conversion(out, conv, *at++, arguments);
  }
  return out.finish();
}

// Compares over the shorter of the two lengths, so "ab" and "abc" with lengths 2 and 3 give 0. A
// null pointer or a zero length also gives 0. A NUL byte does not end the comparison.
int32_t tms_utils_strncmp(const char* a, size_t length_a, const char* b, size_t length_b) {
  if (a == nullptr || b == nullptr || length_a == 0 || length_b == 0) return 0;
  const size_t length = std::min(length_a, length_b);
  for (size_t i = 0; i < length; ++i) {
    // Comparing as unsigned makes bytes from 0x80 up sort above ASCII whatever the sign of plain
    // char: 0x80 against 0x7f gives 1.
    const auto byte_a = static_cast<unsigned char>(a[i]);
    const auto byte_b = static_cast<unsigned char>(b[i]);
    if (byte_a != byte_b) return static_cast<int32_t>(byte_a) - static_cast<int32_t>(byte_b);
  }
  return 0;
}
