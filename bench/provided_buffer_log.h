// A buffer log for benchmarks: the handle and storage a root domain
// provides, handed to ULogCore_Create through the buffer-log provider.  Its
// drain mode stays 2, so no drain check calls the driver.  One per program.
#pragma once

#include <cstdint>
#include <memory>

#include "core/core.h"

namespace tp::bench {

inline constexpr uint32_t kProvidedLogBytes = 64 * 1024;

struct ProvidedLog {
  ULogHandle handle{};
  ULogReadBlock read_block{};
  ULogWriteBlock write_block{};
  std::unique_ptr<uint32_t[]> buffer = std::make_unique<uint32_t[]>(kProvidedLogBytes / 4);
};

inline int32_t provide_buffer_log(ULogHandle** out, const char* /*name*/, uint32_t size) {
  static ProvidedLog provided;
  ULogHandle& h = provided.handle;
  h.self = &h;
  h.owner = &h;
  h.buffer = reinterpret_cast<uint8_t*>(provided.buffer.get());
  h.size = size;
  h.mask = size - 1;
  h.read_block = &provided.read_block;
  h.write_block = &provided.write_block;
  *out = &h;
  return 0;
}

// The program's buffer log of kProvidedLogBytes, made on first use.
inline ULogHandle* provided_buffer_log() {
  static ULogHandle* log = [] {
    ULogCore_SetBufferLogProvider(provide_buffer_log);
    ULogHandle* made = nullptr;
    ULogCore_Create(&made, "bench buffer", kProvidedLogBytes,
                    ULOG_ATTR_DIAG_BUFFER | ULOG_ATTR_WRITABLE | ULOG_ATTR_READABLE,
                    ULOG_LOCK_MUTEX, 2);
    return made;
  }();
  return log;
}

}  // namespace tp::bench
