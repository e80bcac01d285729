// rfgen: writes the table sources of one RF card module from the variant
// descriptions.
//   rfgen --variants <dir> --module <cardmod_x> --out <dir>
// <dir>/modules.txt lists the modules; a module's design is <dir>/base.txt
// with the deltas its row names (<dir>/<delta>.txt) applied in order.
#include <cstdio>
#include <cstring>
#include <string>

#include "rfgen/families.h"

namespace {

struct Options {
  std::string variants;
  std::string module;
  std::string out;
};

bool parse_options(int argc, char** argv, Options* options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--variants") == 0) {
      options->variants = argv[i + 1];
    } else if (std::strcmp(argv[i], "--module") == 0) {
      options->module = argv[i + 1];
    } else if (std::strcmp(argv[i], "--out") == 0) {
      options->out = argv[i + 1];
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !options->variants.empty() && !options->module.empty() &&
         !options->out.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    std::fprintf(stderr, "usage: rfgen --variants <dir> --module <cardmod_x> --out <dir>\n");
    return 2;
  }
  try {
    rfgen::Design module_list;
    module_list.apply_file(options.variants + "/modules.txt");
    const rfgen::ModuleEntry entry = rfgen::find_module(module_list, options.module);

    std::vector<std::string> inputs{options.variants + "/base.txt"};
    for (const std::string& delta : entry.deltas)
      inputs.push_back(options.variants + "/" + delta + ".txt");
    rfgen::Design design;
    for (const std::string& input : inputs) design.apply_file(input);
    rfgen::Emitter out(entry.module, entry.card);
    rfgen::emit_all(design, out);
    out.write(options.out, inputs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rfgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
