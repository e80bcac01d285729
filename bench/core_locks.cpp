// Core locks and element pools against what they stand in for.
//  - CoreMutex lock/unlock through its operations table over the kernel's
//    recursive mutex, vs std::mutex (the limit: one uncontended atomic
//    read-modify-write to lock and one to unlock); the null lock shows the
//    cost of the table call alone.
//  - CorePool alloc/free of a 32-byte element, locked and in lockless mode,
//    vs malloc/free of the same size: glibc's (the allocator of this process,
//    lock-free through its per-thread cache) and the domain's default heap
//    (what malloc is inside tidepool: one lock, owner tags, free history).
//    A locked pool pays two lock/unlock pairs per alloc/free pair, so against
//    glibc's thread cache its floor is about twice the std::mutex figure.
#include <cstdlib>
#include <mutex>

#include "bench/baselines.h"
#include "bench/ratio_report.h"
#include "core/core.h"

namespace {

constexpr uint32_t kElementBytes = 32;

void lock_unlock(benchmark::State& state, CoreMutex* lock) {
  for (auto _ : state) {
    lock->ops->Lock(lock->impl);
    benchmark::ClobberMemory();
    lock->ops->Unlock(lock->impl);
  }
}

void BM_CoreMutexLockUnlock(benchmark::State& state) {
  CoreMutex* lock = CoreMutex_Create(0, 0);
  lock_unlock(state, lock);
  CoreMutex_Delete(lock);
}
BENCHMARK(BM_CoreMutexLockUnlock);

void BM_NullLockLockUnlock(benchmark::State& state) {
  lock_unlock(state, CoreMutex_Create(CORE_MUTEX_TYPE_NULL, 0));
}
BENCHMARK(BM_NullLockLockUnlock);

BENCHMARK(tp::bench::BM_StdMutexLockUnlock)->Name("BM_StdMutexLockUnlock");

void pool_alloc_free(benchmark::State& state, uint32_t lockless) {
  CorePool pool;
  CorePool_InitAlloc(&pool, kElementBytes, 64);
  coremutex_lockless_mode_toggle(nullptr, nullptr, lockless);
  for (auto _ : state) {
    void* element = CorePool_Alloc(&pool);
    benchmark::DoNotOptimize(element);
    CorePool_Free(&pool, element);
  }
  coremutex_lockless_mode_toggle(nullptr, nullptr, 0);
}

void BM_CorePoolAllocFree(benchmark::State& state) {
  pool_alloc_free(state, 0);
}
BENCHMARK(BM_CorePoolAllocFree);

void BM_CorePoolAllocFreeLockless(benchmark::State& state) {
  pool_alloc_free(state, 1);
}
BENCHMARK(BM_CorePoolAllocFreeLockless);

void BM_MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* p = malloc(kElementBytes);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}
BENCHMARK(BM_MallocFree);

void BM_DomainHeapMallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* p = brimheap_malloc(kElementBytes);
    benchmark::DoNotOptimize(p);
    brimheap_free(p);
  }
}
BENCHMARK(BM_DomainHeapMallocFree);

}  // namespace

TP_BENCHMARK_MAIN({{"BM_CoreMutexLockUnlock", "BM_StdMutexLockUnlock"},
                   {"BM_NullLockLockUnlock", "BM_StdMutexLockUnlock"},
                   {"BM_CorePoolAllocFree", "BM_MallocFree"},
                   {"BM_CorePoolAllocFreeLockless", "BM_MallocFree"},
                   {"BM_CorePoolAllocFree", "BM_DomainHeapMallocFree"},
                   {"BM_CorePoolAllocFreeLockless", "BM_DomainHeapMallocFree"}})
