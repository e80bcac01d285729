// The process-information client: "/dev/procinfo", opened once, and the
// get/set/refresh exchanges with the root.
#include <algorithm>
#include <cstring>

#include "base/fatal.h"
#include "health/procinfo/procinfo.h"

ERR_FATAL_SOURCE("procinfo_dak_client_user")

namespace {

int procinfo_handle = -1;
uint32_t procinfo_open_once = 0;

// The texts of kinds 0 and 2 as last set or fetched; nothing reads them back.
char procinfo_copy_kind0[PROCINFO_TEXT_SIZE];
char procinfo_copy_kind2[PROCINFO_TEXT_SIZE];

char* copy_of(uint32_t kind) {
  if (kind == 0) return procinfo_copy_kind0;
  if (kind == PROCINFO_KIND_DOMAIN_NAME) return procinfo_copy_kind2;
  return nullptr;
}

}  // namespace

void procinfo_dak_client_init() {
  if (velo_atomic_compare_and_set(&procinfo_open_once, 0, 1) == 0) return;
  procinfo_handle = velo_dak_open(PROCINFO_DEVICE_PATH);
  if (procinfo_handle < 0) ERR_FATAL("User procinfo_dak_client_init failed");
}

int8_t procinfo_dak_access(uint32_t operation, uint32_t kind, char* buffer, uint32_t length) {
  if (operation > PROCINFO_OP_REFRESH || kind > PROCINFO_KIND_MAX || buffer == nullptr) {
    return PROCINFO_BAD_ARGUMENT;
  }
  const int result =
      velo_dak_handle_invoke(procinfo_handle, PROCINFO_METHOD_ACCESS, operation, kind, buffer, length);
  char* copy = copy_of(kind);
  if (copy != nullptr && operation == PROCINFO_OP_SET) {
    // The text up to its terminator, read no further than the caller's
    // length says (its buffer need not be terminated).
    const size_t kept = strnlen(buffer, std::min<size_t>(length, PROCINFO_TEXT_SIZE - 1));
    std::memcpy(copy, buffer, kept);
    copy[kept] = '\0';
  } else if (copy != nullptr && operation == PROCINFO_OP_REFRESH) {
    (void)velo_dak_handle_invoke(procinfo_handle, PROCINFO_METHOD_ACCESS, PROCINFO_OP_GET, kind,
                                 copy, PROCINFO_TEXT_SIZE);
    copy[PROCINFO_TEXT_SIZE - 1] = '\0';
  }
  return static_cast<int8_t>(result);
}

const char* procinfo_dak_text_copy(uint32_t kind) {
  return copy_of(kind);
}
