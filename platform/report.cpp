// The stand-in's report lines: the root domain's (report) and the kernel's
// debug output (velo_printf) go through print_lines.
#include "platform/report.h"

#include <cstdarg>
#include <string>

#include "platform/sim/driver.h"

namespace tp::sim {
namespace {

constexpr std::string_view kContinuation = "  ";

void put(FILE* out, std::string_view text) {
  for (char c : text) putc_unlocked(c, out);
}

}  // namespace

size_t escape_control(char c, char out[4]) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte != 0x7F) {
    out[0] = c;
    return 1;
  }
  out[0] = '\\';
  switch (c) {
    case '\t': out[1] = 't'; return 2;
    case '\r': out[1] = 'r'; return 2;
    case '\n': out[1] = 'n'; return 2;
    default: {
      constexpr char kDigits[] = "0123456789abcdef";
      out[1] = 'x';
      out[2] = kDigits[byte >> 4];
      out[3] = kDigits[byte & 0xF];
      return 4;
    }
  }
}

void print_lines(FILE* out, std::string_view prefix, std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  flockfile(out);
  put(out, prefix);
  for (char c : text) {
    if (c == '\n') {
      putc_unlocked('\n', out);
      put(out, prefix);
      put(out, kContinuation);
      continue;
    }
    char escaped[4];
    put(out, {escaped, escape_control(c, escaped)});
  }
  putc_unlocked('\n', out);
  funlockfile(out);
}

void report(const char* format, ...) {
  // Most lines fit the stack buffer; a long answer is formatted whole.
  char line[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof line) {
    va_end(again);
    print_lines(stdout, "[root] ", {line, static_cast<size_t>(length)});
    return;
  }
  std::string whole(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(whole.data(), whole.size(), format, again);
  va_end(again);
  whole.pop_back();
  print_lines(stdout, "[root] ", whole);
}

}  // namespace tp::sim
