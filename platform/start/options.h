// Options of the stand-in's process entry.  They belong to the simulated
// kernel, never to the domain, which takes no command line.
#pragma once

#include <cstdint>
#include <string>

namespace tp::sim {

struct StartOptions {
  uint64_t run_for_ms = 0;  // 0: run until killed
  bool trace = false;       // print every dak open and invoke
  bool help = false;
};

// Parses argv.  Returns false with *error set for an unknown option or a bad
// value.
bool parse_start_options(int argc, const char* const* argv, StartOptions* out, std::string* error);

// The usage text, naming the program as argv[0] gives it.
std::string start_usage(const char* program);

}  // namespace tp::sim
