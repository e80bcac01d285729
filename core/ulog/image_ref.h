// 32-bit references to addresses inside the program image.
//
// Records laid out for a 32-bit reader keep an address that the domain reads
// back later (a ring-log format string, a "%s" argument, a vector's element
// format, a buffer-log descriptor) in a 4-byte field.  On this 64-bit host
// such a field holds the address's distance from an anchor in the same
// statically linked image: every address of the image's code and data is
// within 2 GiB of it.  Only addresses inside the image have a reference;
// any other (heap, stack, another library) is stored as the null reference
// and counted, and a reference is turned back into an address only after the
// result is checked against the image's bounds.  The references do not
// depend on where the image was loaded.
//
// Context: any thread; nothing blocks.
#pragma once

#include <cstdint>

namespace tp {

// The reference of a null address and of any address outside the image.
inline constexpr uint32_t kNullImageRef = 0;

// True when `address` lies inside the program image (code, constants, data).
bool in_image(const void* address);

// The reference of `address`: kNullImageRef for null, and for an address
// outside the image (counted in image_refs_refused()).
uint32_t image_ref(const void* address);

// The address of `ref`, or null for kNullImageRef and for a reference whose
// address falls outside the image.
const void* image_deref(uint32_t ref);

// Addresses stored as the null reference because they lay outside the image.
uint64_t image_refs_refused();

}  // namespace tp
