// The mask-change notification over the installed run-control raiser.
#include "diagnostics/listen/diag_mask_notify.h"

#include <atomic>
#include <iterator>

#include "core/core.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/msg/msg_v4.h"

namespace {

// Walks the mask-changed flags from bit 0 upward, passes the event name of each set bit to the
// installed raiser, and clears the bit once the raiser accepts. With no raiser, or after a
// refusal, it logs the row's failure text and leaves the bit set for a later call.
struct MaskEvent {
  const char* name;
  const char* failure;
};

// Indexed by bit of diag_mask_changed_flags.
constexpr MaskEvent kEvents[] = {
    {"diag:event_mask_change", "RCEVT Event mask change notification was unsuccessful"},
    {"diag:log_mask_change", "RCEVT Log mask change notification was unsuccessful"},
    {"diag:msg_mask_change", "RCEVT Msg mask change notification was unsuccessful"},
    {"diag:log_listener_change", "RCEVT Log listener change notification was unsuccessful"},
    {"diag:event_listener_change", "RCEVT Event listener change notification was unsuccessful"},
};
// The table's size bounds the loop in diag_mask_change_notify, so a flag at bit 5 or above is
// neither raised nor cleared there.
static_assert(std::size(kEvents) == 5);

std::atomic<diag_mask_event_raiser> installed_raiser{nullptr};

}  // namespace

void diag_set_mask_event_raiser(diag_mask_event_raiser raiser) {
  installed_raiser.store(raiser, std::memory_order_release);
}

void diag_mask_change_notify() {
  const diag_mask_event_raiser raise = installed_raiser.load(std::memory_order_acquire);
  for (uint32_t bit = 0; bit < std::size(kEvents); ++bit) {
    const uint32_t mask = 1u << bit;
    if ((diag_mask_changed_flags.load(std::memory_order_relaxed) & mask) == 0) continue;
    if (raise == nullptr || !raise(kEvents[bit].name)) {
      (void)ULog_RealTimeString(diag_err_log_handle.load(std::memory_order_acquire),
                                kEvents[bit].failure);
      continue;
    }
    // The updates may set other bits meanwhile: clear only this one.
    uint32_t flags = diag_mask_changed_flags.load(std::memory_order_relaxed);
    // A failed exchange reloads flags, so the new value keeps bits set meanwhile: clearing bit 1
    // of 0x6 while bit 0 arrives retries with 0x7 and stores 0x5.
    while (!diag_mask_changed_flags.compare_exchange_weak(flags, flags & ~mask,
                                                          std::memory_order_relaxed)) {
    }
  }
}
