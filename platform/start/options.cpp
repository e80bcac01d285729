#include "platform/start/options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace tp::sim {
namespace {

bool parse_ms(std::string_view text, uint64_t* out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end && *out > 0;
}

}  // namespace

bool parse_start_options(int argc, const char* const* argv, StartOptions* out,
                         std::string* error) {
  *out = StartOptions{};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    std::string_view name = arg;
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name == "--trace" && !has_value) {
      out->trace = true;
    } else if ((name == "--help" || name == "-h") && !has_value) {
      out->help = true;
    } else if (name == "--run-for") {
      if (!has_value) {
        if (i + 1 >= argc) {
          *error = "--run-for needs a number of milliseconds";
          return false;
        }
        value = argv[++i];
      }
      if (!parse_ms(value, &out->run_for_ms)) {
        *error = "--run-for needs a positive number of milliseconds, not '" +
                 std::string(value) + "'";
        return false;
      }
    } else {
      *error = "unknown option '" + std::string(arg) + "'";
      return false;
    }
  }
  return true;
}

std::string start_usage(const char* program) {
  return std::string("usage: ") + program +
         " [--run-for MS] [--trace]\n"
         "  --run-for MS  end the domain (through velo_exit) after MS milliseconds\n"
         "  --trace       print every dak open and invoke with its words and result\n";
}

}  // namespace tp::sim
