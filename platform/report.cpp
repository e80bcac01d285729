// The stand-in's report lines: the root domain's (report) and the kernel's
// debug output (velo_printf) go through print_lines.
#include "platform/report.h"

#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/immortal.h"
#include "platform/sim/driver.h"

namespace tp::sim {
namespace {

constexpr std::string_view kContinuation = "  ";

// One printer at a time, so that another report's lines never fall between.
struct PrintLock {
  std::mutex mu;
};

// Gathers the printed text in a stack buffer and writes it in pieces, so
// that printing allocates nothing.
class LineWriter {
 public:
  explicit LineWriter(FILE* out) : out_(out) {}
  ~LineWriter() { flush(); }
  void put(std::string_view text) {
    for (char c : text) put(c);
  }
  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }

 private:
  void flush() {
    fwrite(buffer_, 1, used_, out_);
    used_ = 0;
  }
  FILE* const out_;
  char buffer_[512];
  size_t used_ = 0;
};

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
  std::lock_guard lock(internal::immortal<PrintLock>().mu);
  LineWriter writer(out);
  writer.put(prefix);
  for (char c : text) {
    if (c == '\n') {
      writer.put('\n');
      writer.put(prefix);
      writer.put(kContinuation);
      continue;
    }
    char escaped[4];
    writer.put({escaped, escape_control(c, escaped)});
  }
  writer.put('\n');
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
