#include "rfgen/families.h"

namespace rfgen {
namespace {

constexpr std::string_view kPathKinds[] = {"technology", "band", "paths"};
constexpr std::string_view kSplitKinds[] = {"lte_split", "nr5g_split"};

constexpr Family kFamilies[] = {
    {"path tables", kPathKinds, emit_path_tables},
    {"band splits", kSplitKinds, emit_band_splits},
    {"properties", {}, emit_properties},
};

}  // namespace

std::span<const Family> families() {
  return kFamilies;
}

void emit_all(const Design& design, Emitter& out) {
  for (const Record& record : design.all()) {
    bool read = false;
    for (const Family& family : kFamilies) {
      for (std::string_view kind : family.kinds) read = read || kind == record.kind;
    }
    if (!read) record.fail("no table family reads records of this kind");
  }
  for (const Family& family : kFamilies) family.emit(design, out);
}

}  // namespace rfgen
