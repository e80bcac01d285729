// Process and chip identity, the configuration-image addresses, the user
// callbacks, and the generic methods of handle 4 that serve them.
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/immortal.h"
#include "platform/handle4.h"
#include "platform/sim/kernel.h"
#include "platform/velo.h"

namespace {

// Single values are atomics and read without a lock. The attribute record is too large for that,
// so `mu` keeps a reader from seeing one call's name with another's kind.
struct Identity {
  std::atomic<int> pid{3};
  std::atomic<uint32_t> chip_id{0x00A0000Cu};
  std::atomic<uint32_t> chip_version{0x00000100u};
  std::atomic<uint32_t> platform_info{0x01000001u};
  std::mutex mu;
  velo_process_attr attr{"tidepool", 0};  // guarded by mu
  std::atomic<uintptr_t> process_image{0};
  std::atomic<uintptr_t> domain_image{0};
  std::atomic<uintptr_t> user_callbacks[3] = {};
};

Identity& identity() {
  return tp::sim::internal::immortal<Identity>();
}

// Methods that handle4_invoke passes on to memory_invoke before its own switch.
constexpr uint32_t kMemoryMethods[] = {50, 51, 53, 54, 55, 56};

}  // namespace

int velo_getpid() { return identity().pid.load(std::memory_order_relaxed); }
uint32_t velo_chip_id() { return identity().chip_id.load(std::memory_order_relaxed); }
uint32_t velo_chip_version() { return identity().chip_version.load(std::memory_order_relaxed); }
uint32_t velo_platform_info() { return identity().platform_info.load(std::memory_order_relaxed); }

namespace tp::sim::internal {

// Out pointers arrive as words. A missing or zero word answers DAK_ERR_BAD_ARGS before anything is
// written, and success is 0, with the value going through the pointer.
int handle4_invoke(uint32_t method, std::span<const dak_word> words) {
  Identity& id = identity();
  for (uint32_t memory_method : kMemoryMethods) {
    if (method == memory_method) return memory_invoke(method, words);
  }
  switch (method) {
    case DAK_METHOD_PROCESS_ATTR: {  // (velo_process_attr* out)
      if (words.empty() || words[0] == 0) return DAK_ERR_BAD_ARGS;
      std::lock_guard lock(id.mu);
      // Copies the whole record, including the bytes after the name's terminator, which is why
      // set_process_attr clears it first.
      std::memcpy(reinterpret_cast<velo_process_attr*>(words[0]), &id.attr, sizeof id.attr);
      return 0;
    }
    case DAK_METHOD_CFGIMG_PROCESS:  // (uintptr_t* out)
    case DAK_METHOD_CFGIMG_DOMAIN: {
      if (words.empty() || words[0] == 0) return DAK_ERR_BAD_ARGS;
      *reinterpret_cast<uintptr_t*>(words[0]) =
          method == DAK_METHOD_CFGIMG_PROCESS ? id.process_image.load() : id.domain_image.load();
      return 0;
    }
    case DAK_METHOD_USER_CALLBACK_0:  // (function)
    case DAK_METHOD_USER_CALLBACK_0 + 1:
    case DAK_METHOD_USER_CALLBACK_0 + 2:
      if (words.empty()) return DAK_ERR_BAD_ARGS;
      // The method number picks the slot: 144 gives 0, 146 gives 2. The case labels keep the index
      // in range. A zero word is stored like any other and reads back as if no callback were set.
      id.user_callbacks[method - DAK_METHOD_USER_CALLBACK_0].store(words[0]);
      return 0;
    default:
      return DAK_ERR_NO_METHOD;
  }
}

}  // namespace tp::sim::internal

namespace tp::sim {

void set_pid(int pid) { identity().pid.store(pid); }

void set_chip_words(uint32_t chip_id, uint32_t chip_version, uint32_t platform_info) {
  identity().chip_id.store(chip_id);
  identity().chip_version.store(chip_version);
  identity().platform_info.store(platform_info);
}

void set_process_attr(const char* name, uint8_t kind) {
  Identity& id = identity();
  std::lock_guard lock(id.mu);
  // Without this, a shorter name would leave the tail of the previous one in the record.
  std::memset(&id.attr, 0, sizeof id.attr);
  // Names longer than 63 characters are cut so that the terminator fits.
  strlcpy(id.attr.name, name, sizeof id.attr.name);
  id.attr.kind = kind;
}

void set_config_images(uintptr_t process_image, uintptr_t domain_image) {
  identity().process_image.store(process_image);
  identity().domain_image.store(domain_image);
}

// Answers 0 both for an index outside 0 to 2 and for a slot that was not set.
uintptr_t user_callback(int index) {
  return index >= 0 && index < 3 ? identity().user_callbacks[index].load() : 0;
}

}  // namespace tp::sim
