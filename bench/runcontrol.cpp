// Run-control names against a plain hash map.
//  - rcevt_signal_name on an event without callbacks or waiters, among 100
//    names (hash, a lock-free bucket walk, then the callback list checked
//    and the count raised, each under the handle's recursive lock) vs an
//    atomic increment found through std::unordered_map::find among as many:
//    the limit is one string hash and one atomic add.
//  - search by name with 10, 100 and 1000 names in the table vs
//    std::unordered_map<std::string>::find with as many: the table keeps 31
//    fixed buckets, so its chains grow with the name count (about 32 names a
//    bucket at 1000) while the map rehashes to keep them short.
#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/ratio_report.h"
#include "runcontrol/runcontrol.h"

namespace {

constexpr char kEventName[] = "bench:runcontrol:event";

std::string name_of(int i) {
  return "bench:runcontrol:name:" + std::to_string(i);
}

// Looks up every name in turn; the names were created first (handles live
// for the process, so each size adds to the names of the one before).
void BM_RceSearchName(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(name_of(i));
    rcevt_create_name(names.back().c_str());
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rcevt_search_name(names[next].c_str()));
    next = next + 1 == names.size() ? 0 : next + 1;
  }
}

void BM_UnorderedMapFind(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < count; ++i) {
    names.push_back(name_of(i));
    map.emplace(names.back(), i);
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(names[next]);
    benchmark::DoNotOptimize(map.find(names[next]));
    next = next + 1 == names.size() ? 0 : next + 1;
  }
}

// Both sides signal one of kNeighbours names; fewer keys would let the map
// skip hashing (it scans small maps for string keys).
constexpr int kNeighbours = 100;

void BM_RcevtSignalName(benchmark::State& state) {
  for (int i = 0; i < kNeighbours; ++i) rcevt_create_name(name_of(i).c_str());
  rcevt_create_name(kEventName);
  for (auto _ : state) benchmark::DoNotOptimize(rcevt_signal_name(kEventName));
}

void BM_AtomicIncrementMapFind(benchmark::State& state) {
  std::unordered_map<std::string, std::atomic<uint32_t>> counts;
  for (int i = 0; i < kNeighbours; ++i) counts[name_of(i)] = 0;
  counts[kEventName] = 0;
  std::string key = kEventName;
  for (auto _ : state) {
    benchmark::DoNotOptimize(key);  // the lookup may not be hoisted out of the loop
    auto it = counts.find(key);
    benchmark::DoNotOptimize(it->second.fetch_add(1, std::memory_order_acq_rel));
  }
}

// Registered in this order, so that each search runs with exactly its names
// in the table and the signal with its 100 neighbours.
BENCHMARK(BM_RceSearchName)->Arg(10)->Arg(100);
BENCHMARK(BM_UnorderedMapFind)->Arg(10)->Arg(100);
BENCHMARK(BM_RcevtSignalName);
BENCHMARK(BM_AtomicIncrementMapFind);
BENCHMARK(BM_RceSearchName)->Arg(1000);
BENCHMARK(BM_UnorderedMapFind)->Arg(1000);

}  // namespace

TP_BENCHMARK_MAIN({
    {"BM_RcevtSignalName", "BM_AtomicIncrementMapFind"},
    {"BM_RceSearchName/10", "BM_UnorderedMapFind/10"},
    {"BM_RceSearchName/100", "BM_UnorderedMapFind/100"},
    {"BM_RceSearchName/1000", "BM_UnorderedMapFind/1000"},
})
