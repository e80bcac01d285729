// The four ways crash injection ends the domain.
#include "base/fatal.h"
#include "health/crash/err_inject_crash.h"
#include "health/tms_log.h"

ERR_FATAL_SOURCE("err_inject_crash")

namespace {

constexpr tp::tms::Log kLog = tp::tms::Log::kRuntime;
constexpr int32_t kAuxBufferSize = 80;

// Holds 0 for the domain's life: the address kind 2 reads through and the
// divisor of kind 3.  Volatile, so the build keeps both faulting accesses.
volatile uintptr_t g_zero_word = 0;

void read_through_null() {
  auto* const volatile address = reinterpret_cast<volatile uint32_t*>(g_zero_word);
  const uint32_t value = *address;
  TMS_LINE(kLog, 0xF800E078, "ERR:Should have crashed due to null access: %#x->%#x",
           tp::address_word(const_cast<const uint32_t*>(address)), value);
}

void divide_by_zero() {
  const volatile auto divisor = static_cast<int32_t>(g_zero_word);
  const int32_t result = 7 / divisor;
  TMS_LINE(kLog, 0xF800E070, "ERR:Should have crashed due to div0: 7/%u=%d",
           static_cast<uint32_t>(divisor), result);
}

[[noreturn]] void fatal_with_aux_text() {
  char text[kAuxBufferSize];
  const int32_t length = tms_utils_fmt(text, kAuxBufferSize, "MSG: %s ",
                                       "Dynamic EIC: This should be SFR in kernel log and "
                                       "coredump.err.aux_msg");
  // The formatter's length counts the terminator, which travels along.
  ERR_FATAL_AUX("Dynamic EIC: this should not be kernel log SFR", text,
                static_cast<uint16_t>(length));
}

}  // namespace

uint8_t err_inject_crash_id_valid(uint8_t kind) {
  switch (kind) {
    case ERR_INJECT_CRASH_FATAL:
    case ERR_INJECT_CRASH_NULL_ACCESS:
    case ERR_INJECT_CRASH_DIV0:
    case ERR_INJECT_CRASH_AUX_MSG:
      return 1;
    default:
      return 0;
  }
}

void err_inject_crash_now(err_inject_crash_record* record) {
  if (record->armed == 1) {
    switch (record->kind) {
      case ERR_INJECT_CRASH_FATAL:
        ERR_FATAL("Crash injected via Diag");
      case ERR_INJECT_CRASH_NULL_ACCESS:
        read_through_null();
        break;
      case ERR_INJECT_CRASH_DIV0:
        divide_by_zero();
        break;
      case ERR_INJECT_CRASH_AUX_MSG:
        fatal_with_aux_text();
      default:
        break;
    }
  }
  // Whatever returned here leaves no crash pending.
  crash_pending.store(0);
}
