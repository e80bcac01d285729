// Choosing a blob: the entries sorted into lists by kind, the best ".dtb" for
// the chip, and the one call the device-tree start-up makes.
#include <cstring>

#include "devaccess/cfgimg_internal.h"

namespace {

// Sorts the image's ".dtb" and ".dtbo" entries into the catalogue's lists, then picks a
// device-tree blob by taking the first entry of the ".dtb" list that fits the chip and the name
// prefix. Classification leaves that list in descending chip-key order, so the first fit is also
// the best: an exact identity before a family entry, a later version before an earlier one. The
// pick is returned as an open reader slot, which the caller must release. devtree_load_dtb runs
// the whole sequence, from setting the image base to freeing the catalogue, and hands its caller a
// copy.
constexpr uint32_t kMinClassifiedName = 6;  // shorter names are neither blobs nor overlays
constexpr uint64_t kChipVersionBits = 0xFFFF0000u;
constexpr uint32_t kBlobAlignment = 8;  // the device-tree parser needs it

bool name_ends_with(const cfgimg_entry& e, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return e.name_length >= n && std::memcmp(e.name + e.name_length - n, suffix, n) == 0;
}

bool name_begins_with(const cfgimg_entry& e, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return e.name_length >= n && std::memcmp(e.name, prefix, n) == 0;
}

// The chip key's parts.
struct ChipKey {
  uint16_t identity_high;
  uint16_t identity_low;
  uint8_t major;
  uint8_t minor;
};

// For example, 0x00A0000C01020000 splits into identity 0x00A0 and 0x000C, major 1 and minor 2. The
// lowest 16 bits are dropped.
ChipKey split_chip_key(uint64_t key) {
  return ChipKey{static_cast<uint16_t>(key >> 48), static_cast<uint16_t>(key >> 32),
                 static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16)};
}

// An entry fits when it is for our identity (or our family with low half 0)
// and not of a later version than ours.
bool fits_chip(uint64_t entry_key, const ChipKey& ours) {
  // The marker is refused as a whole key, before its fields could happen to match ours.
  if (entry_key == CFGIMG_NO_CHIP) return false;
  const ChipKey e = split_chip_key(entry_key);
  if (e.identity_high != ours.identity_high) return false;
  if (e.identity_low != ours.identity_low && e.identity_low != 0) return false;
  // The minor counts only when the majors are equal: 2.9 fits a 3.0 chip, but 1.1 does not fit a
  // 1.0 chip.
  return e.major < ours.major || (e.major == ours.major && e.minor <= ours.minor);
}

}  // namespace

// Links a new node in front of the first one that the comparison finds lower, so entries with
// equal keys keep their insertion order. The node stores the entry's pointer, not a copy, so the
// entry must outlive the list. A list number out of range also answers CFGIMG_NULL_ARG.
int cfgimg_list_insert_sorted(uint32_t list, const cfgimg_entry* entry, uint32_t index) {
  cfgimg_catalogue* c = tp::cfgimg::catalogue();
  if (c == nullptr) return CFGIMG_NO_STATE;
  if (entry == nullptr || list >= CFGIMG_LIST_COUNT) return CFGIMG_NULL_ARG;
  void* raw = nullptr;
  if (cfgimg_alloc(sizeof(cfgimg_list_node), &raw) != CFGIMG_OK) return CFGIMG_NO_MEMORY;
  auto* node = static_cast<cfgimg_list_node*>(raw);
  *node = cfgimg_list_node{nullptr, nullptr, index, entry};

  cfgimg_list_node* prev = nullptr;
  cfgimg_list_node* at = c->lists[list];
  for (; at != nullptr; prev = at, at = at->next) {
    const cfgimg_entry& e = *at->entry;
    const bool either_chip = e.chip_key != 0 || entry->chip_key != 0;
    // Where all platform keys are 0, as in the ".dtb" list, only the chip key decides: keys
    // inserted as 5, 1, 3 end up as 5, 3, 1.
    if (e.chip_key < entry->chip_key || (either_chip && e.platform_key < entry->platform_key)) {
      break;
    }
  }
  node->prev = prev;
  node->next = at;
  if (at != nullptr) at->prev = node;
  // No predecessor means the node goes first, so the list head must move to it.
  if (prev != nullptr) {
    prev->next = node;
  } else {
    c->lists[list] = node;
  }
  return CFGIMG_OK;
}

// The flag is set only after every entry was handled. If an insertion fails after others
// succeeded, the next call finds filled lists and answers CFGIMG_CLASSIFY_LEFTOVER instead of
// linking entries twice.
int cfgimg_classify_entries() {
  cfgimg_catalogue* c = tp::cfgimg::catalogue();
  if (c == nullptr) return CFGIMG_NO_STATE;
  if (c->classified) return CFGIMG_OK;
  for (const cfgimg_list_node* head : c->lists) {
    if (head != nullptr) return CFGIMG_CLASSIFY_LEFTOVER;
  }
  for (uint32_t i = 0; i < c->entry_count; ++i) {
    const cfgimg_entry& e = c->entries[i];
    if (e.name_length < kMinClassifiedName) continue;
    uint32_t list;
    // A ".dtb" with a platform key matches neither branch and ends up in no list.
    if (name_ends_with(e, ".dtb") && e.platform_key == 0) {
      list = CFGIMG_LIST_DTB;
    } else if (name_ends_with(e, ".dtbo")) {
      // The mask covers the major and minor bytes, so a chip key with version 0 counts as
      // unversioned.
      const bool versioned = e.platform_key == 0 && (e.chip_key & kChipVersionBits) != 0;
      list = versioned ? CFGIMG_LIST_DTBO_VERSIONED : CFGIMG_LIST_DTBO_OTHER;
    } else {
      continue;
    }
    const int inserted = cfgimg_list_insert_sorted(list, &e, i);
    if (inserted != CFGIMG_OK) return inserted;
  }
  c->classified = 1;
  return CFGIMG_OK;
}

// Every blob of list 0 has platform key 0, so the platform key decides nothing.
int cfgimg_find_best_dtb(uint64_t chip_key, uint64_t /*platform_key*/, const char* name_prefix,
                         uint32_t* out_slot, uint32_t* out_size) {
  if (out_slot == nullptr || out_size == nullptr) return CFGIMG_NULL_ARG;
  const cfgimg_catalogue* c = tp::cfgimg::catalogue();
  if (c == nullptr) return CFGIMG_NO_STATE;
  // Fills the lists on first use, so a search may directly follow the build.
  const int classified = cfgimg_classify_entries();
  if (classified != CFGIMG_OK) return classified;
  const ChipKey ours = split_chip_key(chip_key);
  for (const cfgimg_list_node* n = c->lists[CFGIMG_LIST_DTB]; n != nullptr; n = n->next) {
    if (!fits_chip(n->entry->chip_key, ours)) continue;
    if (name_prefix != nullptr && !name_begins_with(*n->entry, name_prefix)) continue;
    // A slot failure ends the search; later entries are not tried.
    const int taken = cfgimg_slot_alloc(n->index, out_slot);
    if (taken != CFGIMG_OK) return taken;
    *out_size = n->entry->data_size;
    return CFGIMG_OK;
  }
  return CFGIMG_NO_MATCH;
}

int cfgimg_make_chip_key(uint16_t identity_high, uint16_t identity_low, uint32_t version,
                         uint64_t* out_key) {
  if (out_key == nullptr) return CFGIMG_NULL_ARG;
  // Widening comes first because a uint16_t promotes to int, where shifting 0x8000 left by 16
  // would not fit.
  const uint32_t identity = uint32_t{identity_high} << 16 | identity_low;
  *out_key = uint64_t{identity} << 32 | uint64_t{version & 0xFFFFu} << 16;
  return CFGIMG_OK;
}

// From the top, the key holds type (8 bits), subtype (8), version (16) and subtype value (8), an
// order that differs from the parameters; the low 24 bits stay 0.
int cfgimg_make_platform_key(uint8_t type, uint16_t version, uint8_t subtype, uint8_t subtype_value,
                             uint64_t* out_key) {
  if (out_key == nullptr) return CFGIMG_NULL_ARG;
  const uint32_t high = uint32_t{type} << 24 | uint32_t{subtype} << 16 | version;
  *out_key = uint64_t{high} << 32 | uint64_t{subtype_value} << 24;
  return CFGIMG_OK;
}

// Whatever happens, the catalogue and the image state are gone afterwards: a
// state left behind would make the next load ignore its own image address.
int devtree_load_dtb(uint64_t chip_key, uint64_t platform_key, const char* name_prefix,
                     void** out_blob, uint32_t* out_size, uintptr_t image_address) {
  constexpr int kFailed = 12;
  if (out_blob == nullptr || out_size == nullptr) return kFailed;
  if (cfgimg_set_base(image_address) != CFGIMG_OK || cfgimg_build_catalogue() != CFGIMG_OK) {
    cfgimg_free_all();
    return kFailed;
  }
  uint32_t slot = 0;
  uint32_t size = 0;
  if (cfgimg_find_best_dtb(chip_key, platform_key, name_prefix, &slot, &size) != CFGIMG_OK) {
    cfgimg_free_all();
    return kFailed;
  }
  void* blob = nullptr;
  // The read runs only if the allocation succeeded. An entry with no data fails here, since
  // cfgimg_read refuses length 0.
  const bool copied =
      tp::cfgimg::image_ops().allocate_aligned(size, kBlobAlignment, &blob) == CFGIMG_OK &&
      cfgimg_read(slot, 0, size, blob) == CFGIMG_OK;
  // The slot lives in the catalogue's table, so it must be released before the catalogue is freed.
  cfgimg_slot_release(slot);
  cfgimg_free_all();
  if (!copied) {
    cfgimg_free(&blob);
    return kFailed;
  }
  *out_blob = blob;
  *out_size = size;
  return CFGIMG_OK;
}
