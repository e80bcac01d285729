// The configuration-image catalogue: finds device-tree blobs in the "CFGL"
// image the loader hands every protection domain.
//
// The image is outside input.  It is copied into the heap and parsed into a
// checked table of entries before anything is used: the header's total size
// bounds every entry (its 32-byte header, its name and padding) and every
// entry's data; an image that breaks a bound is refused as a whole with a line
// on the kernel's debug output, and nothing is read outside it.  The mapped
// image is taken to hold the number of bytes its header gives (the loader maps
// it so), and reads from it are bounded by that figure.
//
// Folder-internal: the device-tree start-up (devtree_init.cpp) calls
// devtree_load_dtb; the other entries are here for it, the tests and the fuzz
// target.  One catalogue per process; start-up only, so nothing locks.
#pragma once

#include <cstdint>

// ---- result codes
inline constexpr int CFGIMG_OK = 0;
inline constexpr int CFGIMG_NO_MATCH = 1;    // no blob fits the chip and name
inline constexpr int CFGIMG_BAD_RANGE = 2;   // empty read, or bytes outside the entry or image
inline constexpr int CFGIMG_NO_SEGMENT = 3;  // no "CFGL" segment, or a bad segment index
inline constexpr int CFGIMG_NO_BASE = 5;     // the image address is 0
inline constexpr int CFGIMG_CLASSIFY_LEFTOVER = 6;  // an earlier classification stopped half-way
inline constexpr int CFGIMG_BAD_READ_SLOT = 7;      // slot out of range or not open, on read
inline constexpr int CFGIMG_BAD_RELEASE_SLOT = 8;   // slot out of range or not open, on release
inline constexpr int CFGIMG_NO_MEMORY = 9;
inline constexpr int CFGIMG_NULL_ARG = 11;
inline constexpr int CFGIMG_NO_SLOT = 12;   // no free reader slot, or inconsistent counts
inline constexpr int CFGIMG_NO_STATE = 14;  // no catalogue or image state
inline constexpr int CFGIMG_OPEN_FAILED = 16;
inline constexpr int CFGIMG_FREE_FAILED = 17;
inline constexpr int CFGIMG_OVERFLOW = 19;
// What the image allocators answer when the heap is exhausted.
inline constexpr int CFGIMG_OPS_NO_MEMORY = 0x1001;

// ---- keys
// Chip key: high word = identity (high half << 16 | low half); low word = the
// version's low 16 bits << 16 (major byte in bits 24-31, minor in 16-23).
inline constexpr uint64_t CFGIMG_NO_CHIP = ~uint64_t{0};  // an entry for no chip

// ---- the catalogue (one per process, built on first use, in the heap)

// A checked view of one image entry: every field lies within the image copy.
struct cfgimg_entry {
  uint32_t data_offset;  // from the start of the image
  uint32_t data_size;
  uint64_t chip_key;
  uint64_t platform_key;
  const char* name;  // in the image copy; not terminated
  uint32_t name_length;
};

struct cfgimg_list_node {
  cfgimg_list_node* prev;
  cfgimg_list_node* next;
  uint32_t index;  // into cfgimg_catalogue::entries
  const cfgimg_entry* entry;
};

// List heads of the classification.
inline constexpr uint32_t CFGIMG_LIST_DTB = 0;  // ".dtb", platform key 0
inline constexpr uint32_t CFGIMG_LIST_DTBO_VERSIONED =
    1;                                                 // ".dtbo", platform key 0, chip version set
inline constexpr uint32_t CFGIMG_LIST_DTBO_OTHER = 2;  // every other ".dtbo"
inline constexpr uint32_t CFGIMG_LIST_COUNT = 3;

struct cfgimg_reader_slot {
  uint32_t entry_index;
  uint8_t in_use;
};

struct cfgimg_catalogue {
  uint8_t* image;           // heap copy of the CFGL segment
  uint32_t image_size;      // bytes in the copy: the header's total size
  uint32_t segment_offset;  // of the CFGL segment within the mapped image
  cfgimg_entry* entries;    // entry_count checked entries
  uint32_t entry_count;
  cfgimg_reader_slot* slots;  // slot_capacity slots
  uint32_t slot_capacity;
  uint32_t open_slots;
  uint32_t classified;  // 1 once the lists are complete
  cfgimg_list_node* lists[CFGIMG_LIST_COUNT];
};

// The catalogue, or null before cfgimg_build_catalogue.  For tests.
const cfgimg_catalogue* cfgimg_get_catalogue();

// ---- the image operations: all access to the image goes through this table,
// so another medium could stand in for the mapped image.
struct cfgimg_image_ops {
  int (*open)();                                                                    // 0
  int (*segment_count)(uint32_t* out_count);                                        // 1
  int (*segment_info)(uint32_t index, uint32_t* out_size, uint32_t* out_offset);    // 2
  int (*read)(uint32_t offset, uint32_t length, void* destination, uint32_t flag);  // 3
  int (*close)();                                                                   // 4
  int (*finish)();                                                                  // 5
  int (*allocate)(uint32_t size, void** out);                                       // 7
  int (*allocate_aligned)(uint32_t size, uint32_t alignment, void** out);           // 8
  int (*free)(void** pointer);                                                      // 9
};

// The operations over the image mapped at the address of cfgimg_set_base:
// open reads the total size from the header and reports one segment (offset
// 0, that size); read copies within that size (null destination 11, length 0
// or bytes past the size 2); close and finish need an opened image (else 14;
// close also frees the state); the allocators use the default heap.
const cfgimg_image_ops* cfgimg_memory_ops();

// ---- entry points

// Loads the best ".dtb" for the chip whose name begins with name_prefix out of
// the image at image_address into a new default-heap block (8-byte aligned;
// the caller owns it).  The catalogue is gone afterwards, whatever the result.
// Returns 0 with *out_blob and *out_size set, or 12 for any failure (nothing
// is left allocated).
int devtree_load_dtb(uint64_t chip_key, uint64_t platform_key, const char* name_prefix,
                     void** out_blob, uint32_t* out_size, uintptr_t image_address);

// Records the image address; an existing image state stays as it is.
// 0, or 5 for address 0, 9 without memory.
int cfgimg_set_base(uintptr_t address);

// Builds the catalogue once (later calls return 0): copies the CFGL segment
// (cfgimg_load), indexes and checks its entries, creates 5 reader slots.
// 0, 9, 11, 3 (no CFGL segment), 16 (the image cannot be opened) or 2 (an
// entry or its data lies outside the image: the image is refused).
int cfgimg_build_catalogue();

// Opens the image and copies the first non-empty segment that starts with
// "CFGL" and holds at least a header.  0, 3, 9, 14 or 16.
int cfgimg_load();

// Sorts the entries into the three lists, once.  0, 6, 9 or 14.
int cfgimg_classify_entries();

// Inserts entry |index| into list |list|, before the first node whose chip key
// is smaller (or, when either chip key is non-zero, whose platform key is
// smaller); else at the end.  0, 9, 11, or 14.
int cfgimg_list_insert_sorted(uint32_t list, const cfgimg_entry* entry, uint32_t index);

// Picks the first ".dtb" of list 0 that is for this chip's identity (or its
// identity with low half 0), not of a later version, and whose name begins
// with |name_prefix| (null: any name); opens a reader slot on it.
// 0 with *out_slot and *out_size set; 1 no match; 11, 14, or a
// classification or slot error.
int cfgimg_find_best_dtb(uint64_t chip_key, uint64_t platform_key, const char* name_prefix,
                         uint32_t* out_slot, uint32_t* out_size);

// Copies |length| bytes at |offset| of the slot's entry data.
// 0, 14, 11, 2 (length 0, or past the entry), 7 (bad slot), 19 (overflow).
int cfgimg_read(uint32_t slot, uint32_t offset, uint32_t length, void* destination);

// Closes a reader slot.  0 or 8.
int cfgimg_slot_release(uint32_t slot);

// Takes the first free reader slot for entry |entry_index|, growing the table
// when all are taken.  0, 2 (no such entry), 9, 11, 12, 14 or 19.
int cfgimg_slot_alloc(uint32_t entry_index, uint32_t* out_slot);

// Grows the slot table: from none to 5 slots, else to double.  0, 9, 12, 19.
int cfgimg_slots_grow();

// Frees the catalogue and closes the image; later calls start from scratch.
// 0, or 14 when there was nothing to free.
int cfgimg_free_all();

// 0, or 11 for a null out.
int cfgimg_make_chip_key(uint16_t identity_high, uint16_t identity_low, uint32_t version,
                         uint64_t* out_key);
int cfgimg_make_platform_key(uint8_t type, uint16_t version, uint8_t subtype, uint8_t subtype_value,
                             uint64_t* out_key);

// Heap blocks through the image operations.  cfgimg_alloc: 0 or 9.
// cfgimg_free: frees *pointer and clears it; 0, 11 or 17.
int cfgimg_alloc(uint32_t size, void** out);
int cfgimg_free(void** pointer);
