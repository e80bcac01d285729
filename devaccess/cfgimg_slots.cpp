// Reader slots: numbered handles on one entry's data, and reads through them.
#include <cstring>

#include "devaccess/cfgimg_internal.h"

namespace {

// Keeps the catalogue's table of reader slots, where a slot in use names one entry by index, and
// turns reads through a slot into reads of the image. Allocation takes the lowest free slot and
// grows the table when it is full; release clears the slot for reuse. The open_slots count must
// match the slots marked in use, so both change together.
constexpr uint32_t kFirstCapacity = 5;
// Doubling past this would overflow the table's byte size.
constexpr uint32_t kCapacityLimit = 0x10000000;

}  // namespace

// Capacity goes 0, 5, 10, 20 and so on. The old table is let go only once the new one exists, so a
// failed allocation changes nothing. Slot numbers survive a growth, but pointers into the table do
// not.
int cfgimg_slots_grow() {
  cfgimg_catalogue* c = tp::cfgimg::catalogue();
  if (c == nullptr) return CFGIMG_NO_STATE;
  if (c->open_slots > c->slot_capacity) return CFGIMG_NO_SLOT;
  if (c->slot_capacity >= kCapacityLimit) return CFGIMG_OVERFLOW;
  const uint32_t capacity = c->slot_capacity == 0 ? kFirstCapacity : c->slot_capacity * 2;
  void* table = nullptr;
  if (cfgimg_alloc(capacity * static_cast<uint32_t>(sizeof(cfgimg_reader_slot)), &table) !=
      CFGIMG_OK) {
    return CFGIMG_NO_MEMORY;
  }
  // Zeroing marks the added slots as free.
  std::memset(table, 0, capacity * sizeof(cfgimg_reader_slot));
  if (c->slot_capacity != 0) {
    std::memcpy(table, c->slots, c->slot_capacity * sizeof(cfgimg_reader_slot));
  }
  void* old = c->slots;
  cfgimg_free(&old);
  c->slots = static_cast<cfgimg_reader_slot*>(table);
  c->slot_capacity = capacity;
  return CFGIMG_OK;
}

int cfgimg_slot_alloc(uint32_t entry_index, uint32_t* out_slot) {
  cfgimg_catalogue* c = tp::cfgimg::catalogue();
  if (c == nullptr) return CFGIMG_NO_STATE;
  if (out_slot == nullptr) return CFGIMG_NULL_ARG;
  if (entry_index >= c->entry_count) return CFGIMG_BAD_RANGE;
  if (c->open_slots >= c->slot_capacity) {
    const int grown = cfgimg_slots_grow();
    if (grown != CFGIMG_OK) return grown;
  }
  for (uint32_t i = 0; i < c->slot_capacity; ++i) {
    cfgimg_reader_slot& slot = c->slots[i];
    if (slot.in_use) continue;
    slot.entry_index = entry_index;
    slot.in_use = 1;
    ++c->open_slots;
    *out_slot = i;
    return CFGIMG_OK;
  }
  return CFGIMG_NO_SLOT;
}

int cfgimg_slot_release(uint32_t slot) {
  cfgimg_catalogue* c = tp::cfgimg::catalogue();
  if (c == nullptr) return CFGIMG_NO_STATE;
  // The range test must come first, as it guards the table access at the end.
  if (slot >= c->slot_capacity || c->open_slots == 0 || !c->slots[slot].in_use) {
    return CFGIMG_BAD_RELEASE_SLOT;
  }
  c->slots[slot] = cfgimg_reader_slot{};
  --c->open_slots;
  return CFGIMG_OK;
}

int cfgimg_read(uint32_t slot, uint32_t offset, uint32_t length, void* destination) {
  const cfgimg_catalogue* c = tp::cfgimg::catalogue();
  if (c == nullptr) return CFGIMG_NO_STATE;
  if (destination == nullptr) return CFGIMG_NULL_ARG;
  if (length == 0) return CFGIMG_BAD_RANGE;
  if (slot >= c->slot_capacity || !c->slots[slot].in_use) return CFGIMG_BAD_READ_SLOT;
  uint32_t end = 0;
  // Without this check, offset 0xFFFFFFF0 plus length 0x20 would wrap to an end of 0x10.
  if (__builtin_add_overflow(offset, length, &end)) return CFGIMG_OVERFLOW;
  const cfgimg_entry& entry = c->entries[c->slots[slot].entry_index];
  if (offset > entry.data_size || end > entry.data_size) return CFGIMG_BAD_RANGE;
  uint32_t image_offset = 0;
  // An entry's data offset is relative to the segment, so the segment's own offset is added to get
  // a position in the image.
  if (__builtin_add_overflow(entry.data_offset, offset, &image_offset) ||
      __builtin_add_overflow(image_offset, c->segment_offset, &image_offset)) {
    return CFGIMG_OVERFLOW;
  }
  return tp::cfgimg::image_ops().read(image_offset, length, destination, 0);
}
