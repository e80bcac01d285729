// The default heap (every integrity check, owner tag and free-history record
// on) against glibc malloc, jemalloc and mimalloc.
//  - BM_MixedSizes: a fixed random sequence of free-then-allocate steps over a
//    live set of 1024 blocks of 16 B to 4 KiB (log-uniform), each new block
//    touched once; on 1, 4 and 16 threads at once (each with its own live
//    set; the heap has one lock, the others per-thread caches).  The time is
//    wall time per operation over all threads (the inverse of the aggregate
//    rate), so the heap's 4- and 16-thread figures against its own 1-thread
//    figure tell whether contention collapses the throughput (ratio > 1).
//  - BM_SameSizePair: allocate and free one block of a fixed size, the cost of
//    a call when every line it touches is already in cache.
//
// jemalloc and mimalloc are loaded with dlopen (RTLD_LOCAL) and called through
// their own entry points, so neither replaces the process's malloc.
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "core/core.h"
#include "platform/sim/kernel.h"

namespace {

// jemalloc keeps its thread state in static TLS, which a library loaded with
// dlopen only gets when the loader was told to keep room for it: the program
// runs itself again once with that room asked for.
constexpr char kStaticTlsTunable[] = "glibc.rtld.optional_static_tls=65536";

const bool static_tls_room_asked = [] {
  const char* tunables = getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && strstr(tunables, "optional_static_tls") != nullptr) return true;
  std::string value = kStaticTlsTunable;
  if (tunables != nullptr && *tunables != 0) value = std::string(tunables) + ":" + value;
  setenv("GLIBC_TUNABLES", value.c_str(), 1);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<char*> argv;
  for (size_t at = 0; at < cmdline.size(); at += strlen(cmdline.c_str() + at) + 1) {
    argv.push_back(const_cast<char*>(cmdline.c_str() + at));
  }
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  return false;  // exec failed: jemalloc will be reported as missing
}();

struct Allocator {
  void* (*allocate)(size_t);
  void (*release)(void*);
};

Allocator load(const char* library, const char* allocate, const char* release) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return {nullptr, nullptr};
  return {reinterpret_cast<void* (*)(size_t)>(dlsym(handle, allocate)),
          reinterpret_cast<void (*)(void*)>(dlsym(handle, release))};
}

const Allocator& brimheap() {
  static const Allocator a = [] {
    tp::sim::set_heap_region_size(size_t{512} << 20);
    // Built before the first free: free expects the heap to exist.
    brimheap_free(brimheap_malloc(1));
    return Allocator{brimheap_malloc, brimheap_free};
  }();
  return a;
}

const Allocator& glibc() {
  static const Allocator a{malloc, free};
  return a;
}

const Allocator& jemalloc() {
  static const Allocator a = load("libjemalloc.so.2", "malloc", "free");
  return a;
}

const Allocator& mimalloc() {
  static const Allocator a = load("libmimalloc.so.2", "mi_malloc", "mi_free");
  return a;
}

constexpr size_t kLiveBlocks = 1024;
constexpr size_t kSteps = 1 << 16;

struct Step {
  uint32_t slot;
  uint32_t size;
};

// The same sequence for every allocator; each thread gets its own seed.
std::vector<Step> sequence(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> log_size(std::log(16.0), std::log(4096.0));
  std::vector<Step> steps(kSteps);
  for (Step& s : steps) {
    s.slot = static_cast<uint32_t>(rng() % kLiveBlocks);
    s.size = static_cast<uint32_t>(std::exp(log_size(rng)));
  }
  return steps;
}

void BM_MixedSizes(benchmark::State& state, const Allocator& (*which)()) {
  const Allocator& a = which();
  if (a.allocate == nullptr || a.release == nullptr) {
    state.SkipWithError("allocator library not found");
    return;
  }
  const std::vector<Step> steps = sequence(1234 + static_cast<uint32_t>(state.thread_index()));
  std::vector<void*> live(kLiveBlocks, nullptr);
  size_t next = 0;
  for (auto _ : state) {
    const Step& s = steps[next++ & (kSteps - 1)];
    a.release(live[s.slot]);
    auto* block = static_cast<char*>(a.allocate(s.size));
    *block = 1;
    live[s.slot] = block;
    benchmark::DoNotOptimize(block);
  }
  for (void* block : live) a.release(block);
}

void BM_SameSizePair(benchmark::State& state, const Allocator& (*which)()) {
  const Allocator& a = which();
  if (a.allocate == nullptr || a.release == nullptr) {
    state.SkipWithError("allocator library not found");
    return;
  }
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* block = a.allocate(size);
    benchmark::DoNotOptimize(block);
    a.release(block);
  }
}

#define TP_HEAP_BENCH(name, allocator)                                          \
  BENCHMARK_CAPTURE(BM_MixedSizes, name, allocator)->UseRealTime();             \
  BENCHMARK_CAPTURE(BM_MixedSizes, name, allocator)->Threads(4)->UseRealTime(); \
  BENCHMARK_CAPTURE(BM_MixedSizes, name, allocator)->Threads(16)->UseRealTime(); \
  BENCHMARK_CAPTURE(BM_SameSizePair, name, allocator)->Arg(64)->Arg(1024)

TP_HEAP_BENCH(brimheap, brimheap);
TP_HEAP_BENCH(glibc, glibc);
TP_HEAP_BENCH(jemalloc, jemalloc);
TP_HEAP_BENCH(mimalloc, mimalloc);

}  // namespace

TP_BENCHMARK_MAIN({
    {"BM_MixedSizes/brimheap/real_time", "BM_MixedSizes/glibc/real_time"},
    {"BM_MixedSizes/brimheap/real_time", "BM_MixedSizes/jemalloc/real_time"},
    {"BM_MixedSizes/brimheap/real_time", "BM_MixedSizes/mimalloc/real_time"},
    {"BM_MixedSizes/brimheap/real_time/threads:4", "BM_MixedSizes/glibc/real_time/threads:4"},
    {"BM_MixedSizes/brimheap/real_time/threads:4", "BM_MixedSizes/jemalloc/real_time/threads:4"},
    {"BM_MixedSizes/brimheap/real_time/threads:4", "BM_MixedSizes/mimalloc/real_time/threads:4"},
    {"BM_MixedSizes/brimheap/real_time/threads:16", "BM_MixedSizes/glibc/real_time/threads:16"},
    {"BM_MixedSizes/brimheap/real_time/threads:16", "BM_MixedSizes/jemalloc/real_time/threads:16"},
    {"BM_MixedSizes/brimheap/real_time/threads:16", "BM_MixedSizes/mimalloc/real_time/threads:16"},
    {"BM_MixedSizes/brimheap/real_time/threads:4", "BM_MixedSizes/brimheap/real_time"},
    {"BM_MixedSizes/brimheap/real_time/threads:16", "BM_MixedSizes/brimheap/real_time"},
    {"BM_SameSizePair/brimheap/64", "BM_SameSizePair/glibc/64"},
    {"BM_SameSizePair/brimheap/64", "BM_SameSizePair/jemalloc/64"},
    {"BM_SameSizePair/brimheap/64", "BM_SameSizePair/mimalloc/64"},
    {"BM_SameSizePair/brimheap/1024", "BM_SameSizePair/glibc/1024"},
    {"BM_SameSizePair/brimheap/1024", "BM_SameSizePair/jemalloc/1024"},
    {"BM_SameSizePair/brimheap/1024", "BM_SameSizePair/mimalloc/1024"},
})
