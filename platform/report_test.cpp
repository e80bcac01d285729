// The stand-in's report lines: whole, line by line, control characters
// escaped, on standard output.
#include "platform/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sim/driver.h"
#include "platform/velo.h"

namespace {

// The stream is closed before buffer and size are read, because open_memstream guarantees them
// only after a flush or close. The buffer then belongs to the caller and is released with free.
std::string printed_lines(std::string_view prefix, std::string_view text) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  tp::sim::print_lines(out, prefix, text);
  fclose(out);
  std::string lines(buffer, size);
  free(buffer);
  return lines;
}

TEST(ReportLines, EachLineIsPrefixedAndControlCharactersAreEscaped) {
  struct Case {
    const char* what;
    std::string text;
    const char* printed;
  };
  // The texts are std::string with explicit lengths where needed, so a NUL inside does not cut
  // them short. The control-character literal is split because "\x01d" would be read as the single
  // byte 0x1d.
  const Case cases[] = {
      {"one line", "kernel up", "[root] kernel up\n"},
      {"an empty text", "", "[root] \n"},
      {"a final line feed ends the line", "text\n", "[root] text\n"},
      {"lines after the first are indented", "read: 2 bytes\nfirst\nsecond\n",
       "[root] read: 2 bytes\n[root]   first\n[root]   second\n"},
      {"an empty line keeps its prefix", "a\n\nb", "[root] a\n[root]   \n[root]   b\n"},
      {"tab, carriage return and others", std::string("a\tb\rc\x01" "d\x7f" "e\x1b", 10),
       "[root] a\\tb\\rc\\x01d\\x7fe\\x1b\n"},
      {"a NUL inside the text", std::string("a\0b", 3), "[root] a\\x00b\n"},
      {"bytes above 0x7f pass", "caf\xc3\xa9", "[root] caf\xc3\xa9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printed_lines("[root] ", c.text), c.printed);
  }
}

// With prefix and line feed the output is 3008 bytes, so the 512-byte writer flushes five full
// buffers and its destructor writes the last 448.
TEST(ReportLines, ALongTextIsPrintedWhole) {
  const std::string text(3000, 'x');
  EXPECT_EQ(printed_lines("[root] ", text), "[root] " + text + "\n");
}

// The formatted text is 2013 characters, too long for report's 512-byte line, so this takes the
// path that formats a second time into a string.
TEST(Report, GoesWholeToStandardOutputAndNothingToStandardError) {
  const std::string tail(2000, 'y');
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  tp::sim::report("answer: %s\n%s", "read", tail.c_str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[root] answer: read\n[root]   " + tail + "\n");
  EXPECT_EQ(err, "");
}

TEST(Report, KernelDebugOutputGoesToStandardOutputLineByLine) {
  ::testing::internal::CaptureStdout();
  velo_printf("%s, device name '%s'\n", "pd_dump_init", "dump/");
  // The text has no line feed of its own, yet the printed line still ends with one.
  velo_printf("no line feed");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[velo] pd_dump_init, device name 'dump/'\n[velo] no line feed\n");
}

}  // namespace
