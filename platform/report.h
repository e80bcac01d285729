// The stand-in's printed report: what crosses the boundary, as lines on
// standard output.  Usage errors, the fatal-end line and the crash record
// go to standard error instead (start code, kernel_exit.cpp, the error
// driver).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace tp::sim {

// The printable form of |c|: itself, or for a control character "\t", "\r",
// "\n" or "\xNN".  Writes at most 4 characters to |out| and answers how many.
size_t escape_control(char c, char out[4]);

// Prints |text| to |out| as whole lines, each behind |prefix|, the lines after
// the first indented by two more spaces.  Line feeds end lines (a final one
// ends the last line, not a new one); other control characters are escaped.
// Another report's lines never fall between these.  Allocates nothing.
void print_lines(FILE* out, std::string_view prefix, std::string_view text);

}  // namespace tp::sim
