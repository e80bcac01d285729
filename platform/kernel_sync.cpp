// Kernel mutexes, signal objects, futex and compare-and-set over host futexes.
//
// Every field is accessed through __atomic builtins so that a zero-filled
// object is valid and the 16-byte mutex can live in shared memory.  The
// mutex's state word is the futex: 0 free, 1 held, 2 held with waiters.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/futex.h"
#include "platform/thread_registry.h"
#include "platform/velo.h"

namespace tp::sim::internal {

void futex_wait(uint32_t* word, uint32_t expected, const timespec* timeout) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

int futex_wake(uint32_t* word, int count) {
  return static_cast<int>(syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0));
}

}  // namespace tp::sim::internal

namespace {

using tp::sim::internal::futex_wait;
using tp::sim::internal::futex_wake;

uint32_t load(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

// The caller's id, cached in a constant-initialised slot: no guard, no
// wrapper call, one TLS load on every lock and unlock.
thread_local velo_thread_id tl_self_id __attribute__((tls_model("initial-exec"))) = 0;

velo_thread_id self_id() {
  if (tl_self_id == 0) [[unlikely]] tl_self_id = velo_thread_get_id();
  return tl_self_id;
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ volatile("yield" ::: "memory");
#endif
}

// Polls a held word before parking: most holders leave within a few hundred
// cycles, far less than a futex sleep and wake.  Bounded, so a holder that
// was preempted costs the waiter a few microseconds, not a time slice.  A
// spinner that takes the word at 1 while others sleep is safe: a woken
// sleeper finds it held, sets it back to 2 and sleeps again.
constexpr int kSpinRounds = 100;

bool spin_then_take(uint32_t* state) {
  for (int round = 0; round < kSpinRounds; ++round) {
    uint32_t seen = __atomic_load_n(state, __ATOMIC_RELAXED);
    if (seen == 0 &&
        __atomic_compare_exchange_n(state, &seen, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      return true;
    }
    cpu_relax();
  }
  return false;
}

// Takes the futex word from 0 to 1, or waits with it at 2.
void lock_state(uint32_t* state) {
  uint32_t expected = 0;
  if (__atomic_compare_exchange_n(state, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    return;
  }
  if (spin_then_take(state)) return;
  while (__atomic_exchange_n(state, 2, __ATOMIC_ACQUIRE) != 0) futex_wait(state, 2);
}

void unlock_state(uint32_t* state) {
  if (__atomic_exchange_n(state, 0, __ATOMIC_RELEASE) == 2) futex_wake(state, 1);
}

}  // namespace

void velo_mutex_init(velo_mutex* m) {
  __atomic_store_n(&m->owner, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&m->count, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&m->state, 0, __ATOMIC_RELEASE);
}

void velo_mutex_destroy(velo_mutex* m) {
  // Destroying a held mutex is allowed: nothing is left to release.
  __atomic_store_n(&m->owner, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&m->count, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&m->state, 0, __ATOMIC_RELEASE);
}

void velo_rmutex_lock(velo_mutex* m) {
  const velo_thread_id self = self_id();
  if (__atomic_load_n(&m->owner, __ATOMIC_RELAXED) == self) {
    __atomic_store_n(&m->count, __atomic_load_n(&m->count, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    return;
  }
  lock_state(&m->state);
  __atomic_store_n(&m->owner, self, __ATOMIC_RELAXED);
  __atomic_store_n(&m->count, 1, __ATOMIC_RELAXED);
}

int velo_rmutex_try_lock(velo_mutex* m) {
  const velo_thread_id self = self_id();
  if (__atomic_load_n(&m->owner, __ATOMIC_RELAXED) == self) {
    __atomic_store_n(&m->count, __atomic_load_n(&m->count, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    return 0;
  }
  uint32_t expected = 0;
  if (!__atomic_compare_exchange_n(&m->state, &expected, 1, false, __ATOMIC_ACQUIRE,
                                   __ATOMIC_RELAXED)) {
    return -1;
  }
  __atomic_store_n(&m->owner, self, __ATOMIC_RELAXED);
  __atomic_store_n(&m->count, 1, __ATOMIC_RELAXED);
  return 0;
}

void velo_rmutex_unlock(velo_mutex* m) {
  if (__atomic_load_n(&m->owner, __ATOMIC_RELAXED) != self_id()) return;
  const uint32_t count = __atomic_load_n(&m->count, __ATOMIC_RELAXED);
  if (count > 1) {
    __atomic_store_n(&m->count, count - 1, __ATOMIC_RELAXED);
    return;
  }
  __atomic_store_n(&m->count, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&m->owner, 0, __ATOMIC_RELAXED);
  unlock_state(&m->state);
}

// The plain calls share the object and its owner bookkeeping, so a mutex
// locked one way may be unlocked the other.
void velo_mutex_lock(velo_mutex* m) { velo_rmutex_lock(m); }
void velo_mutex_unlock(velo_mutex* m) { velo_rmutex_unlock(m); }

void velo_signal_init(velo_signal* s) {
  __atomic_store_n(&s->waiters, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&s->bits, 0, __ATOMIC_RELEASE);
}

void velo_signal_destroy(velo_signal* s) { velo_signal_init(s); }

void velo_signal_set(velo_signal* s, uint32_t mask) {
  __atomic_fetch_or(&s->bits, mask, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&s->waiters, __ATOMIC_SEQ_CST) != 0) futex_wake(&s->bits, INT32_MAX);
}

uint32_t velo_signal_clear(velo_signal* s, uint32_t mask) {
  return __atomic_fetch_and(&s->bits, ~mask, __ATOMIC_SEQ_CST);
}

uint32_t velo_signal_get(const velo_signal* s) { return load(&s->bits); }

namespace {

bool satisfied(uint32_t bits, uint32_t mask, uint32_t mode) {
  return mode == VELO_SIGNAL_ALL ? (bits & mask) == mask : (bits & mask) != 0;
}

// One wait step: sleeps unless the bits moved since `seen`.  The waiter count
// is raised before the futex call so a setter that changes the bits after our
// load either sees it and wakes us, or changed the word we compare against.
void wait_step(velo_signal* s, uint32_t seen, const timespec* timeout) {
  __atomic_fetch_add(&s->waiters, 1, __ATOMIC_SEQ_CST);
  futex_wait(&s->bits, seen, timeout);
  __atomic_fetch_sub(&s->waiters, 1, __ATOMIC_SEQ_CST);
}

}  // namespace

uint32_t velo_signal_wait(velo_signal* s, uint32_t mask, uint32_t mode) {
  for (;;) {
    const uint32_t bits = __atomic_load_n(&s->bits, __ATOMIC_SEQ_CST);
    if (satisfied(bits, mask, mode)) return bits;
    wait_step(s, bits, nullptr);
  }
}

int velo_signal_wait_cancellable(velo_signal* s, uint32_t mask, uint32_t mode, uint32_t* bits) {
  auto& self = tp::sim::internal::current_thread();
  // A cancel cannot wake a futex it does not know of, so the wait re-checks
  // the flag every 2 ms; cancelled waits are rare (a cancelled sleep).
  const timespec recheck{0, 2'000'000};
  for (;;) {
    if (self.cancel_wait.exchange(false)) return VELO_WAIT_CANCELLED;
    const uint32_t now = __atomic_load_n(&s->bits, __ATOMIC_SEQ_CST);
    if (satisfied(now, mask, mode)) {
      if (bits != nullptr) *bits = now;
      return 0;
    }
    wait_step(s, now, &recheck);
  }
}

int velo_thread_cancel_wait(velo_thread_id id) {
  auto* info = tp::sim::internal::find_thread_info(id);
  if (info == nullptr) return -1;
  info->cancel_wait.store(true);
  return 0;
}

int velo_futex_wait(uint32_t* addr, uint32_t expected) {
  futex_wait(addr, expected);
  return 0;
}

int velo_futex_wake(uint32_t* addr, uint32_t count) {
  return futex_wake(addr, count >= 0xFFFF ? INT32_MAX : static_cast<int>(count));
}

int velo_atomic_compare_and_set(uint32_t* addr, uint32_t old_value, uint32_t new_value) {
  return __atomic_compare_exchange_n(addr, &old_value, new_value, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST)
             ? 1
             : 0;
}
