// What a built module's dynamic section says, read straight from the file
// (no tool run): its library dependencies, its imports, and the data objects
// it exports with their sizes.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct ModuleExports {
  std::vector<std::string> needed;        // DT_NEEDED entries
  std::vector<std::string> undefined;     // imported symbols
  std::map<std::string, size_t> objects;  // exported data objects and their sizes
  std::vector<std::string> unique;        // symbols the loader unifies across modules
};

// Reads |path|'s dynamic section and dynamic symbols into |exports|; false
// when the file is not a readable ELF image of this build's width.
bool read_module_exports(const std::string& path, ModuleExports* exports);
