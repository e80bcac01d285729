// The memory heap: initialisation, allocation, free with merging, zeroed
// allocation and the lock hooks.  The size bins live in heap_bins.cpp,
// aligned allocation in heap_memalign.cpp, the owner tags and free history in
// heap_owner.cpp.
#include "core/heap/heap.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/fatal.h"
#include "base/msg_send.h"
#include "core/heap/default_heap.h"
#include "core/heap/heap_internal.h"
#include "core/heap/heap_owner.h"
#include "core/osal/osal.h"

ERR_FATAL_SOURCE("memheap")

using namespace tp::heap;

namespace {

constexpr uint32_t kHeapMagic = 0x4D48A5C3u;
constexpr uint32_t kMagicOfNoHeap = 0x0BADBEEFu;
constexpr uint16_t kMagicFree = 0xF3EEu;
constexpr uint16_t kMagicUsed = 0x05EDu;
constexpr char kHeapName[] = "brim_mem_heap";
static_assert(sizeof kHeapName <= sizeof mem_heap_type::name);
// The area a heap manages is limited to what the 32-bit sizes can count.
constexpr uint32_t kMaxHeapBytes = 0xFFFFFFF0u;

void check_heap_for_malloc(mem_heap_type* heap) {
  if (heap == nullptr) [[unlikely]] {
    MEMHEAP_FATAL_NULL();
  }
  if (!magic_ok(heap)) [[unlikely]] {
    MEMHEAP_FATAL_MALLOC("heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index]", "0", heap,
                         0);
  }
}

void check_heap_for_free(mem_heap_type* heap, const void* ptr) {
  if (heap == nullptr) [[unlikely]] {
    MEMHEAP_FATAL_NULL();
  }
  if (!magic_ok(heap)) [[unlikely]] {
    MEMHEAP_FATAL_FREE("heap_ptr->magic_num == magic_num[heap_ptr->magic_num_index]", "ptr", heap,
                       ptr);
  }
}

// A free block's footer: the heap magic and its size, in its last 8 bytes.
void write_footer(const mem_heap_type* heap, mem_block_header_type* block) {
  auto* footer = reinterpret_cast<uint32_t*>(addr(block) + block->forw_offset - 8);
  footer[0] = heap->magic_num;
  footer[1] = block->forw_offset;
}

// Rewrites the single free block of an empty heap over the whole area.
void refresh_empty_heap(mem_heap_type* heap) {
  mem_block_header_type* block = heap->first_block;
  if (block == nullptr) [[unlikely]] {
    MEMHEAP_FATAL_MALLOC("block_ptr", "0", heap, 0);
  }
  if (heap->total_bytes < sizeFreeBlockList) [[unlikely]] {
    MEMHEAP_FATAL_MALLOC("size >= sizeof(freeBlockList)", "block_ptr", heap, block);
  }
  std::memset(block, 0, sizeFreeBlockList);
  block->flags = MEMHEAP_FLAG_FREE | MEMHEAP_FLAG_LAST | MEMHEAP_FLAG_FIRST;
  block->forw_offset = heap->total_bytes;
  block->guard = free_guard(heap, block);
}

// Hands out `block` for a request of `size` bytes with block size `S`,
// splitting off a surplus of 32 bytes or more as a new free block.
void carve(mem_heap_type* heap, mem_block_header_type* block, uint32_t S, size_t size) {
  if (uint64_t{block->forw_offset} >= uint64_t{S} + 32) {
    mem_block_header_type* rest = header_at(addr(block) + S);
    std::memset(rest, 0, sizeFreeBlockList);
    rest->forw_offset = block->forw_offset - S;
    rest->flags = static_cast<uint8_t>(MEMHEAP_FLAG_FREE | (block->flags & MEMHEAP_FLAG_LAST) |
                                       section_index(block));
    block->forw_offset = S;
    block->flags &= static_cast<uint8_t>(~MEMHEAP_FLAG_LAST);
    heap->total_blocks += 1;
    mem_bin_insert(heap, rest);
    write_footer(heap, rest);
    rest->guard = free_guard(heap, rest);
  }
  block->extra = static_cast<uint8_t>(block->forw_offset - sizeBlockHeader - size);
  block->flags &= static_cast<uint8_t>(~MEMHEAP_FLAG_FREE);
  heap->next_block = block;
  heap->used_bytes += static_cast<uint32_t>(size);
  if (heap->total_bytes < heap->used_bytes) [[unlikely]] {
    MEMHEAP_FATAL_MALLOC("heap_ptr->total_bytes >= heap_ptr->used_bytes", "freeBlock", heap, block);
  }
  heap->used_block_bytes += block->forw_offset;
  if (heap->used_bytes > heap->max_used) heap->max_used = heap->used_bytes;
  if (size > heap->max_request) heap->max_request = static_cast<uint32_t>(size);
  block->guard = used_guard(heap, block);
}

// The report of a refused calloc product: shrunk message 0xF8000000 with
// (count, size, 0).  An operand wider than the message's 32-bit word is sent
// as 0xFFFFFFFF, so a 64-bit host never shows a misleading low word.
void report_calloc_overflow(size_t count, size_t size) {
  constexpr uint32_t kCallocOverflowMessage = 0xF8000000;
  const auto word = [](size_t value) {
    return static_cast<uint32_t>(std::min<size_t>(value, UINT32_MAX));
  };
  tp::diag::msg_v4(kCallocOverflowMessage, word(count), word(size), uint32_t{0});
}

void* heap_malloc(mem_heap_type* heap, size_t size, const void* caller) {
  check_heap_for_malloc(heap);
  if (size == 0 || size > MEMHEAP_MAX_REQUEST) return nullptr;
  const uint32_t S = static_cast<uint32_t>((size + 31) & ~size_t{15});
  const bool tagged = heap->tag_table != nullptr;
  const uint32_t own_tag = tagged ? mem_heap_own_tag() : 0;
  lock(heap);
  if (heap->total_blocks == 1 && heap->used_bytes == 0) refresh_empty_heap(heap);
  mem_block_header_type* block = mem_bin_take(heap, nullptr, S);
  if (block == nullptr) {
    unlock(heap);
    lock(heap);
    if (heap->fail_fnc_ptr != nullptr) heap->fail_fnc_ptr(heap, size);
    block = mem_bin_take(heap, nullptr, S);
    if (block == nullptr) {
      unlock(heap);
      return nullptr;
    }
  }
  if (block->forw_offset == 0) [[unlikely]] {
    MEMHEAP_FATAL_MALLOC("freeBlock->forw_offset > 0", "freeBlock", heap, block);
  }
  carve(heap, block, S, size);
  block->tag = tagged ? mem_heap_tag_charge(heap, own_tag, block->forw_offset) : 0;
  // In the header, which a neighbour's free reads under the lock.
  block->link = tp::address_word(caller);
  unlock(heap);
  // The block is the caller's now: its tail is no other thread's business (a
  // neighbour's merge reads it as a footer, then goes by this used header).
  clear_tail_words(block);
  return reinterpret_cast<void*>(addr(block) + sizeBlockHeader);
}

// The header of a pointer handed to free, after every check that can be
// made before the lock: it lies in its section, its size keeps it there, and
// its used guard is intact.
mem_block_header_type* checked_used_header(mem_heap_type* heap, void* ptr) {
  if (heap->first_block == nullptr) [[unlikely]] {
    MEMHEAP_FATAL_FREE("heap_ptr->first_block", "ptr", heap, ptr);
  }
  mem_block_header_type* block = header_at(addr(ptr) - sizeBlockHeader);
  if (!inside_its_section(heap, block)) [[unlikely]] {
    MEMHEAP_FATAL_FREE("BOUNDARY_CHECK_SECTIONS(theBlock, heap_ptr)", "theBlock", heap, block);
  }
  if (!forw_offset_in_section(heap, block)) [[unlikely]] {
    MEMHEAP_FATAL_FREE("FRD_OFFSET_CHECK_SECTIONS(theBlock, heap_ptr)", "theBlock", heap, block);
  }
  if (!used_guard_ok(heap, block)) [[unlikely]] {
    MEMHEAP_FATAL_FREE("!INTEGRITY_CHECK_ON_USED_HEADER(heap_ptr->magic_num_used, pblk)", "pblk",
                       heap, block);
  }
  if (block->forw_offset < sizeFreeBlockList) [[unlikely]] {
    MEMHEAP_FATAL_FREE("theBlock->forw_offset >= sizeof(freeBlockList)", "theBlock", heap, block);
  }
  if (block->extra > MEMHEAP_MAX_EXTRA) [[unlikely]] {
    MEMHEAP_FATAL_FREE("theBlock->extra <= MEMHEAP_MAX_EXTRA", "theBlock", heap, block);
  }
  return block;
}

// The two words in front of a block: the footer {magic, size} when the block
// in front is free.  When that block is in use they are its owner's bytes,
// which the owner may be writing at this moment; they are read as they stand
// and trusted only once the magic, the size and the block's guard agree, so
// the read is kept out of the thread sanitizer's view.
__attribute__((no_sanitize("thread"))) void read_footer_in_front(const mem_block_header_type* block,
                                                                 uint32_t* magic, uint32_t* size) {
  auto* footer = reinterpret_cast<uint32_t*>(addr(block) - 8);
  *magic = __atomic_load_n(&footer[0], __ATOMIC_RELAXED);
  *size = __atomic_load_n(&footer[1], __ATOMIC_RELAXED);
}

// Merges the free block in front of `block` into it when its footer, header
// and guard all agree; any doubt just skips the merge.
mem_block_header_type* merge_backward(mem_heap_type* heap, mem_block_header_type* block) {
  if (is_first(block)) return block;
  const mem_heap_section_type& section = heap->sections[section_index(block)];
  if (addr(block) - section.start < sizeBlockHeader) return block;
  uint32_t footer_magic;
  uint32_t Q;
  read_footer_in_front(block, &footer_magic, &Q);
  if (Q == 0 || Q % kMinChunkSize != 0 || footer_magic != heap->magic_num) return block;
  if (addr(block) - section.start < Q) return block;
  mem_block_header_type* prev = header_at(addr(block) - Q);
  // The free flag before the free guard: a used block's caller and tag
  // words, which that guard covers, are its owner's to set at any time.
  if (!inside_its_section(heap, prev) || prev->forw_offset != Q ||
      !forw_offset_in_section(heap, prev) || !is_free(prev) || !free_guard_ok(heap, prev)) {
    return block;
  }
  mem_bin_take(heap, prev, 0);
  std::memset(reinterpret_cast<void*>(addr(block) - 8), 0, 8);
  heap->total_blocks -= 1;
  prev->forw_offset += block->forw_offset;
  prev->flags =
      static_cast<uint8_t>((prev->flags & ~MEMHEAP_FLAG_LAST) | (block->flags & MEMHEAP_FLAG_LAST));
  return prev;
}

// Merges a free block behind `block` into it; the block behind must be
// intact whether it is free or used.
void merge_forward(mem_heap_type* heap, mem_block_header_type* block) {
  if (is_last(block)) return;
  mem_block_header_type* next = next_in_chain(block);
  if (!inside_its_section(heap, next)) [[unlikely]] {
    MEMHEAP_FATAL_FREE("BOUNDARY_CHECK_SECTIONS(nextFreeBlock, heap_ptr)", "nextFreeBlock", heap,
                       next);
  }
  if (!is_free(next)) {
    if (!used_guard_ok(heap, next)) [[unlikely]] {
      MEMHEAP_FATAL_FREE("!INTEGRITY_CHECK_ON_USED_HEADER(heap_ptr->magic_num_used, pblk)", "pblk",
                         heap, next);
    }
    return;
  }
  if (!free_guard_ok(heap, next)) [[unlikely]] {
    MEMHEAP_FATAL_FREE("!INTEGRITY_CHECK_ON_FREE_HEADER(heap_ptr->magic_num_free, pblk)", "pblk",
                       heap, next);
  }
  if (!forw_offset_in_section(heap, next)) [[unlikely]] {
    MEMHEAP_FATAL_FREE("FRD_OFFSET_CHECK_SECTIONS(pblk,heap_ptr)", "pblk", heap, next);
  }
  mem_bin_take(heap, next, 0);
  block->forw_offset += next->forw_offset;
  block->flags =
      static_cast<uint8_t>((block->flags & ~MEMHEAP_FLAG_LAST) | (next->flags & MEMHEAP_FLAG_LAST));
  std::memset(next, 0, 8);
  heap->total_blocks -= 1;
}

}  // namespace

uint16_t mem_heap_count;
mem_heap_type* mem_heap_registry[MAX_HEAP_INIT];
std::array<uint32_t, MAX_HEAP_INIT> magic_num = [] {
  std::array<uint32_t, MAX_HEAP_INIT> slots{};
  slots.fill(kMagicOfNoHeap);
  return slots;
}();

void mem_init_heap(mem_heap_type* heap, void* start, size_t size) {
  if (heap == nullptr) MEMHEAP_FATAL_NULL();
  if (mem_heap_count >= MAX_HEAP_INIT) {
    MEMHEAP_FATAL_FREE("mem_heap_count < MAX_HEAP_INIT", "0", heap, 0);
  }
  if (heap->number_of_sections >= MEM_HEAP_SECTIONS_MAX) {
    MEMHEAP_FATAL_FREE("heap_ptr->number_of_sections < MEM_HEAP_SECTIONS_MAX", "0", heap, 0);
  }
  const uintptr_t aligned = (addr(start) + 15) & ~uintptr_t{15};
  const uintptr_t end = addr(start) + size;
  const size_t span = end > aligned ? end - aligned : 0;
  const uint32_t bytes =
      static_cast<uint32_t>(span > kMaxHeapBytes ? kMaxHeapBytes : span & ~size_t{15});
  // One block needs its header and its footer.
  if (bytes < 2 * sizeBlockHeader) {
    MEMHEAP_FATAL_FREE("size >= 2 * sizeBlockHeader", "0", heap, 0);
  }
  mem_block_header_type* first = header_at(aligned);
  heap->first_block = first;
  heap->next_block = first;
  heap->total_blocks = 1;
  heap->used_bytes = 0;
  heap->used_block_bytes = 0;
  heap->max_used = 0;
  heap->max_request = 0;
  heap->total_bytes = bytes;
  heap->fail_fnc_ptr = brimheap_alloc_failed;

  const uint16_t section = heap->number_of_sections;
  heap->sections[section] = {aligned, bytes};
  std::memset(first, 0, sizeBlockHeader);
  first->forw_offset = bytes;
  first->flags =
      static_cast<uint8_t>(MEMHEAP_FLAG_LAST | MEMHEAP_FLAG_FREE | MEMHEAP_FLAG_FIRST | section);
  heap->number_of_sections = static_cast<uint16_t>(section + 1);

  heap->magic_num = kHeapMagic;
  heap->magic_num_free = kMagicFree;
  heap->magic_num_used = kMagicUsed;
  heap->magic_num_index = mem_heap_count;
  mem_heap_registry[mem_heap_count] = heap;
  mem_heap_count = static_cast<uint16_t>(mem_heap_count + 1);
  magic_num[heap->magic_num_index] = heap->magic_num;

  mem_bin_index_init(heap, first);
  mem_bin_insert(heap, first);
  write_footer(heap, first);
  first->guard = free_guard(heap, first);

  mem_heap_tags_init(heap);
  brimheap_default_heap_ptr = heap;
  std::memcpy(heap->name, kHeapName, sizeof kHeapName);
}

// Entries that record their caller stay out of line: inlined (link-time
// optimisation), __builtin_return_address(0) would name the caller's caller.
[[gnu::noinline]] void* mem_malloc(mem_heap_type* heap, size_t size) {
  return heap_malloc(heap, size, __builtin_return_address(0));
}

void* mem_malloc_from(mem_heap_type* heap, size_t size, const void* caller) {
  return heap_malloc(heap, size, caller);
}

[[gnu::noinline]] void mem_free(mem_heap_type* heap, void* ptr) {
  mem_free_from(heap, ptr, __builtin_return_address(0));
}

void mem_free_from(mem_heap_type* heap, void* ptr, const void* caller) {
  if (heap == nullptr) [[unlikely]] {
    MEMHEAP_FATAL_NULL();
  }
  // Written before any check and outside the lock: a relaxed store keeps
  // concurrent frees from racing on it.
  __atomic_store_n(&heap->last_freed, ptr, __ATOMIC_RELAXED);
  check_heap_for_free(heap, ptr);
  if (ptr == nullptr) {
    osal_tcb_t* self = osal_thread_self();
    lock(heap);
    mem_heap_record_null_free(self);
    unlock(heap);
    return;
  }
  mem_block_header_type* block = checked_used_header(heap, ptr);

  lock(heap);
  mem_heap_record_free(heap, block, caller);
  if (is_free(block)) [[unlikely]] {
    MEMHEAP_FATAL_FREE("!theBlock->free_flag", "theBlock", heap, block);
  }
  const uint32_t requested = block->forw_offset - sizeBlockHeader - block->extra;
  if (requested > heap->used_bytes) [[unlikely]] {
    MEMHEAP_FATAL_FREE(
        "(theBlock->forw_offset - sizeBlockHeader - theBlock->extra) <= "
        "heap_ptr->used_bytes",
        "theBlock", heap, block);
  }
  heap->used_bytes -= requested;
  if (heap->total_bytes < heap->used_bytes) [[unlikely]] {
    MEMHEAP_FATAL_FREE("heap_ptr->total_bytes >= heap_ptr->used_bytes", "theBlock", heap, block);
  }
  heap->used_block_bytes -= block->forw_offset;
  if (heap->tag_table != nullptr) mem_heap_tag_credit(heap, block);
  block->flags |= MEMHEAP_FLAG_FREE;

  block = merge_backward(heap, block);
  merge_forward(heap, block);
  mem_bin_insert(heap, block);
  block->guard = free_guard(heap, block);
  write_footer(heap, block);
  *reinterpret_cast<uint32_t*>(addr(block) + sizeBlockHeader) = tp::address_word(caller);
  if (heap->used_bytes == 0) heap->next_block = heap->first_block;
  unlock(heap);
}

[[gnu::noinline]] void* mem_calloc(mem_heap_type* heap, size_t count, size_t size) {
  check_heap_for_malloc(heap);
  size_t total = 0;
  // Small operands cannot overflow; others are multiplied with a check, and a
  // product beyond 32 bits is refused.
  if (count <= 1023 && size <= 4194303) {
    total = count * size;
  } else if (__builtin_mul_overflow(count, size, &total) || total > UINT32_MAX) {
    report_calloc_overflow(count, size);
    return nullptr;
  }
  void* ptr = heap_malloc(heap, total, __builtin_return_address(0));
  if (ptr != nullptr) std::memset(ptr, 0, total);
  return ptr;
}

void mem_set_caller(mem_heap_type* heap, void* ptr, const void* caller) {
  check_heap_for_free(heap, ptr);
  if (ptr == nullptr) return;
  header_at(addr(ptr) - sizeBlockHeader)->link = tp::address_word(caller);
}

size_t mem_usable_size(mem_heap_type* heap, void* ptr) {
  check_heap_for_free(heap, ptr);
  if (ptr == nullptr) return 0;
  const mem_block_header_type* block = checked_used_header(heap, ptr);
  return block->forw_offset - sizeBlockHeader - block->extra;
}

void mem_heap_set_lock_hooks(mem_heap_type* heap) {
  heap->lock_fnc_ptr = mem_heap_lock;
  heap->unlock_fnc_ptr = mem_heap_unlock;
}

void mem_heap_lock(mem_heap_type* heap) {
  const int ret_value = osal_enter_crit_sect(&heap->memheap_crit_sect);
  if (ret_value != OSAL_SUCCESS) [[unlikely]] {
    MEMHEAP_FATAL_FREE("ret_value == OSAL_SUCCESS", "0", heap, 0);
  }
}

void mem_heap_unlock(mem_heap_type* heap) {
  const int ret_value = osal_exit_crit_sect(&heap->memheap_crit_sect);
  if (ret_value != OSAL_SUCCESS) [[unlikely]] {
    MEMHEAP_FATAL_FREE("ret_value == OSAL_SUCCESS", "0", heap, 0);
  }
}
