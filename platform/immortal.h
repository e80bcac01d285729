// Internal to the stand-in: singletons that are never destroyed and never
// allocate.  The default heap itself calls the stand-in (locks, thread ids,
// the heap region), so the stand-in's own state must not come from malloc,
// and threads may still use it while the process ends.
#pragma once

#include <new>

namespace tp::sim::internal {

template <typename T>
T& immortal() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const object = ::new (static_cast<void*>(storage)) T();
  return *object;
}

}  // namespace tp::sim::internal
