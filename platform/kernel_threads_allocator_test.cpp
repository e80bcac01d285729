// Kernel threads under the process allocator, whose heap lock asks for the
// caller's thread id: a thread that allocates or frees before the stand-in
// has bound it to its record would be given a second one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/kernel.h"
#include "platform/testing/wait_until.h"

#if !TP_MALLOC_INTERPOSED
// Sanitizer builds keep the sanitizer's allocator.  In the process
// allocator's place, new and delete ask for the caller's thread id first.
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
  (void)velo_thread_get_id();
  return std::malloc(bytes == 0 ? 1 : bytes);
}
void* operator new(size_t bytes) {
  if (void* p = operator new(bytes, std::nothrow)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t bytes) { return operator new(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t& tag) noexcept {
  return operator new(bytes, tag);
}
void operator delete(void* p) noexcept {
  (void)velo_thread_get_id();
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
#endif

namespace {

void note_own_id(void* seen) {
  static_cast<std::atomic<velo_thread_id>*>(seen)->store(velo_thread_get_id());
}

TEST(KernelThreadsUnderTheProcessAllocator, EachCreatedThreadHasExactlyOneRecord) {
  constexpr velo_thread_id kFirstId = 0x5000;
  constexpr size_t kThreads = 8;
  (void)velo_thread_get_id();  // the test's own record, made before the ids are counted
  tp::sim::set_next_thread_id(kFirstId);

  velo_thread_attr attr{};
  std::memcpy(attr.name, "one_record", sizeof "one_record");
  attr.priority = 100;
  attr.affinity = VELO_AFFINITY_ANY;
  attr.stack_size = 4096;
  std::atomic<velo_thread_id> seen[kThreads] = {};
  std::vector<velo_thread_id> made;
  for (auto& slot : seen) {
    velo_thread_id id = 0;
    ASSERT_EQ(velo_thread_create(&id, &attr, note_own_id, &slot), 0);
    made.push_back(id);
  }
  ASSERT_TRUE(tp::testing::wait_until("every thread has run", [&] {
    for (const auto& slot : seen) {
      if (slot.load() == 0) return false;
    }
    return true;
  }));

  std::vector<velo_thread_id> listed;
  for (velo_thread_id id = kFirstId; id < kFirstId + 4 * kThreads; ++id) {
    tp::sim::ThreadRecord record{};
    if (tp::sim::find_thread(id, &record)) listed.push_back(id);
  }
  EXPECT_EQ(listed, made) << "each thread made must have its one record and no other";
  for (size_t i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i].load(), made[i]) << "a thread sees the id it was made with";
    EXPECT_EQ(velo_thread_join(made[i], nullptr), 0);
  }
}

}  // namespace
