// velo kernel API, as the protection domain calls it.
//
// On the target these calls enter the velo real-time kernel; here they are
// served by the platform stand-in over POSIX threads and futexes.  Every call
// may be made from any thread of the domain unless its comment says otherwise.
// Objects (mutexes, signal objects) are valid when all their bytes are zero, so
// static objects need no initialisation call.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- threads

using velo_thread_id = uint32_t;

// Value of velo_thread_attr::affinity that lets a thread run on any hardware
// thread.
inline constexpr uint32_t VELO_AFFINITY_ANY = 0xFFFEFF00u;

// Attribute record of a kernel thread.  The stack is recorded as given; the
// stand-in runs every thread on a host stack of at least 256 KiB because the
// small stacks of the target cannot run host library code.
struct velo_thread_attr {
  char name[16];       // not necessarily terminated when all 16 bytes are used
  uint8_t reserved0;
  uint8_t reserved1;
  uint16_t priority;   // 0..255, lower is more urgent; recorded, not applied
  uint32_t affinity;   // VELO_AFFINITY_ANY
  uint32_t stack_size;
  void* stack_addr;
  uint16_t callback_thread;  // 1: the thread runs the kernel's callback loop
};

using velo_thread_entry = void (*)(void* arg);

// Result of a kernel call that succeeded.
inline constexpr int VELO_EOK = 0;

// Creates a kernel thread running entry(arg).  *out_id is written before the
// thread runs.  Returns 0, or -1 when the attributes are refused.
int velo_thread_create(velo_thread_id* out_id, const velo_thread_attr* attr,
                       velo_thread_entry entry, void* arg);

// Creates a thread that runs the kernel's callback loop: it takes posted
// (function, argument) items in order and runs them; a null function ends it.
int velo_callback_thread_create(velo_thread_id* out_id, const velo_thread_attr* attr);

// A kernel callback record: a function and its argument, handed to a root
// domain driver that later calls the function on one of the domain's
// callback threads.  The function's signature is the driver's contract (a
// listener's call record also receives the delivered bytes and their
// length); the record only carries it.
using velo_callback_fn = void (*)();
struct velo_callback_record {
  velo_callback_fn function;
  void* argument;
};
#if UINTPTR_MAX == UINT32_MAX
static_assert(sizeof(velo_callback_record) == 8);
#endif

// Id of the calling thread: a small number (ids are logged as "%03x").
velo_thread_id velo_thread_get_id();
// Id of the protection domain's process.
int velo_getpid();

// Priority of a thread as last set (0 id: the caller).  -1 for an unknown id.
int velo_thread_get_priority(velo_thread_id id);
// Records a new priority; returns the previous one, or -1 for an unknown id.
int velo_thread_set_priority(velo_thread_id id, uint16_t priority);

// Waits for a kernel thread to end.  Returns 0 and its exit status, or -1.
int velo_thread_join(velo_thread_id id, int* status);
// Ends the calling kernel thread.
[[noreturn]] void velo_thread_exit(int status);

// Copies the thread's 16-byte name, terminated, into buf (at most len bytes).
// Returns 0, or -1 for an unknown id.  Id 0 names the caller.
int velo_thread_get_name(velo_thread_id id, char* buf, size_t len);

// Number of hardware threads the kernel schedules on.
uint32_t velo_hw_thread_count();

// ---------------------------------------------------------------- mutexes

// A recursive kernel mutex.  16 bytes: it also lives in memory shared with the
// root domain.  Zero-filled is unlocked.
struct velo_mutex {
  uint32_t state;  // 0 free, 1 held, 2 held with waiters (futex word)
  uint32_t owner;  // velo_thread_id of the holder
  uint32_t count;  // recursion depth of the holder
  uint32_t reserved;
};
static_assert(sizeof(velo_mutex) == 16);

void velo_mutex_init(velo_mutex* m);
// Destroying is allowed while the caller holds the mutex.
void velo_mutex_destroy(velo_mutex* m);
// Recursive lock: the holder may lock again; each lock needs one unlock.
void velo_rmutex_lock(velo_mutex* m);
// Returns 0 when the lock was taken, -1 when another thread holds it.
int velo_rmutex_try_lock(velo_mutex* m);
void velo_rmutex_unlock(velo_mutex* m);
// Plain lock and unlock: the same object, without recursion.
void velo_mutex_lock(velo_mutex* m);
void velo_mutex_unlock(velo_mutex* m);

namespace tp {
// Holds a kernel mutex for a scope, with the given lock and unlock calls.
template <void (*Lock)(velo_mutex*), void (*Unlock)(velo_mutex*)>
class ScopedVeloMutex {
 public:
  explicit ScopedVeloMutex(velo_mutex* mutex) : mutex_(mutex) { Lock(mutex_); }
  ~ScopedVeloMutex() { Unlock(mutex_); }
  ScopedVeloMutex(const ScopedVeloMutex&) = delete;
  ScopedVeloMutex& operator=(const ScopedVeloMutex&) = delete;

 private:
  velo_mutex* mutex_;
};
// Plain and recursive.
using VeloLock = ScopedVeloMutex<velo_mutex_lock, velo_mutex_unlock>;
using VeloRLock = ScopedVeloMutex<velo_rmutex_lock, velo_rmutex_unlock>;
}  // namespace tp

// ---------------------------------------------------------------- signals

// A kernel signal object: 32 event bits that threads wait on.
struct velo_signal {
  uint32_t bits;
  uint32_t waiters;
};

inline constexpr uint32_t VELO_SIGNAL_ANY = 0;
inline constexpr uint32_t VELO_SIGNAL_ALL = 1;
// Result of a cancellable wait that the kernel cancelled.
inline constexpr int VELO_WAIT_CANCELLED = 37;

void velo_signal_init(velo_signal* s);
void velo_signal_destroy(velo_signal* s);
void velo_signal_set(velo_signal* s, uint32_t mask);
// Clears mask; returns the bits as they were before.
uint32_t velo_signal_clear(velo_signal* s, uint32_t mask);
// Blocks until any (VELO_SIGNAL_ANY) or all (VELO_SIGNAL_ALL) bits of mask are
// set; returns the whole bit word, leaving the bits set.
uint32_t velo_signal_wait(velo_signal* s, uint32_t mask, uint32_t mode);
// As velo_signal_wait, but velo_thread_cancel_wait() on the waiting thread ends
// it early: returns 0 with *bits set, or VELO_WAIT_CANCELLED.
int velo_signal_wait_cancellable(velo_signal* s, uint32_t mask, uint32_t mode, uint32_t* bits);
uint32_t velo_signal_get(const velo_signal* s);
// Cancels the cancellable wait the thread is in, or its next one.
int velo_thread_cancel_wait(velo_thread_id id);

// ---------------------------------------------------------------- futex, atomics

// Blocks while *addr == expected.  Returns 0 when woken or the value differed.
int velo_futex_wait(uint32_t* addr, uint32_t expected);
// Wakes up to count waiters (0xFFFF: all).  Returns the number woken.
int velo_futex_wake(uint32_t* addr, uint32_t count);
// Stores new_value when *addr == old_value; returns 1 when it stored, else 0.
int velo_atomic_compare_and_set(uint32_t* addr, uint32_t old_value, uint32_t new_value);

// ---------------------------------------------------------------- thread-local keys

inline constexpr uint32_t VELO_TLS_KEYS = 64;
// Result of velo_tls_create_key when all keys are taken.
inline constexpr int VELO_TLS_NO_KEY = 23;

using velo_tls_key = uint32_t;
// The destructor runs at the end of a thread for a non-null value.
int velo_tls_create_key(velo_tls_key* out_key, void (*destructor)(void*));
int velo_tls_set(velo_tls_key key, void* value);
// The calling thread's value, or null when unset.
void* velo_tls_get(velo_tls_key key);
int velo_tls_delete_key(velo_tls_key key);

// ---------------------------------------------------------------- time

// Ticks of the 19.2 MHz system counter.
inline constexpr uint64_t VELO_TICKS_PER_SECOND = 19200000;
uint64_t velo_timer_get_ticks();

// ---------------------------------------------------------------- ending the domain

// Both end the whole protection domain and never return: they print one line,
// let the registered observers report (the error device prints the crash
// record) and end the process with their own status.
[[noreturn]] void velo_raise_error(uint32_t code);
[[noreturn]] void velo_exit(int status);

// The kernel's context query: zero or non-zero.
int velo_sysquery7();

// The kernel's debug output (printf format).
void velo_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------- memory

// The runtime's break allocator: the start of the heap region, whose first
// word holds the region's size in bytes, or (void*)-1.  A zero argument only
// asks; a non-zero one hands the region out.
void* sys_sbrk(intptr_t increment);

using velo_mem_pool = int;
using velo_mem_region = int;

inline constexpr uint64_t VELO_PHYS_ANY = ~uint64_t{0};

enum velo_region_type : uint32_t {
  VELO_REGION_FRESH = 0,     // new memory from the pool
  VELO_REGION_PHYSICAL = 1,  // the given physical range
  VELO_REGION_VIRTUAL = 4,   // a virtual range only, mapped later
};

struct velo_mem_region_attr {
  uint32_t type;          // velo_region_type
  uint32_t cache_attr;    // bits 0-3 cache attribute, bit 4 set when given
  uint32_t permission;    // 0..7
  uint64_t physical_page; // physical address >> 12, when given
  uintptr_t virtual_addr; // filled by the kernel
  uint64_t physical_addr; // filled by the kernel
  uint32_t size;          // filled by the kernel
};

// Attaches to a physical pool by name ("DEFAULT_PHYSPOOL", "HWIO_POOL").
int velo_mem_pool_attach(const char* name, velo_mem_pool* out);
// The kernel's default attributes for a new region.
void velo_mem_region_attr_init(velo_mem_region_attr* attr);
int velo_mem_region_create(velo_mem_region* out, uint32_t size, velo_mem_pool pool,
                           const velo_mem_region_attr* attr);
int velo_mem_region_get_attr(velo_mem_region region, velo_mem_region_attr* attr);
int velo_mem_region_close(velo_mem_region region);
// Finds a mapping of the physical range; 0 and its virtual address and
// attributes when found, -1 when not.
int velo_mem_mapping_query(uint64_t physical_addr, uint32_t size, uintptr_t* virtual_addr,
                           uint32_t* cache_attr, uint32_t* permission);
int velo_mem_mapping_create(uintptr_t virtual_addr, uint64_t physical_addr, uint32_t size,
                            uint32_t cache_attr, uint32_t permission);
int velo_mem_mapping_delete(uintptr_t virtual_addr, uint32_t size);

// ---------------------------------------------------------------- identity

// Chip identity: high half family, low half part.
uint32_t velo_chip_id();
// Chip version: major byte in bits 8-15, minor byte in bits 0-7.
uint32_t velo_chip_version();
// Platform word: type in bits 24-31, subtype in bits 16-23, version in bits 0-15.
uint32_t velo_platform_info();

// ---------------------------------------------------------------- strings

// Copies min(dst_size, src_size) bytes; returns the number copied.
size_t memscpy(void* dst, size_t dst_size, const void* src, size_t src_size);
// Copies a terminated string into size bytes; returns strlen(src).
size_t strlcpy(char* dst, const char* src, size_t size);
// Appends a terminated string to the string in dst, whose buffer holds size
// bytes; the result stays terminated and nothing is written past size.
// Returns the length the whole string would have had: strlen(dst) + strlen(src),
// or size + strlen(src) when dst holds no terminator within size (then
// nothing is written).
size_t strlcat(char* dst, const char* src, size_t size);
