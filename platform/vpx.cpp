// The POSIX thread layer: threads with the layer's attributes, registered as
// kernel threads, with the task layer's start and exit hooks.
#include "platform/vpx.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sched.h>
#include <cstring>

#include "platform/thread_registry.h"

namespace {

// Both hooks are looked up when a thread starts or ends, not when it is created, so replacing them
// also affects threads that are already running: a thread adopted earlier ends with the exit hook
// installed at that time.
std::atomic<vpx_start_hook> g_on_start{nullptr};
std::atomic<vpx_exit_hook> g_on_exit{nullptr};

// Heap block handed from the creator to the new thread, which frees it. The creator frees it only
// when pthread_create fails. The attributes are copied in, so the caller's own need not outlive
// the create call.
struct StartArgs {
  tp::sim::internal::ThreadInfo* info;
  vpx_thread_attr attr;
  void* (*entry)(void*);
  void* arg;
  // The creator stores the thread id in the caller's location before this
  // opens, so the new thread never runs ahead of its own handle.
  std::atomic<uint32_t> gate{0};
};

// True from just before the start hook until the exit hook is due, so a thread that had no start
// hook gets no exit hook.
thread_local bool tl_adopted = false;

void run_exit_hook() {
  if (!tl_adopted) return;
  // Cleared before the call, so a hook that itself ends the thread through vpx_thread_exit is not
  // entered twice.
  tl_adopted = false;
  if (vpx_exit_hook hook = g_on_exit.load()) hook();
}

void* vpx_trampoline(void* raw) {
  auto* start = static_cast<StartArgs*>(raw);
  // The acquire pairs with the creator's release store, which makes info->thread and the caller's
  // handle visible here.
  while (start->gate.load(std::memory_order_acquire) == 0) {
    sched_yield();
  }
  tp::sim::internal::bind_current_thread(start->info);
  // Copied out before the block is freed, because entry may leave through vpx_thread_exit and
  // never return here.
  const vpx_thread_attr attr = start->attr;
  void* (*entry)(void*) = start->entry;
  void* arg = start->arg;
  delete start;
  if (!attr.no_adopt) {
    if (vpx_start_hook hook = g_on_start.load()) {
      tl_adopted = true;
      hook(attr.stack_addr, attr.stack_size, attr.name);
    }
  }
  void* value = entry(arg);
  run_exit_hook();
  tp::sim::internal::run_tls_destructors(*tp::sim::internal::find_thread_info(velo_thread_get_id()));
  return value;
}

}  // namespace

void vpx_thread_attr_init(vpx_thread_attr* attr) {
  std::memset(attr, 0, sizeof *attr);
  attr->stack_size = 16384;
  attr->priority = 128;
  attr->option = 3;
  attr->mask = ~0u;
}

int vpx_thread_create(pthread_t* out, const vpx_thread_attr* attr, void* (*entry)(void*),
                      void* arg) {
  if (out == nullptr || attr == nullptr || entry == nullptr) return EINVAL;
  if (attr->priority > 255) return EINVAL;
  // The 17th byte terminates a name that fills all 16 characters.
  char name[17] = {};
  std::memcpy(name, attr->name, 16);
  if (tp::sim::internal::take_create_failure(name)) return EAGAIN;
  auto* info = tp::sim::internal::register_thread(name, static_cast<uint16_t>(attr->priority),
                                                  static_cast<uint32_t>(attr->stack_size),
                                                  attr->stack_addr);
  if (info == nullptr) return EAGAIN;
  auto* start = new StartArgs{info, *attr, entry, arg};
  pthread_attr_t pattr;
  pthread_attr_init(&pattr);
  // A default request of 16384 bytes is raised to the host minimum, while the registry keeps
  // 16384.
  pthread_attr_setstacksize(&pattr,
                            std::max(tp::sim::internal::kHostStackBytes, attr->stack_size));
  const int rc = pthread_create(out, &pattr, vpx_trampoline, start);
  pthread_attr_destroy(&pattr);
  if (rc != 0) {
    delete start;
    tp::sim::internal::unregister_thread(info->id);
    return rc;
  }
  info->thread = *out;
  char os_name[16] = {};
  // Linux accepts at most 15 characters plus the terminator and refuses longer names, so the
  // sixteenth is dropped here.
  std::memcpy(os_name, name, 15);
  pthread_setname_np(*out, os_name);
  // Must stay last: once the gate opens the new thread may free start at any moment.
  start->gate.store(1, std::memory_order_release);
  return 0;
}

int vpx_thread_join(pthread_t thread, void** value) { return pthread_join(thread, value); }

void vpx_thread_exit(void* value) {
  // pthread_exit never returns to the trampoline, so its two clean-up steps are repeated here in
  // the same order, hook first.
  run_exit_hook();
  tp::sim::internal::run_tls_destructors(tp::sim::internal::current_thread());
  pthread_exit(value);
}

pthread_t vpx_thread_self() { return pthread_self(); }

int vpx_register_self(const vpx_thread_attr* attr) {
  if (attr == nullptr) return EINVAL;
  auto& info = tp::sim::internal::current_thread();
  std::memset(info.name, 0, sizeof info.name);
  std::memcpy(info.name, attr->name, 16);
  // Clamped, not refused: 300 is recorded as 255, where vpx_thread_create would return EINVAL.
  info.priority.store(static_cast<uint16_t>(std::min<uint32_t>(attr->priority, 255)));
  info.stack_size = static_cast<uint32_t>(attr->stack_size);
  info.stack_addr = attr->stack_addr;
  return 0;
}

void vpx_set_thread_hooks(vpx_start_hook on_start, vpx_exit_hook on_exit) {
  g_on_start.store(on_start);
  g_on_exit.store(on_exit);
}

int vpx_sem_init(sem_t* sem, unsigned value) {
  if (sem == nullptr || value > VPX_SEM_VALUE_MAX) return EINVAL;
  return sem_init(sem, 0, value) == 0 ? 0 : errno;
}
