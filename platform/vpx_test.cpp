/*
 * Runs real threads through the POSIX layer and checks what their creator, the hooks and the
 * kernel-side registry each see. The hooks count into globals, and every created thread is joined
 * before the counts are read, so no further waiting is needed. The refusal cases expect an errno
 * value as the return value and start no thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/sim/kernel.h"

namespace {

std::atomic<int> g_started{0};
std::atomic<int> g_exited{0};
char g_start_name[17];

// Points at the creator's own handle variable, so the new thread can compare what is stored there
// with pthread_self().
struct Probe {
  pthread_t* out;
  bool saw_own_handle = false;
};

void* check_own_handle(void* raw) {
  auto* probe = static_cast<Probe*>(raw);
  probe->saw_own_handle = pthread_equal(*probe->out, pthread_self()) != 0;
  return nullptr;
}

TEST(Vpx, HandleIsStoredBeforeTheThreadRunsAndHooksAdoptIt) {
  vpx_set_thread_hooks(
      [](void*, size_t, const char* name) {
        // Copies 16 bytes into a zeroed 17-byte global, so the last byte still terminates the
        // name.
        std::memcpy(g_start_name, name, 16);
        ++g_started;
      },
      [] { ++g_exited; });
  vpx_thread_attr attr;
  vpx_thread_attr_init(&attr);
  std::memcpy(attr.name, "worker", 6);
  attr.priority = 204;
  pthread_t thread;
  Probe probe{&thread};
  ASSERT_EQ(vpx_thread_create(&thread, &attr, check_own_handle, &probe), 0);
  ASSERT_EQ(vpx_thread_join(thread, nullptr), 0);
  EXPECT_TRUE(probe.saw_own_handle);
  EXPECT_EQ(g_started.load(), 1);
  EXPECT_EQ(g_exited.load(), 1);
  EXPECT_STREQ(g_start_name, "worker");

  attr.no_adopt = true;
  ASSERT_EQ(vpx_thread_create(&thread, &attr, check_own_handle, &probe), 0);
  ASSERT_EQ(vpx_thread_join(thread, nullptr), 0);
  // The count stays at 1 from the first thread, as the trampoline skips the start hook for this
  // one.
  EXPECT_EQ(g_started.load(), 1) << "no_adopt threads get no hook";
}

TEST(Vpx, RefusesPriorityAbove255InjectedFailuresAndSemaphoresAbove30) {
  vpx_thread_attr attr;
  vpx_thread_attr_init(&attr);
  attr.priority = 256;
  pthread_t thread;
  // A null probe is enough, since the priority check returns before entry could run.
  EXPECT_EQ(vpx_thread_create(&thread, &attr, check_own_handle, nullptr), EINVAL);
  attr.priority = 255;
  std::memcpy(attr.name, "doomed", 6);
  tp::sim::fail_next_thread_create("doomed");
  EXPECT_EQ(vpx_thread_create(&thread, &attr, check_own_handle, nullptr), EAGAIN)
      << "an injected creation failure reaches the POSIX layer too";
  sem_t sem;
  EXPECT_EQ(vpx_sem_init(&sem, 31), EINVAL);
  ASSERT_EQ(vpx_sem_init(&sem, 30), 0);
  sem_destroy(&sem);
}

TEST(Vpx, RegisterSelfRenamesTheCallingThread) {
  vpx_thread_attr attr;
  vpx_thread_attr_init(&attr);
  std::memcpy(attr.name, "BRIM0", 5);
  // Any address will do, because it is only recorded and never used as a stack.
  attr.stack_addr = reinterpret_cast<void*>(0xDEADBEEF);
  ASSERT_EQ(vpx_register_self(&attr), 0);
  char name[17];
  velo_thread_get_name(0, name, sizeof name);
  EXPECT_STREQ(name, "BRIM0");
  tp::sim::ThreadRecord record{};
  ASSERT_TRUE(tp::sim::find_thread(velo_thread_get_id(), &record));
  // The 16384 comes from vpx_thread_attr_init, as the test leaves stack_size alone.
  EXPECT_EQ(record.stack_size, 16384u);
}

}  // namespace
