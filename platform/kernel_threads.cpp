// Kernel threads of the stand-in: small ids, recorded names, priorities and
// stacks, join and exit, thread-local keys and the callback loop threads.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/immortal.h"
#include "platform/sim/kernel.h"
#include "platform/thread_registry.h"
#include "platform/velo.h"

namespace tp::sim::internal {
namespace {

// Threads the domain can have at once (records of joined threads are reused).
constexpr size_t kMaxThreads = 4096;

// Every field starts at zero, so the table is zero-initialised statically
// (.bss): nothing fills it before main and a page is committed only once a
// thread's record lies in it.  The registry is never destroyed: threads may
// use it while the process ends.
struct Registry {
  std::mutex mu;
  // Records sit in a fixed array, so ThreadInfo pointers handed out keep their address after mu is
  // released, and a slot number can be worked out from the pointer.
  ThreadInfo records[kMaxThreads];  // guarded by mu while in_use changes
  bool in_use[kMaxThreads] = {};    // guarded by mu
  // One past the highest slot ever taken. It does not fall when a thread goes, so lookups scan
  // this far instead of through all 4096 slots.
  size_t high_water = 0;            // guarded by mu
  velo_thread_id next_id = 0;       // guarded by mu; 0 is skipped
  char fail_next_create[17] = {};   // guarded by mu
};
static_assert(std::is_trivially_destructible_v<Registry>);

constinit Registry g_registry;
std::atomic<uint32_t> g_hw_threads{4};

Registry& registry() { return g_registry; }

// Null until the trampoline binds the thread or current_thread() registers it.
thread_local ThreadInfo* tl_current = nullptr;

struct TlsKeys {
  std::mutex mu;
  bool used[VELO_TLS_KEYS] = {};                 // guarded by mu
  void (*destructor[VELO_TLS_KEYS])(void*) = {};  // guarded by mu
};
TlsKeys& tls_keys() { return immortal<TlsKeys>(); }

// Copies at most 16 bytes into a zeroed buffer, so a full 16-character name still ends in a NUL. A
// null source gives an empty name.
void copy_name(char (&dst)[17], const char* src) {
  std::memset(dst, 0, sizeof dst);
  if (src != nullptr) std::memcpy(dst, src, strnlen(src, 16));
}

// The caller must hold r.mu. A released slot keeps its old id, so in_use has to be tested before
// an id counts as a match.
ThreadInfo* find_locked(Registry& r, velo_thread_id id) {
  for (size_t i = 0; i < r.high_water; ++i) {
    if (r.in_use[i] && r.records[i].id == id) return &r.records[i];
  }
  return nullptr;
}

// A reused slot still holds the previous thread's data. Without this, a new thread could start
// with old thread-local values or an old exit status.
void reset(ThreadInfo& info) {
  info.id = 0;
  std::memset(info.name, 0, sizeof info.name);
  info.priority.store(128);
  info.stack_size = 0;
  info.stack_addr = nullptr;
  info.callback_thread = false;
  info.thread = pthread_t{};
  info.joinable = false;
  info.exit_status = 0;
  info.cancel_wait.store(false);
  std::memset(info.tls, 0, sizeof info.tls);
}

}  // namespace

// Takes the lowest free slot, or returns null when none is left. The id counter passes over 0 and
// ids still in use: if it stands at 5 while threads 5 and 6 are registered, the new thread gets 7
// and the counter moves on to 8.
ThreadInfo* register_thread(const char* name, uint16_t priority, uint32_t stack_size,
                            void* stack_addr) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  size_t slot = 0;
  while (slot < kMaxThreads && r.in_use[slot]) ++slot;
  if (slot == kMaxThreads) return nullptr;
  ThreadInfo& info = r.records[slot];
  reset(info);
  copy_name(info.name, name);
  info.priority.store(priority);
  info.stack_size = stack_size;
  info.stack_addr = stack_addr;
  while (r.next_id == 0 || find_locked(r, r.next_id) != nullptr) ++r.next_id;
  info.id = r.next_id++;
  r.in_use[slot] = true;
  r.high_water = std::max(r.high_water, slot + 1);
  return &info;
}

void bind_current_thread(ThreadInfo* info) { tl_current = info; }

// A thread that velo_thread_create did not make gets its record on its first call here, with its
// OS name, priority 128 and no stack. Its joinable flag stays false, so velo_thread_join refuses
// it.
ThreadInfo& current_thread() {
  if (tl_current == nullptr) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    ThreadInfo* info = register_thread(name, 128, 0, nullptr);
    // A full table is a broken invariant of the stand-in, not of the domain.
    if (info == nullptr) abort();
    info->thread = pthread_self();
    tl_current = info;
  }
  return *tl_current;
}

ThreadInfo* find_thread_info(velo_thread_id id) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return find_locked(r, id);
}

// Only frees the slot; the contents stay until the next register_thread resets them. A pointer
// kept from before may then describe another thread. An unknown id does nothing.
void unregister_thread(velo_thread_id id) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (ThreadInfo* info = find_locked(r, id)) r.in_use[info - r.records] = false;
}

// Fires once: a match clears the stored name. An empty stored name means no failure is armed, and
// a create under another name leaves the failure armed.
bool take_create_failure(const char* name) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (r.fail_next_create[0] == '\0' || strncmp(r.fail_next_create, name, 16) != 0) return false;
  r.fail_next_create[0] = '\0';
  return true;
}

// Makes one pass in key order. A value whose key has been deleted is cleared without a destructor
// call.
void run_tls_destructors(ThreadInfo& info) {
  TlsKeys& k = tls_keys();
  for (uint32_t key = 0; key < VELO_TLS_KEYS; ++key) {
    void* value = info.tls[key];
    if (value == nullptr) continue;
    void (*destructor)(void*) = nullptr;
    {
      // The lock covers only the table read. A destructor that creates or deletes a key takes the
      // same non-recursive mutex and would deadlock if it were still held.
      std::lock_guard lock(k.mu);
      if (k.used[key]) destructor = k.destructor[key];
    }
    // Cleared before the call, so a destructor that reads its own key sees null.
    info.tls[key] = nullptr;
    if (destructor != nullptr) destructor(value);
  }
}

}  // namespace tp::sim::internal

using tp::sim::internal::ThreadInfo;
using tp::sim::internal::current_thread;
using tp::sim::internal::find_thread_info;

namespace {

// Lives on the heap because velo_thread_create may return before the new thread has read it.
struct StartArgs {
  ThreadInfo* info;
  velo_thread_entry entry;
  void* arg;
};

void* thread_trampoline(void* raw) {
  auto* start = static_cast<StartArgs*>(raw);
  ThreadInfo* info = start->info;
  // Bound before anything can ask for the thread's id: the process allocator
  // does (its heap lock names its owner), and an unbound thread would get a
  // second record of its own.
  tp::sim::internal::bind_current_thread(info);
  velo_thread_entry entry = start->entry;
  void* arg = start->arg;
  delete start;
  entry(arg);
  // Reached when entry returns, with exit_status still 0 from reset(). velo_thread_exit runs the
  // destructors itself and ends the thread before this point.
  tp::sim::internal::run_tls_destructors(*info);
  return nullptr;
}

}  // namespace

// Bad arguments and an injected failure are turned away before registration, so they use up
// neither a slot nor an id.
int velo_thread_create(velo_thread_id* out_id, const velo_thread_attr* attr,
                       velo_thread_entry entry, void* arg) {
  if (out_id == nullptr || attr == nullptr || entry == nullptr || attr->priority > 255) return -1;
  // attr->name may fill all 16 bytes without a terminator; the 17th byte supplies it.
  char name[17] = {};
  std::memcpy(name, attr->name, 16);
  if (tp::sim::internal::take_create_failure(name)) return -1;

  ThreadInfo* info = tp::sim::internal::register_thread(name, attr->priority, attr->stack_size,
                                                        attr->stack_addr);
  if (info == nullptr) return -1;
  info->callback_thread = attr->callback_thread != 0;
  info->joinable = true;
  *out_id = info->id;

  pthread_attr_t pattr;
  pthread_attr_init(&pattr);
  // The host stack is at least kHostStackBytes. A smaller request shows up only in the record.
  pthread_attr_setstacksize(&pattr, std::max<size_t>(tp::sim::internal::kHostStackBytes,
                                                     attr->stack_size));
  auto* start = new StartArgs{info, entry, arg};
  // On success the trampoline owns and deletes start. On failure no thread will, so it is deleted
  // here and the record is released.
  const int rc = pthread_create(&info->thread, &pattr, thread_trampoline, start);
  pthread_attr_destroy(&pattr);
  if (rc != 0) {
    delete start;
    tp::sim::internal::unregister_thread(info->id);
    return -1;
  }
  // Linux allows 15 characters plus a NUL for a thread name, so the OS name may lose the 16th
  // character that the record keeps.
  char os_name[16] = {};
  std::memcpy(os_name, name, 15);
  pthread_setname_np(info->thread, os_name);
  return 0;
}

velo_thread_id velo_thread_get_id() { return current_thread().id; }

// Id 0 stands for the calling thread, which is registered first if it has no record yet. An
// unknown id gives -1.
int velo_thread_get_priority(velo_thread_id id) {
  ThreadInfo* info = id == 0 ? &current_thread() : find_thread_info(id);
  return info == nullptr ? -1 : info->priority.load();
}

int velo_thread_set_priority(velo_thread_id id, uint16_t priority) {
  ThreadInfo* info = id == 0 ? &current_thread() : find_thread_info(id);
  if (info == nullptr || priority > 255) return -1;
  return info->priority.exchange(priority);
}

// The status is read before the record is released, since a reused slot has its exit_status reset.
// A second join finds no record and returns -1.
int velo_thread_join(velo_thread_id id, int* status) {
  ThreadInfo* info = find_thread_info(id);
  if (info == nullptr || !info->joinable || id == current_thread().id) return -1;
  if (pthread_join(info->thread, nullptr) != 0) return -1;
  if (status != nullptr) *status = info->exit_status;
  tp::sim::internal::unregister_thread(id);
  return 0;
}

void velo_thread_exit(int status) {
  ThreadInfo& info = current_thread();
  info.exit_status = status;
  tp::sim::internal::run_tls_destructors(info);
  pthread_exit(nullptr);
}

int velo_thread_get_name(velo_thread_id id, char* buf, size_t len) {
  ThreadInfo* info = id == 0 ? &current_thread() : find_thread_info(id);
  if (info == nullptr || buf == nullptr || len == 0) return -1;
  strlcpy(buf, info->name, len);
  return 0;
}

uint32_t velo_hw_thread_count() { return tp::sim::internal::g_hw_threads; }

// Hands out the lowest free key. When none is free it returns VELO_TLS_NO_KEY and leaves *out_key
// untouched.
int velo_tls_create_key(velo_tls_key* out_key, void (*destructor)(void*)) {
  auto& k = tp::sim::internal::tls_keys();
  std::lock_guard lock(k.mu);
  for (uint32_t key = 0; key < VELO_TLS_KEYS; ++key) {
    if (!k.used[key]) {
      k.used[key] = true;
      k.destructor[key] = destructor;
      *out_key = key;
      return 0;
    }
  }
  return VELO_TLS_NO_KEY;
}

int velo_tls_delete_key(velo_tls_key key) {
  auto& k = tp::sim::internal::tls_keys();
  std::lock_guard lock(k.mu);
  if (key >= VELO_TLS_KEYS || !k.used[key]) return -1;
  k.used[key] = false;
  k.destructor[key] = nullptr;
  return 0;
}

int velo_tls_set(velo_tls_key key, void* value) {
  if (key >= VELO_TLS_KEYS) return -1;
  current_thread().tls[key] = value;
  return 0;
}

void* velo_tls_get(velo_tls_key key) {
  return key < VELO_TLS_KEYS ? current_thread().tls[key] : nullptr;
}

namespace tp::sim {

bool find_thread(velo_thread_id id, ThreadRecord* out) {
  ThreadInfo* info = find_thread_info(id);
  if (info == nullptr) return false;
  out->id = info->id;
  std::memcpy(out->name, info->name, sizeof out->name);
  out->priority = info->priority.load();
  out->stack_size = info->stack_size;
  out->stack_addr = info->stack_addr;
  out->callback_thread = info->callback_thread;
  return true;
}

// If several threads share the name, the one in the highest slot wins. The id is carried out of
// the locked block because find_thread takes the same mutex.
bool find_thread_by_name(const char* name, ThreadRecord* out) {
  auto& r = internal::registry();
  velo_thread_id id = 0;
  {
    std::lock_guard lock(r.mu);
    for (size_t i = 0; i < r.high_water; ++i) {
      if (r.in_use[i] && strncmp(r.records[i].name, name, 16) == 0) id = r.records[i].id;
    }
  }
  return id != 0 && find_thread(id, out);
}

// A null or empty name disarms a pending failure.
void fail_next_thread_create(const char* name) {
  auto& r = internal::registry();
  std::lock_guard lock(r.mu);
  internal::copy_name(r.fail_next_create, name);
}

void set_next_thread_id(velo_thread_id id) {
  auto& r = internal::registry();
  std::lock_guard lock(r.mu);
  r.next_id = id;
}

void set_hw_thread_count(uint32_t count) { internal::g_hw_threads.store(count); }

// The keys stay taken afterwards. With one key already in use it returns VELO_TLS_KEYS - 1.
uint32_t exhaust_tls_keys() {
  uint32_t taken = 0;
  velo_tls_key key;
  while (velo_tls_create_key(&key, nullptr) == 0) ++taken;
  return taken;
}

}  // namespace tp::sim
