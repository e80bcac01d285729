// The process allocator of the tidepool executable: malloc and its family
// over the default heap, so that the host library, the stand-in and the
// domain all allocate from the one heap the kernel's runtime would give the
// domain.  Linked only where a process-wide default heap is wanted, and never
// under a sanitizer, which brings its own allocator.
//
// The heap's own rules hold: malloc(0) is null, and a pointer the heap did
// not hand out ends the domain.  free(NULL) before the heap exists does
// nothing, as host code expects of free.
#include <errno.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "core/heap/default_heap.h"

namespace {

constexpr size_t kPageBytes = 4096;

void* fail_with_enomem() {
  errno = ENOMEM;
  return nullptr;
}

bool is_power_of_two(size_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

}  // namespace

extern "C" {

// Entries that record their caller stay out of line: inlined (link-time
// optimisation), __builtin_return_address(0) would name the caller's caller.
[[gnu::noinline]] void* malloc(size_t size) noexcept {
  void* ptr = brimheap_malloc_from(size, __builtin_return_address(0));
  return ptr != nullptr || size == 0 ? ptr : fail_with_enomem();
}

[[gnu::noinline]] void* calloc(size_t count, size_t size) noexcept {
  void* ptr = brimheap_calloc_from(count, size, __builtin_return_address(0));
  return ptr != nullptr || count == 0 || size == 0 ? ptr : fail_with_enomem();
}

[[gnu::noinline]] void free(void* ptr) noexcept {
  if (ptr == nullptr && __atomic_load_n(&brimheap_init_state, __ATOMIC_ACQUIRE) != BRIMHEAP_READY) {
    return;
  }
  brimheap_free_from(ptr, __builtin_return_address(0));
}

[[gnu::noinline]] void* realloc(void* ptr, size_t size) noexcept {
  const void* caller = __builtin_return_address(0);
  if (ptr == nullptr) return malloc(size);
  if (size == 0) {
    brimheap_free_from(ptr, caller);
    return nullptr;
  }
  mem_heap_type* heap = brimheap_built_heap();
  const size_t old_size = mem_usable_size(heap, ptr);
  if (old_size == size) return ptr;
  void* moved = brimheap_malloc_from(size, caller);
  if (moved == nullptr) return fail_with_enomem();
  std::memcpy(moved, ptr, old_size < size ? old_size : size);
  brimheap_free_from(ptr, caller);
  return moved;
}

void* reallocarray(void* ptr, size_t count, size_t size) noexcept {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) return fail_with_enomem();
  return realloc(ptr, total);
}

void* memalign(size_t alignment, size_t size) noexcept {
  void* ptr = mem_memalign(brimheap_built_heap(), alignment, size);
  return ptr != nullptr || size == 0 ? ptr : fail_with_enomem();
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (!is_power_of_two(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* ptr = mem_memalign(brimheap_built_heap(), alignment, size);
  if (ptr == nullptr && size != 0) return ENOMEM;
  *out = ptr;
  return 0;
}

void* valloc(size_t size) noexcept {
  return memalign(kPageBytes, size);
}

void* pvalloc(size_t size) noexcept {
  if (size > SIZE_MAX - kPageBytes) return fail_with_enomem();
  return memalign(kPageBytes, (size + kPageBytes - 1) & ~(kPageBytes - 1));
}

size_t malloc_usable_size(void* ptr) noexcept {
  return ptr == nullptr ? 0 : mem_usable_size(brimheap_built_heap(), ptr);
}

}  // extern "C"
