// Image-relative references: the anchor and the image bounds come from this
// executable's own link (the linker defines the bounds' symbols).
#include "core/ulog/image_ref.h"

#include <atomic>
#include <cstdint>

// First byte of the image and the end of its data, from the link.
extern "C" const char __executable_start[];
extern "C" const char _end[];

namespace {

// Any object of the image would do; no record ever refers to this one, so
// its reference of 0 is free to mean null.
const char image_anchor = 0;

std::atomic<uint64_t> g_refused{0};

uintptr_t address_of(const void* address) {
  return reinterpret_cast<uintptr_t>(address);
}

}  // namespace

namespace tp {

bool in_image(const void* address) {
  const uintptr_t at = address_of(address);
  return at >= address_of(__executable_start) && at < address_of(_end);
}

uint32_t image_ref(const void* address) {
  if (address == nullptr) return kNullImageRef;
  if (!in_image(address)) {
    g_refused.fetch_add(1, std::memory_order_relaxed);
    return kNullImageRef;
  }
  // Inside one image of less than 2 GiB the distance fits 32 signed bits.
  const intptr_t distance = static_cast<intptr_t>(address_of(address) - address_of(&image_anchor));
  return static_cast<uint32_t>(static_cast<int32_t>(distance));
}

const void* image_deref(uint32_t ref) {
  if (ref == kNullImageRef) return nullptr;
  const intptr_t distance = static_cast<int32_t>(ref);
  const auto* address = reinterpret_cast<const void*>(address_of(&image_anchor) + distance);
  return in_image(address) ? address : nullptr;
}

uint64_t image_refs_refused() {
  return g_refused.load(std::memory_order_relaxed);
}

}  // namespace tp
