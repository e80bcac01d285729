// Device-tree blobs and their typed property readers.
//
// The start code registers the root blob ("default...") in slot 0 and this
// domain's own blob in slot 1 of a five-slot registry (devtree_user_pd_init);
// services then open a node by path and read typed properties.  Values are
// stored big-endian in the blob and come out in host order; a 64-bit value is
// two cells, high cell first.
//
// Context: the registry is written only by start-up, before the domain's
// threads exist; the readers take no lock and never block.  Reader failures are
// returned, never fatal.
#pragma once

#include <cstdint>

// ---- result codes (libfdt's own negative codes pass through as they are)
inline constexpr int FDT_DT_NULL_ARG = -1000;       // a null argument or an empty slot
inline constexpr int FDT_DT_BAD_SLOT = -1011;       // slot index above 4
inline constexpr int FDT_DT_BAD_START = -1015;      // start element beyond the property
inline constexpr int FDT_DT_TOO_FEW = -1016;        // the property holds too few elements
inline constexpr int FDT_DT_OUT_TOO_SMALL = -1002;  // output too small for the count
inline constexpr int FDT_DT_BAD_ELEMENT = -1017;    // element size not 1, 2, 4 or 8
inline constexpr int FDT_DT_NO_PROPERTY = -1018;
inline constexpr int FDT_DT_BAD_SIZE = -3;    // blob below 40 bytes, or a header field past it
inline constexpr int FDT_DT_BAD_HEADER = -9;  // the blob fails the parser's header check

inline constexpr uint32_t FDT_BLOB_SLOTS = 5;
inline constexpr uint32_t FDT_ROOT_BLOB_SLOT = 0;
inline constexpr uint32_t FDT_OWN_BLOB_SLOT = 1;

struct fdt_node_handle {
  const void* blob;
  int32_t offset;  // of the node within the blob
};

// Loads the root blob and this domain's blob out of the configuration image
// the kernel handed over and registers them in slots 0 and 1.  Problems are
// printed as warnings on the kernel's debug output.  Start code only.
// Returns 0, 12 when the configuration image is missing or unusable, or the
// last error (the loader's 12, or a registration error).
int devtree_user_pd_init();

// Checks that |blob| of |size| bytes is a device tree whose header fits.
// 0, -1000 (null), -3 (too small, or a header field past |size|), -9.
int fdt_validate_blob(const void* blob, uint32_t size);

// Registers a valid blob in |slot| (0..4), replacing what was there.  The
// blob must stay for the life of the process.
// 0, -1000, -1011, or a validation error (nothing registered).
int fdt_register_blob(const void* blob, uint32_t size, uint32_t slot);

// The blob of |slot|.  0; -1000 for a null out or an empty slot; -1011.
int fdt_get_blob_handle(const void** out_blob, uint32_t slot);

// Finds the node at |path| in |blob| (null: the blob of slot 0).
// 0; -1000; a slot error; or the parser's path error (e.g. -1, not found).
int fdt_get_node_handle(fdt_node_handle* out, const void* blob, const char* path);

// Copies elements of |element_size| bytes (1, 2, 4 or 8) of property |name|,
// from element |start|, into |out|, converting each to host order: as many as
// |out_bytes| holds, which must be at least |count| and at most what the
// property holds from |start|.  On any error |out| is untouched.
// 0; -1000 (null handle, name or out); -1017; -1018 (no such property);
// -1015 (start past the end); -1016 (too few elements); -1002; or the parser's
// own code (e.g. a bad node offset).
int fdt_get_prop_elements(const fdt_node_handle* node, const char* name, void* out,
                          uint32_t out_bytes, uint32_t start, uint32_t count,
                          uint32_t element_size);

// One element of the type's width, with fdt_get_prop_elements' codes.
int fdt_get_uint8_prop(const fdt_node_handle* node, const char* name, uint8_t* out);
int fdt_get_uint16_prop(const fdt_node_handle* node, const char* name, uint16_t* out);
int fdt_get_uint32_prop(const fdt_node_handle* node, const char* name, uint32_t* out);
int fdt_get_uint64_prop(const fdt_node_handle* node, const char* name, uint64_t* out);
// One 32-bit cell; non-zero is true.  An empty property gives -1016.
int fdt_get_boolean_prop(const fdt_node_handle* node, const char* name, uint32_t* out);
// out_bytes / 4 cells.
int fdt_get_uint32_array_prop(const fdt_node_handle* node, const char* name, uint32_t* out,
                              uint32_t out_bytes);

// The registry slot of logical blob 0 (root) or 1 (own) for this process's
// kind: kind 5 has both (0, 1); kind 4 has no blob of its own (0, 0); any
// other kind, logical slot or a failed attribute query gives -1.
int fdt_get_pd_blob_index(uint32_t logical_slot);
