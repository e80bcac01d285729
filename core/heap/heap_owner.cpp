// Owner tags, per-tag byte counts and the free histories of the heap.
#include "core/heap/heap_owner.h"

#include <cstring>

mem_heap_owner_state mem_heap_owner;

void mem_heap_tags_init(mem_heap_type* heap) {
  mem_heap_owner_state& s = mem_heap_owner;
  // The key and the tag table are shared by all heaps, so the key is created once. After a failure
  // key_created stays 0 and the next heap's initialisation tries again.
  if (s.key_created == 0) {
    if (velo_tls_create_key(&s.key, nullptr) != 0) {
      s.status |= MEMHEAP_TAG_NO_KEY;
      heap->tag_table = nullptr;
      return;
    }
    s.key_created = 1;
  }
  heap->tag_table = s.tags;
}

namespace {

// A tag for a thread that has none: its slot's last tag, or the next one.
uint32_t assign_tag(velo_thread_id thread) {
  mem_heap_owner_state& s = mem_heap_owner;
  s.status |= MEMHEAP_TAG_UNTAGGED_ALLOC;
  // The mask gives 0 to 4095 but the cache has 1024 slots; a thread with a higher slot skips it
  // and takes a new tag.
  const uint32_t slot = thread & 0xFFF;
  uint32_t tag = 0;
  if (slot < MEMHEAP_TAG_SLOTS && s.slot_cache[slot] != 0) {
    tag = s.slot_cache[slot];
  } else if (s.tag_counter < MEMHEAP_MAX_TAG) {
    // Counting up first makes 1 the lowest tag, and 0 stays free to mean untagged.
    tag = ++s.tag_counter;
  } else {
    return 0;
  }
  if (velo_tls_set(s.key, reinterpret_cast<void*>(uintptr_t{tag})) != 0) {
    s.status |= MEMHEAP_TAG_NOT_STORED;
    return 0;
  }
  // The extra byte leaves room for a terminator, so a name of 16 characters is kept whole in the
  // table, without one.
  char name[MEMHEAP_TAG_NAME_SIZE + 1] = {};
  velo_thread_get_name(0, name, sizeof name);
  std::memcpy(s.tag_names[tag], name, MEMHEAP_TAG_NAME_SIZE);
  if (slot < MEMHEAP_TAG_SLOTS) s.slot_cache[slot] = tag;
  return tag;
}

}  // namespace

uint32_t mem_heap_own_tag() {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(velo_tls_get(mem_heap_owner.key)));
}

uint32_t mem_heap_tag_charge(mem_heap_type* heap, uint32_t own_tag, uint32_t block_size) {
  uint32_t tag = own_tag;
  if (tag == 0) tag = assign_tag(velo_thread_get_id());
  if (tag == 0 || tag > MEMHEAP_MAX_TAG) return 0;
  mem_heap_tag_entry& entry = heap->tag_table[tag];
  entry.bytes += block_size;
  if (entry.bytes > entry.peak) entry.peak = entry.bytes;
  return tag;
}

void mem_heap_tag_credit(mem_heap_type* heap, const mem_block_header_type* block) {
  if (block->tag >= 1 && block->tag <= MEMHEAP_MAX_TAG) {
    // The charge was the block's full length, so the credit must come before a merge changes
    // forw_offset.
    heap->tag_table[block->tag].bytes -= block->forw_offset;
  }
}

void mem_heap_record_free(mem_heap_type* heap, mem_block_header_type* block, const void* caller) {
  mem_heap_owner_state& s = mem_heap_owner;
  // The history is shared by all heaps while a heap's lock covers that heap, hence a mutex of its
  // own.
  velo_rmutex_lock(&s.free_history_mutex);
  s.free_history[s.free_history_next] = {heap, block, caller, velo_thread_get_id(),
                                         block->forw_offset};
  s.free_history_next = (s.free_history_next + 1) % MEMHEAP_FREE_HISTORY;
  velo_rmutex_unlock(&s.free_history_mutex);
}

void mem_heap_record_null_free(osal_tcb_t* thread) {
  mem_heap_owner_state& s = mem_heap_owner;
  s.null_free_threads[s.null_free_next] = thread;
  s.null_free_next = (s.null_free_next + 1) % MEMHEAP_NULL_FREE_RING;
}
