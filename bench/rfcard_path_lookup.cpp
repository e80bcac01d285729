// RF card path lookup: rfc_common_get_path_idx over cardmod_a's signal-path
// table (315 rows, about 9 probes a lookup) against std::lower_bound on the
// same rows.  Both are called through a function pointer of the same type, as
// the host calls a module, so the figures differ only by the search itself.
// The keys are the table's own path numbers in a shuffled order, plus one
// absent number in eight, so branch prediction cannot learn the probe path.
// Goal: within 1.1x of lower_bound.  The closing table prints both figures
// and their ratio from this one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "rfcard/host/card_module.h"

namespace {

using lookup_fn = uint16_t (*)(const rfc_path_table_info_type*, uint16_t);

struct LoadedTable {
  std::unique_ptr<CardModule> module;
  const rfc_path_table_info_type* table = nullptr;
  lookup_fn module_lookup = nullptr;
  std::vector<uint16_t> keys;
};

LoadedTable& loaded() {
  static LoadedTable state = [] {
    LoadedTable s;
    std::string error;
    s.module = CardModule::open(std::string(RFCARD_MODULE_DIR) + "/cardmod_a.so", &error);
    if (s.module == nullptr) {
      std::fprintf(stderr, "cannot load cardmod_a: %s\n", error.c_str());
      std::exit(1);
    }
    s.module->register_module();
    s.table = s.module->card_instance()->get_sig_path_table_cfg();
    s.module_lookup = reinterpret_cast<lookup_fn>(s.module->symbol("rfc_common_get_path_idx"));
    for (size_t i = 0; i < s.table->count; ++i) {
      s.keys.push_back(s.table->rows[i].path);
      if (i % 8 == 0) s.keys.push_back(static_cast<uint16_t>(s.table->rows[i].path + 1));
    }
    std::shuffle(s.keys.begin(), s.keys.end(), std::mt19937(1858));
    return s;
  }();
  return state;
}

// The baseline: the first row not below |path|, checked for equality.
__attribute__((noinline)) uint16_t lower_bound_lookup(const rfc_path_table_info_type* table,
                                                      uint16_t path) {
  const rfc_path_row_type* end = table->rows + table->count;
  const rfc_path_row_type* row = std::lower_bound(
      table->rows, end, path, [](const rfc_path_row_type& r, uint16_t p) { return r.path < p; });
  return row != end && row->path == path ? static_cast<uint16_t>(row - table->rows)
                                         : kRfcPathIndexNone;
}

void run_lookups(benchmark::State& state, lookup_fn lookup) {
  const LoadedTable& s = loaded();
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup(s.table, s.keys[next]));
    next = next + 1 == s.keys.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PathLookup_Module(benchmark::State& state) {
  run_lookups(state, loaded().module_lookup);
}
void BM_PathLookup_LowerBound(benchmark::State& state) {
  run_lookups(state, lower_bound_lookup);
}

BENCHMARK(BM_PathLookup_Module);
BENCHMARK(BM_PathLookup_LowerBound);

}  // namespace

TP_BENCHMARK_MAIN({{"BM_PathLookup_Module", "BM_PathLookup_LowerBound"}})
